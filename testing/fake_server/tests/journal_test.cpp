// The journal records exact requests; scripted faults answer the next N requests to a path.
#include "test_helpers.hpp"

#include <chrono>

using namespace brevora_fake;

TEST(FakeServerJournal, RecordsMethodPathHeadersAndBody) {
	FakeServer server;
	auto catalog = std::to_string(server.CatalogId("sample"));
	// From here the journal holds only the two requests below, so they can be addressed as 0 and
	// 1.
	server.ClearJournal();
	auto body = R"({"name":"scratch"})";
	ASSERT_EQ(Call(server, "POST", "/federation/catalogs/" + catalog + "/schemas", body).status, 201);
	ASSERT_EQ(Call(server, "GET", "/federation/policy").status, 200);
	auto journal = server.Journal();
	ASSERT_EQ(journal.size(), 2u);
	EXPECT_EQ(journal[0].method, "POST");
	EXPECT_EQ(journal[0].path, "/federation/catalogs/" + catalog + "/schemas");
	EXPECT_EQ(journal[0].body, body);
	EXPECT_EQ(journal[0].status, 201);
	// The two lookups spell the names in different cases on purpose: Header ignores case.
	EXPECT_EQ(journal[0].Header("authorization"), "Bearer " + server.Token());
	EXPECT_EQ(journal[0].Header("CONTENT-TYPE"), "application/json");
	EXPECT_FALSE(journal[1].HasHeader("If-None-Match"));
	// Sequence numbers grow in the order of the requests.
	EXPECT_LT(journal[0].seq, journal[1].seq);
	// Control requests are not journaled.
	EXPECT_EQ(server.Journal().size(), 2u);
	EXPECT_EQ(server.JournalFor("GET", "/federation/policy").size(), 1u);
}

TEST(FakeServerJournal, FaultsAnswerTheNextRequestsThenStop) {
	FakeServer server;
	struct Case {
		int status;
		std::map<std::string, std::string> headers;
		std::string body;
	} cases[] = {
	    {401, {}, R"({"code":"UNAUTHENTICATED"})"},
	    {403, {}, R"({"code":"CLIENT_STORAGE_ACCESS_DENIED"})"},
	    {404, {}, ""},
	    {409, {}, R"({"code":"STALE_BASE_SNAPSHOT"})"},
	    {429, {{"Retry-After", "2"}}, ""},
	    {503, {{"Retry-After", "20"}}, "busy"},
	};
	for (auto &c : cases) {
		// The values follow the field order of FaultSpec: method, path, prefix, status, headers,
		// body, delay, count. A field inserted among the first eight would shift them. The count
		// of 2 covers exactly the inner loop.
		server.AddFault({"GET", "/federation/catalogs", false, c.status, c.headers, c.body, 0, 2});
		for (int i = 0; i < 2; i++) {
			auto answer = Call(server, "GET", "/federation/catalogs");
			EXPECT_EQ(answer.status, c.status);
			EXPECT_EQ(answer.body, c.body);
			for (auto &header : c.headers) {
				EXPECT_EQ(answer.headers["retry-after"], header.second);
			}
		}
		// The third request finds the fault used up, so the next case starts without a leftover.
		EXPECT_EQ(Call(server, "GET", "/federation/catalogs").status, 200);
	}
	auto journal = server.JournalFor("GET", "/federation/catalogs");
	// Six cases with two faulted requests and one normal request each make 18. Entry 2 is
	// therefore the first normal one.
	ASSERT_EQ(journal.size(), 18u);
	EXPECT_TRUE(journal[0].faulted);
	EXPECT_FALSE(journal[2].faulted);
}

