#include "httpfs_settings.hpp"

#include "duckdb/common/file_opener.hpp"
#include "duckdb/main/config.hpp"
#include "duckdb/main/database.hpp"

namespace duckdb {

namespace {

constexpr const char *CA_CERT_FILE = "ca_cert_file";

} // namespace

void HttpfsSettings::Register(DBConfig &config) {
	if (config.extension_parameters.find(CA_CERT_FILE) == config.extension_parameters.end()) {
		config.AddExtensionOption(CA_CERT_FILE,
		                          "Path to a PEM file of certificate authorities trusted for https files, in place "
		                          "of the system's trust store. Empty uses the system's trust store.",
		                          LogicalType::VARCHAR, Value(""));
	}
}

string HttpfsSettings::CaCertFile(optional_ptr<FileOpener> opener, DatabaseInstance &db) {
	Value value;
	auto found = opener ? FileOpener::TryGetCurrentSetting(opener, CA_CERT_FILE, value)
	                    : db.TryGetCurrentSetting(CA_CERT_FILE, value);
	if (!found || value.IsNull()) {
		return string();
	}
	return value.ToString();
}

} // namespace duckdb
