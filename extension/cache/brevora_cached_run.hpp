//===----------------------------------------------------------------------===//
// The connection and result that answer one brevora_cached call.
//
// A connection to the caller's own database keeps that database alive. The scan state that holds
// it can be freed by whichever engine worker drops the query's last task, which may come after
// the host has closed the database: the database would then be torn down on one of its own
// threads, and that ends the process. So each run is also closed when the query that started it
// ends, on the thread that ran that query, while the host still holds the database.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/query_result.hpp"

namespace duckdb {

class BrevoraCachedRun {
public:
	//! A run closed when the current query of `context` ends.
	static shared_ptr<BrevoraCachedRun> Start(ClientContext &context);

	//! Drops the result, then the connection, then runs what was to follow the read; later calls
	//! do nothing.
	void Close();
	//! Runs `action` once the run is closed (its failures are swallowed).
	void AfterClose(std::function<void()> action);

	unique_ptr<Connection> connection;
	unique_ptr<QueryResult> result;

private:
	mutex close_lock;
	std::function<void()> after_close;
};

} // namespace duckdb
