// An INSERT interrupted while the server commits its rows: the server goes on and applies them,
// so the user is told the rows were written rather than that the statement was interrupted.
#include "brevora_extension.hpp"

#include "duckdb.hpp"
#include "duckdb/main/extension/extension_loader.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace duckdb;

namespace {

void RunOrFail(Connection &con, const string &sql) {
	auto result = con.Query(sql);
	ASSERT_FALSE(result->HasError()) << sql << ": " << result->GetError();
}

TEST(InsertInterrupt, AnInterruptDuringTheCommitSaysTheRowsWereWritten) {
	brevora_fake::FakeServer server;
	DuckDB db(nullptr);
	{
		ExtensionLoader loader(*db.instance, "brevora");
		LoadBrevoraExtension(loader);
	}
	Connection con(db);
	RunOrFail(con, server.CreateSecretSql("s"));
	RunOrFail(con, server.AttachSql("s", "b", "sample"));
	auto commit = "/federation/catalogs/" + std::to_string(server.CatalogId("sample")) + "/schemas/" +
	              std::to_string(server.SchemaId("sample", "main")) + "/tables/" +
	              std::to_string(server.TableId("sample", "main", "customers")) + "/commit";
	brevora_fake::FaultSpec slow;
	slow.method = "POST";
	slow.path = commit;
	slow.delay_ms = 3000;
	server.AddFault(slow);

	unique_ptr<MaterializedQueryResult> result;
	std::thread insert([&] { result = con.Query("INSERT INTO b.main.customers VALUES (95, 'a', 'b', NULL)"); });
	for (int wait = 0; wait < 400 && server.JournalFor("POST", commit).empty(); wait++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(25));
	}
	ASSERT_EQ(server.JournalFor("POST", commit).size(), 1u);
	con.Interrupt();
	insert.join();

	ASSERT_TRUE(result->HasError());
	EXPECT_NE(result->GetError().find("interrupted after the server had written the rows; they are in the table"),
	          string::npos)
	    << result->GetError();
	EXPECT_EQ(result->GetError().find(server.Token()), string::npos);
	// Read on the server: this binary has no https file system for the table's files.
	RunOrFail(con, "SET brevora_disable_local_execution = true");
	auto after = con.Query("SELECT count(*) FROM b.main.customers WHERE id = 95");
	ASSERT_FALSE(after->HasError()) << after->GetError();
	EXPECT_EQ(after->GetValue(0, 0).GetValue<int64_t>(), 1) << "the session goes on and sees the written row";
}

} // namespace
