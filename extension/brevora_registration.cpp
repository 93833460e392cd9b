// What loading the extension registers. Kept apart from the module's entry point so that tests
// running the engine in process load exactly what a host loads.
#include "brevora_extension.hpp"

#include "brevora_scalar_functions.hpp"
#include "client/brevora_secret_type.hpp"
#include "brevora_settings.hpp"
#include "attach/brevora_storage_extension.hpp"
#include "scan/brevora_file_system.hpp"
#include "cache/brevora_cached_function.hpp"
#include "cache/brevora_snapshot_functions.hpp"
#include "insert/brevora_pending_insert_function.hpp"
#include "write/brevora_remote_execution.hpp"

#include "duckdb/main/config.hpp"
#include "duckdb/main/extension/extension_loader.hpp"

namespace duckdb {

// Loading only registers: it contacts no server, starts no thread, opens no file and reads no
// setting or secret. Whatever talks to a server starts at ATTACH.
void LoadBrevoraExtension(ExtensionLoader &loader) {
	loader.RegisterFunction(BrevoraScalarFunctions::GetVersionFunction());
	loader.RegisterFunction(BrevoraScalarFunctions::GetOpensslVersionFunction());
	loader.RegisterFunction(BrevoraScalarFunctions::GetDefaultCaBundleFunction());
	RegisterBrevoraSecretType(loader);

	auto &config = DBConfig::GetConfig(loader.GetDatabaseInstance());
	config.storage_extensions["brevora"] = make_uniq<BrevoraStorageExtension>();
	auto &db = loader.GetDatabaseInstance();
	db.GetFileSystem().RegisterSubSystem(make_uniq<BrevoraFileSystem>(db));
	BrevoraSettings::Register(config);

	RegisterRemoteExecution(config);
	RegisterBrevoraCachedFunction(loader);
	RegisterSnapshotFunctions(loader);
	RegisterPendingInsertFunction(loader);
}

} // namespace duckdb