TEST(FakeServerJournal, FaultsMatchMethodAndPrefix) {
	FakeServer server;
	server.AddFault({"POST", "/federation/catalogs/", true, 503, {}, "", 0, 1});
	// A GET under the prefix is not matched; the POST is.
	auto catalog = std::to_string(server.CatalogId("sample"));
	EXPECT_EQ(Call(server, "GET", "/federation/catalogs/" + catalog + "/schemas").status, 200);
	EXPECT_EQ(Call(server, "POST", "/federation/catalogs/" + catalog + "/schemas", R"({"name":"x"})").status, 503);
	// The count of 1 is spent, so this request gets through. It answers 201 and not 409, so the
	// faulted request before it created no schema.
	EXPECT_EQ(Call(server, "POST", "/federation/catalogs/" + catalog + "/schemas", R"({"name":"x"})").status, 201);
	// An empty method matches any, and five answers are pending; clearing must drop them all, or
	// the GET would get 500.
	server.AddFault({"", "/federation/policy", false, 500, {}, "", 0, 5});
	server.ClearFaults();
	EXPECT_EQ(Call(server, "GET", "/federation/policy").status, 200);
}

TEST(FakeServerJournal, DelayedFaultsLetClientsTimeOut) {
	FakeServer server;
	// A delay without a status answers normally afterwards: a slow server, for time-outs.
	server.AddFault({"GET", "/federation/policy", false, 0, {}, "", 1500, 1});
	// The clock starts before the request is sent, so the measured time includes the whole delay.
	auto started = std::chrono::steady_clock::now();
	auto answer = Call(server, "GET", "/federation/policy");
	auto elapsed = std::chrono::steady_clock::now() - started;
	EXPECT_EQ(answer.status, 200);
	EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
	EXPECT_EQ(server.JournalFor("GET", "/federation/policy")[0].status, 200);
}

TEST(FakeServerJournal, FaultBodiesCanArriveChunkedOrCutShort) {
	FakeServer server;
	// 24 bytes with mixed line ends and no newline at the end. In pieces of 5 they arrive as four
	// full pieces and one of 4, with breaks inside rows, and must come back byte for byte.
	std::string rows = "{\"a\":1}\r\n{\"a\":2}\n{\"a\":3}";
	FaultSpec chunked{"POST", "/queries/run", false, 200, {{"Content-Type", "application/x-ndjson"}}, rows, 0, 1};
	chunked.chunk_size = 5;
	server.AddFault(chunked);
	auto answer = Call(server, "POST", "/queries/run", "{}");
	EXPECT_EQ(answer.status, 200);
	EXPECT_EQ(answer.body, rows);
	EXPECT_EQ(answer.headers["transfer-encoding"], "chunked");
	// A chunked answer announces no length.
	EXPECT_EQ(answer.headers.count("content-length"), 0u);

	FaultSpec cut{"POST", "/queries/run", false, 200, {}, rows, 0, 1};
	// The announced length is 24, but only 10 bytes are sent.
	cut.truncate_at = 10;
	server.AddFault(cut);
	// The client sees the announced length and a connection closed before it.
	EXPECT_THROW(Call(server, "POST", "/queries/run", "{}"), std::runtime_error);
}

TEST(FakeServerJournal, ResetRestoresStartupSettings) {
	FakeServer server;
	// The server now accepts only "other", while Call still sends the token from start-up.
	server.Settings({{"tokens", Json::array({"other"})}, {"storage_access", false}, {"policy_status", 404}});
	server.AddFault({"GET", "/federation/catalogs", false, 503, {}, "", 0, 5});
	// A scripted fault answers before the token is looked at.
	EXPECT_EQ(Call(server, "GET", "/federation/catalogs").status, 503);
	// The answer is 401 although policy_status asks for 404, so the token is checked first.
	EXPECT_EQ(Call(server, "GET", "/federation/policy").status, 401);
	server.Reset();
	// Must come before the requests below, which fill the journal again.
	EXPECT_TRUE(server.Journal().empty());
	// One of the five faults was used above; a 200 here shows that Reset dropped the other four.
	EXPECT_EQ(Call(server, "GET", "/federation/catalogs").status, 200);
	EXPECT_EQ(Call(server, "GET", "/federation/policy").status, 200);
	auto snapshot = Call(server, "GET", TablePath(server, "main", "customers") + "/snapshot");
	EXPECT_EQ(snapshot.headers["etag"].find("-s0"), std::string::npos);
}
