// The settings of the https file system and how a request reads them.
#pragma once

#include "http_retry_policy.hpp"

#include "duckdb/common/common.hpp"
#include "duckdb/common/optional_ptr.hpp"

namespace duckdb {

class DBConfig;
class DatabaseInstance;
class FileOpener;

//! What an open of an http(s) file takes from the settings.
struct HttpfsOpenSettings {
	string ca_cert_file;
	HttpRetrySettings retry;
};

class HttpfsSettings {
public:
	//! Registers the settings the engine does not have itself. "ca_cert_file" and the "http_*"
	//! settings are ones the engine already knows by name: setting one loads this extension.
	static void Register(DBConfig &config);

	//! The session's "ca_cert_file" when the open comes with an opener, else the database's.
	static string CaCertFile(optional_ptr<FileOpener> opener, DatabaseInstance &db);
	//! "http_retries", "http_retry_wait_ms", "http_retry_backoff", "http_timeout" and
	//! "http_keep_alive", read the same way; an unset or NULL one keeps its default.
	static HttpRetrySettings RetrySettings(optional_ptr<FileOpener> opener, DatabaseInstance &db);
	//! Both of the above for an open. With a connection they are read by name once per statement
	//! and kept for the statement's other opens (a scan opens thousands of files): a SET, being a
	//! statement of its own, applies from the next statement on. Without one, read afresh.
	static HttpfsOpenSettings ForOpen(optional_ptr<FileOpener> opener, DatabaseInstance &db);
};

} // namespace duckdb
