// A small SQL front end for the engine. The engine's own shell is not part of the source we
// build from, so this is what loads extension files on this machine: it opens a database,
// allows unsigned extensions (only possible before the database starts), loads the files it is
// given and runs SQL statement by statement, stopping at the first error.
#include "duckdb.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/common/box_renderer.hpp"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Filled by ParseArgs and read-only afterwards. When several sources of SQL are given, main
// prefers commands over sql_file, and sql_file over standard input.
struct Options {
	std::string database = ":memory:";
	std::string extension_dir;
	std::vector<std::string> loads;
	std::string sql_file;
	std::vector<std::string> commands;
	std::string mode = "box";
	bool extra_info = false;
	bool resources = false;
	//! Run the statements after a failed one too (the exit code still reports the failure).
	bool keep_going = false;
	//! Runs each statement prepared first, then executed, as a client library would.
	bool prepare = false;
	//! Values bound to every prepared statement's parameters, as text cast to each parameter's type.
	std::vector<std::string> parameters;
	//! Hands the -param values straight to a pending query, with no prepared statement between.
	bool pending = false;
	//! Prints the row counts of statements that change rows, as their result.
	bool counts = false;
};

// Returns 2 as the exit code, which tells a bad command line apart from the 1 of a failed load or
// statement.
int Usage() {
	std::cerr << "usage: brevora_sql [DATABASE] [-extension-dir DIR] [-load FILE]... [-f FILE | -c SQL]...\n"
	             "                   [-mode box|list] [-extra-info] [-resources] [-keep-going] [-prepare|-pending [-param VALUE]...]\n"
	             "                   [-counts]\n"
	             "  Reads SQL from standard input when neither -f nor -c is given.\n"
	             "  -mode list prints rows as values joined by '|', without a header.\n"
	             "  -extra-info prints an error's extra information after its message.\n"
	             "  -resources prints this process's threads and open files around each -load.\n"
	             "  -keep-going runs the statements after a failed one as well.\n"
	             "  -prepare runs each statement as a prepared statement: prepared first, then executed;\n"
	             "  -param gives a value for its parameters (statements with another count get none);\n"
	             "  -pending hands the -param values straight to a pending query instead.\n"
	             "  -counts prints the row count of a statement that changes rows.\n";
	return 2;
}

// Returns false at the first unknown option, missing value or bad mode. Repeated -load, -c and
// -param values accumulate in order, while a repeated -f, -mode or database name replaces the
// earlier one.
bool ParseArgs(int argc, char **argv, Options &options) {
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		// Advances i past the value, so the loop does not read it as an option. The value is taken
		// as it stands: "-param -5" yields "-5".
		auto next = [&](std::string &out) {
			if (i + 1 >= argc) {
				return false;
			}
			out = argv[++i];
			return true;
		};
		std::string value;
		if (arg == "-extension-dir") {
			if (!next(options.extension_dir)) {
				return false;
			}
		} else if (arg == "-load") {
			if (!next(value)) {
				return false;
			}
			options.loads.push_back(value);
		} else if (arg == "-f") {
			if (!next(options.sql_file)) {
				return false;
			}
		} else if (arg == "-c") {
			if (!next(value)) {
				return false;
			}
			options.commands.push_back(value);
		} else if (arg == "-mode") {
			// The value is stored before it is compared, so both comparisons see the new mode.
			if (!next(options.mode) || (options.mode != "box" && options.mode != "list")) {
				return false;
			}
		} else if (arg == "-extra-info") {
			options.extra_info = true;
		} else if (arg == "-resources") {
			options.resources = true;
		} else if (arg == "-keep-going") {
			options.keep_going = true;
		} else if (arg == "-prepare") {
			options.prepare = true;
		} else if (arg == "-pending") {
			options.pending = true;
		} else if (arg == "-counts") {
			options.counts = true;
		} else if (arg == "-param") {
			std::string value;
			if (!next(value)) {
				return false;
			}
			options.parameters.push_back(value);
		} else if (!arg.empty() && arg[0] == '-') {
			return false;
		} else {
			options.database = arg;
		}
	}
	return true;
}

