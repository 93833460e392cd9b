// A prepared statement whose catalog was detached before it ran: every kind of statement, on
// the local road, the server road and the protected-table road, answers as a prepared read
// does, with the engine's missing-catalog error, while new catalogs take the freed one's place.
#include "insert_test_support.hpp"
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;
using namespace brevora_insert_test;

namespace {

TEST(PreparedDetach, EveryStatementKindAnswersThatItsCatalogIsGone) {
	struct Case {
		const char *name;
		const char *setup;
		const char *statement;
		bool protect = false;
	} cases[] = {
	    {"read", "", "SELECT count(*) FROM b.main.t"},
	    {"insert", "", "INSERT INTO b.main.t VALUES (95, 'a', NULL)"},
	    {"insert returning", "", "INSERT INTO b.main.t VALUES (95, 'a', NULL) RETURNING id"},
	    {"update", "", "UPDATE b.main.t SET name = 'z' WHERE id = 1"},
	    {"delete", "", "DELETE FROM b.main.t WHERE id = 1"},
	    {"server-mode read", "SET brevora_disable_local_execution = true;\n", "SELECT count(*) FROM b.main.t"},
	    {"protected insert", "", "INSERT INTO b.main.p VALUES (1, 'a')", true},
	    {"protected read", "", "SELECT count(*) FROM b.main.p", true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		brevora_fake::FakeServer server(LakeOptions());
		if (c.protect) {
			server.SetTable({{"catalog", "lake"}, {"table", "p"}, {"protected", true}});
		}
		// The two new catalogs are made right after the DETACH, where the freed one was.
		auto result = RunSql(Prelude(server) + c.setup + "PREPARE p AS " + c.statement + ";\nDETACH b;\n" +
		                     server.AttachSql("s", "c1", "lake") + server.AttachSql("s", "c2", "lake") +
		                     "SELECT count(*) FROM c1.main.t;\nEXECUTE p;\n");
		EXPECT_EQ(result.exit_code, 1) << "a signal ends with 128 and more: " << result.err;
		EXPECT_TRUE(Contains(result.err, "Catalog \"b\" does not exist")) << result.err;
		EXPECT_FALSE(Contains(result.err, "INTERNAL")) << result.err;
		EXPECT_FALSE(Contains(result.out + result.err, server.Token()));
	}
}

} // namespace
