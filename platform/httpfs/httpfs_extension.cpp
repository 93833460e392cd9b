// Entry of the loadable extension "httpfs": the engine loads it by that name when a query opens
// an http:// or https:// path, when "ca_cert_file" is set, or on LOAD httpfs.
#include "curl_http_file_system.hpp"
#include "httpfs_settings.hpp"
#include "openssl_encryption_util.hpp"

#include "duckdb/main/config.hpp"
#include "duckdb/main/database.hpp"
#include "duckdb/main/extension/extension_loader.hpp"

namespace duckdb {

// Loading registers only; libcurl is set up at the first request. The encryption utility lets
// the engine write encrypted database files, which its own crypto can only read.
static void LoadHttpfsExtension(ExtensionLoader &loader) {
	auto &db = loader.GetDatabaseInstance();
	loader.SetDescription("Reads files over http and https");
	HttpfsSettings::Register(DBConfig::GetConfig(db));
	db.GetFileSystem().RegisterSubSystem(make_uniq<CurlHttpFileSystem>(db));
	DBConfig::GetConfig(db).encryption_util = make_shared_ptr<OpenSslEncryptionUtil>();
}

} // namespace duckdb

extern "C" {
DUCKDB_EXTENSION_API void httpfs_duckdb_cpp_init(duckdb::ExtensionLoader &loader) {
	duckdb::LoadHttpfsExtension(loader);
}
}