// A directory that cannot be opened gives an empty list, so where /proc is absent the report shows
// threads=0 and no descriptors.
std::vector<std::string> ListDirectory(const std::string &path) {
	std::vector<std::string> names;
	DIR *dir = opendir(path.c_str());
	if (!dir) {
		return names;
	}
	while (auto *entry = readdir(dir)) {
		std::string name = entry->d_name;
		if (name != "." && name != "..") {
			names.push_back(name);
		}
	}
	closedir(dir);
	return names;
}

// What the process holds right now: its thread count and the targets of its open descriptors
// (the descriptor used to list /proc/self/fd itself is left out).
void ReportResources(const std::string &when) {
	auto threads = ListDirectory("/proc/self/task").size();
	std::cerr << "resources " << when << ": threads=" << threads << "\n";
	auto fds = ListDirectory("/proc/self/fd");
	for (auto &fd : fds) {
		char target[4096];
		auto path = "/proc/self/fd/" + fd;
		// readlink does not terminate the text it writes, so one byte of the buffer is held back
		// for the zero added below.
		auto len = readlink(path.c_str(), target, sizeof(target) - 1);
		// A descriptor closed since the listing has no link left to read; the one that
		// ListDirectory opened is already closed here.
		if (len < 0) {
			continue;
		}
		target[len] = '\0';
		std::string text(target);
		if (text.find("/proc/") != std::string::npos && text.find("/fd") != std::string::npos) {
			continue;
		}
		std::cerr << "resources " << when << ": fd " << fd << " -> " << text << "\n";
	}
}

// A row of 1, NULL and 'a' prints as 1|NULL|a.
void PrintList(duckdb::MaterializedQueryResult &result) {
	for (auto &row : result.Collection().Rows()) {
		for (duckdb::idx_t col = 0; col < result.ColumnCount(); col++) {
			if (col > 0) {
				std::cout << "|";
			}
			auto value = row.GetValue(col);
			std::cout << (value.IsNull() ? "NULL" : value.ToString());
		}
		std::cout << "\n";
	}
}

// The result is false in every case, so a caller can report and record the failure in one
// expression.
bool ReportError(const duckdb::ErrorData &error, const Options &options) {
	std::cerr << "Error: " << error.Message() << "\n";
	if (options.extra_info) {
		for (auto &entry : error.ExtraInfo()) {
			std::cerr << "extra_info " << entry.first << "=" << entry.second << "\n";
		}
	}
	return false;
}

