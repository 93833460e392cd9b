// The settings of the https file system and how a request reads them.
#pragma once

#include "duckdb/common/common.hpp"
#include "duckdb/common/optional_ptr.hpp"

namespace duckdb {

class DBConfig;
class DatabaseInstance;
class FileOpener;

class HttpfsSettings {
public:
	//! Registers the settings the engine does not have itself. "ca_cert_file" is one the engine
	//! already knows by name: setting it loads this extension.
	static void Register(DBConfig &config);

	//! The session's "ca_cert_file" when the open comes with an opener, else the database's.
	static string CaCertFile(optional_ptr<FileOpener> opener, DatabaseInstance &db);
};

} // namespace duckdb
