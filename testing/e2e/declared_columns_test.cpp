// Columns declared by CREATE TABLE and ALTER TABLE ADD COLUMN reach the server as a name, a type
// and nullability only: a type the server would store as another one, or a default it cannot
// keep, is refused before anything is sent; constraints it does not keep are named in a warning.
#include "insert_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace brevora_scan_test;
using namespace brevora_insert_test;

namespace {

//! The column names of a table as the server holds them, comma-joined; "-" when it is absent.
std::string ServerColumns(brevora_fake::FakeServer &server, const std::string &table) {
	brevora_fake::Json entry;
	try {
		entry = server.Table("lake", "main", table);
	} catch (std::exception &) {
		return "-";
	}
	std::string joined;
	for (auto &column : entry["columns"]) {
		joined += (joined.empty() ? "" : ",") + column.get<std::string>();
	}
	return joined;
}

TEST(DeclaredColumns, ATypeOrDefaultTheServerCannotKeepIsRefusedAndConstraintsAreNamed) {
	brevora_fake::FakeServer server(LakeOptions());
	struct Case {
		const char *statement;
		const char *table;   // the table whose server columns are checked afterwards
		const char *error;   // empty: the statement succeeds
		const char *warning; // each comma-separated kind appears in one warning line
		const char *columns; // the table's server columns afterwards
	} cases[] = {
	    {"CREATE TABLE b.main.pa (a INTEGER[3]);", "pa", "column \"a\" has the type INTEGER[3]", "", "-"},
	    {"CREATE TABLE b.main.pa (id INTEGER, a INTEGER[3]);", "pa", "declare it as INTEGER[] instead", "", "-"},
	    {"CREATE TABLE b.main.pe (e ENUM('x', 'y'));", "pe", "declare it as VARCHAR instead", "", "-"},
	    {"CREATE TABLE b.main.pb (bt BIT);", "pb", "column \"bt\" has the type BIT", "", "-"},
	    {"CREATE TABLE b.main.ps (s STRUCT(e ENUM('x')));", "ps", "declare it as STRUCT(e VARCHAR) instead", "", "-"},
	    {"CREATE TABLE b.main.pd (d INTEGER DEFAULT 7);", "pd", "column \"d\" has the default 7", "", "-"},
	    {"CREATE TABLE b.main.pf (d TIMESTAMP DEFAULT now());", "pf", "column \"d\" has the default now()", "", "-"},
	    {"CREATE TABLE b.main.pn (d INTEGER DEFAULT NULL);", "pn", "", "", "d"},
	    {"CREATE TABLE b.main.pk (k INTEGER PRIMARY KEY, u INTEGER UNIQUE, c INTEGER CHECK (c > 0), "
	     "nn INTEGER NOT NULL);",
	     "pk", "", "PRIMARY KEY,UNIQUE,CHECK,NOT NULL", "k,u,c,nn"},
	    {"CREATE TABLE b.main.pl (l INTEGER[], m MAP(VARCHAR, INTEGER));", "pl", "", "", "l,m"},
	    {"ALTER TABLE b.main.p ADD COLUMN arr INTEGER[3];", "p", "declare it as INTEGER[] instead", "", "a,b"},
	    {"ALTER TABLE b.main.p ADD COLUMN d INTEGER DEFAULT 7;", "p", "column \"d\" has the default 7", "", "a,b"},
	    {"ALTER TABLE b.main.p ADD COLUMN z INTEGER DEFAULT NULL;", "p", "", "", "a,b,z"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.statement);
		server.ClearJournal();
		auto result = RunSql(Prelude(server) + c.statement + "\n");
		EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
		EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
		if (*c.error) {
			EXPECT_EQ(result.exit_code, 1) << result.out;
			EXPECT_TRUE(Contains(result.err, c.error)) << result.err;
			for (auto &entry : server.JournalWithoutHistory()) {
				EXPECT_TRUE(entry.method == "GET") << "sent " << entry.method << " " << entry.path;
			}
		} else {
			EXPECT_EQ(result.exit_code, 0) << result.err;
		}
		std::string warning;
		for (auto &line : Lines(result.err)) {
			if (Contains(line, "WARNING")) {
				warning += line;
			}
		}
		std::string kinds = c.warning;
		for (size_t start = 0; !kinds.empty() && start != std::string::npos;) {
			auto end = kinds.find(',', start);
			auto kind = kinds.substr(start, end == std::string::npos ? std::string::npos : end - start);
			EXPECT_TRUE(Contains(warning, kind)) << warning;
			start = end == std::string::npos ? end : end + 1;
		}
		if (kinds.empty()) {
			EXPECT_EQ(warning, "");
		}
		EXPECT_EQ(ServerColumns(server, c.table), c.columns);
	}
}

} // namespace