// Runs the statements of one text in order and returns true only if all succeeded. The three ways
// of execution all end in a materialized result, so errors and output are handled once, after the
// branches.
bool RunScript(duckdb::Connection &con, const std::string &sql, const Options &options) {
	duckdb::vector<duckdb::unique_ptr<duckdb::SQLStatement>> statements;
	try {
		// The whole text is parsed before anything runs, so a syntax error in the last statement
		// keeps the first from running, with -keep-going too.
		statements = con.ExtractStatements(sql);
	} catch (std::exception &ex) {
		return ReportError(duckdb::ErrorData(ex), options);
	}
	// Nothing sets this back to true, so a success after a failed statement does not hide the
	// failure.
	bool succeeded = true;
	for (auto &statement : statements) {
		duckdb::unique_ptr<duckdb::MaterializedQueryResult> result;
		// Checked before pending, so -prepare wins when both are given.
		if (options.prepare) {
			// Statements that SQL's PREPARE cannot name (DDL, PRAGMA, COPY) are prepared this way.
			auto prepared = con.Prepare(std::move(statement));
			if (prepared->HasError()) {
				succeeded = ReportError(prepared->GetErrorObject(), options);
				if (options.keep_going) {
					continue;
				}
				return succeeded;
			}
			duckdb::vector<duckdb::Value> values;
			// The map holds distinct parameters, so $1 used twice counts once. With two -param
			// values, SELECT $1 + $2 receives both, while a CREATE TABLE in the same script runs
			// with an empty list.
			if (prepared->named_param_map.size() == options.parameters.size()) {
				for (auto &parameter : options.parameters) {
					values.emplace_back(parameter);
				}
			}
			// Passing false rules out a streaming result. The cast below relies on that, because
			// unique_ptr_cast does not check the actual type.
			auto pending = prepared->Execute(values, false);
			result = duckdb::unique_ptr_cast<duckdb::QueryResult, duckdb::MaterializedQueryResult>(std::move(pending));
		} else if (options.pending) {
			duckdb::vector<duckdb::Value> values;
			if (statement->named_param_map.size() == options.parameters.size()) {
				for (auto &parameter : options.parameters) {
					values.emplace_back(parameter);
				}
			}
			auto pending = con.PendingQuery(std::move(statement), values, false);
			// An error found while planning is wrapped in a result, so it reaches the same check
			// as an error met during execution.
			if (pending->HasError()) {
				result = duckdb::make_uniq<duckdb::MaterializedQueryResult>(pending->GetErrorObject());
			} else {
				result = duckdb::unique_ptr_cast<duckdb::QueryResult, duckdb::MaterializedQueryResult>(
				    pending->Execute());
			}
		} else {
			result = con.Query(std::move(statement));
		}
		if (result->HasError()) {
			succeeded = ReportError(result->GetErrorObject(), options);
			if (options.keep_going) {
				continue;
			}
			return succeeded;
		}
		// DDL and similar statements return neither kind and print nothing. An INSERT of three
		// rows prints 3 with -counts and nothing without it.
		auto shown = result->properties.return_type == duckdb::StatementReturnType::QUERY_RESULT ||
		             (options.counts && result->properties.return_type == duckdb::StatementReturnType::CHANGED_ROWS);
		if (result->ColumnCount() == 0 || !shown) {
			continue;
		}
		if (options.mode == "list") {
			PrintList(*result);
		} else {
			duckdb::BoxRendererConfig config;
			std::cout << result->ToBox(*con.context, config);
		}
		// Rows are written out before the next statement starts, so a crash in that statement
		// cannot take them along.
		std::cout.flush();
	}
	return succeeded;
}

} // namespace

// The order matters: the configuration must be complete before the database opens, and extensions
// load before the SQL that may use them. All loads and scripts share one connection, so session
// settings and temporary tables carry over from one -c to the next.
int main(int argc, char **argv) {
	Options options;
	if (!ParseArgs(argc, argv, options)) {
		return Usage();
	}
	try {
		duckdb::DBConfig config;
		config.options.allow_unsigned_extensions = true;
		if (!options.extension_dir.empty()) {
			config.SetOptionByName("extension_directory", duckdb::Value(options.extension_dir));
		}
		// A null path opens an in-memory database. The connection is declared after the database
		// and is therefore destroyed before it.
		duckdb::DuckDB db(options.database == ":memory:" ? nullptr : options.database.c_str(), &config);
		duckdb::Connection con(db);
		for (auto &file : options.loads) {
			if (options.resources) {
				ReportResources("before load");
			}
			// Doubling the quotes keeps the path inside its SQL literal: it's.ext becomes
			// 'it''s.ext'.
			auto escaped = duckdb::StringUtil::Replace(file, "'", "''");
			// LOAD takes the same route as user SQL, so -prepare and -extra-info apply to it as
			// well. A failed load ends the run even with -keep-going.
			if (!RunScript(con, "LOAD '" + escaped + "'", options)) {
				return 1;
			}
			if (options.resources) {
				ReportResources("after load");
			}
		}
		if (!options.commands.empty()) {
			// Each command is parsed on its own, so a syntax error in the second appears after the
			// first has run.
			for (auto &command : options.commands) {
				if (!RunScript(con, command, options)) {
					return 1;
				}
			}
			return 0;
		}
		std::stringstream sql;
		if (!options.sql_file.empty()) {
			std::ifstream in(options.sql_file);
			if (!in) {
				std::cerr << "Error: cannot open " << options.sql_file << "\n";
				return 1;
			}
			// An empty file sets the fail bit of sql, which str() ignores; the script then has no
			// statements and the exit code is 0.
			sql << in.rdbuf();
		} else {
			sql << std::cin.rdbuf();
		}
		return RunScript(con, sql.str(), options) ? 0 : 1;
	} catch (std::exception &ex) {
		duckdb::ErrorData error(ex);
		std::cerr << "Error: " << error.Message() << "\n";
		return 1;
	}
}
