// Transactions of attached brevora catalogs against the fake server: credentials are refreshed
// once per transaction start, an ATTACH inside BEGIN waits for its secret to be committed before
// taking its absence for a drop, and the attached catalogs are found with their transactions.
#include "test/brevora_server_fixture.hpp"

#include "brevora_settings.hpp"
#include "catalog/brevora_catalog.hpp"
#include "attach/brevora_storage_extension.hpp"
#include "write/brevora_remote_execution.hpp"

#include "duckdb/main/attached_database.hpp"
#include "duckdb/transaction/meta_transaction.hpp"

using namespace duckdb;
using brevora_fake::Json;

namespace {

// These tests attach through SQL, so the instance must know the brevora storage type, its settings
// and its remote execution before the first ATTACH runs.
class BrevoraAttachTransactionTest : public BrevoraServerTest {
protected:
	BrevoraAttachTransactionTest() {
		auto &config = DBConfig::GetConfig(*db.instance);
		// The map key is the name that TYPE gives in the ATTACH statements; under another key
		// those statements would not find this extension.
		config.storage_extensions["brevora"] = make_uniq<BrevoraStorageExtension>();
		BrevoraSettings::Register(config);
		RegisterRemoteExecution(config);
	}

	// The base SetUp runs first because the view is defined on its server. The journal is cleared
	// last, so the request counts in the tests start from zero.
	void SetUp() override {
		BrevoraServerTest::SetUp();
		// A view without tables: each use costs exactly one conditional GET of its definition.
		Server().SetView({{"catalog", "sample"}, {"view", "big_orders"}, {"sql", "SELECT 42 AS answer"}});
		Server().ClearJournal();
	}

	// CREATE OR REPLACE lets the same helper create a secret and later change its token, which is
	// how the tests rotate credentials.
	string SecretSql(const string &name, const string &token) {
		tokens_used.push_back(token);
		return "CREATE OR REPLACE SECRET " + name + " (TYPE brevora, ENDPOINT '" + Server().Endpoint() +
		       "', TOKEN '" + token + "', CA_BUNDLE '" + Server().CaBundle() + "')";
	}

	// A failed ASSERT leaves only this helper, not the calling test, so the statements after a
	// failed Run still execute.
	void Run(Connection &connection, const string &sql) {
		auto result = connection.Query(sql);
		ASSERT_FALSE(result->HasError()) << sql << ": " << result->GetError();
	}

	//! The token of the last request for the view's definition.
	string LastViewToken() {
		// Each match overwrites the one before, so the latest request wins, and the result is
		// empty if no view was requested. The value is the whole header, which is why the
		// expectations put "Bearer " in front of the token.
		string token;
		for (auto &entry : Server().Journal()) {
			if (entry.path.find("/views/") != string::npos) {
				token = entry.Header("Authorization");
			}
		}
		return token;
	}
};

} // namespace

TEST_F(BrevoraAttachTransactionTest, CredentialsAreRefreshedOncePerTransactionStart) {
	auto second = brevora_fake::UniqueToken("second");
	auto third = brevora_fake::UniqueToken("third");
	// All three tokens are valid throughout, so no request is refused for an old token. A changed
	// token in the journal therefore comes from the refresh at transaction start and not from a
	// retry after a 401.
	Server().Settings(Json {{"tokens", {Server().Token(), second, third}}});
	Run(con, "ATTACH 'brevora:s' AS b (TYPE brevora)");
	// The secret is replaced on a second connection, which commits on its own while con has a
	// transaction open.
	Connection other(db);
	const string use_view = "SELECT * FROM b.main.big_orders";

	Run(con, use_view);
	EXPECT_EQ(LastViewToken(), "Bearer " + Server().Token());
	Run(other, SecretSql("s", second));
	Run(con, use_view);
	EXPECT_EQ(LastViewToken(), "Bearer " + second) << "each statement in auto-commit mode starts a transaction";

	Run(con, "BEGIN");
	Run(con, use_view);
	Run(other, SecretSql("s", third));
	Run(con, use_view);
	EXPECT_EQ(LastViewToken(), "Bearer " + second) << "one refresh per transaction, at its start";
	// The journal is not cleared in this test, so the counts add up: one probe for ATTACH and one
	// for the second token make 2, and the use after COMMIT brings the third.
	auto probes_before_commit = Sent("GET", "/auth/me/identity").size();
	auto requests_before_commit = Server().Journal().size();
	Run(con, "COMMIT");
	EXPECT_EQ(Server().Journal().size(), requests_before_commit) << "COMMIT sends nothing";
	Run(con, use_view);
	EXPECT_EQ(LastViewToken(), "Bearer " + third);
	EXPECT_EQ(probes_before_commit, 2u) << "ATTACH's, then one probe for the second token";
	EXPECT_EQ(Sent("GET", "/auth/me/identity").size(), 3u) << "and one for the third";
}

TEST_F(BrevoraAttachTransactionTest, AttachInsideBeginTakesTheSecretAsDroppedOnlyAfterSeeingIt) {
	auto token = brevora_fake::UniqueToken("in-txn");
	Server().Settings(Json {{"tokens", {Server().Token(), token}}});
	Run(con, "BEGIN");
	Run(con, SecretSql("t", token));
	Run(con, "ATTACH 'brevora:t' AS c (TYPE brevora)");
	// Refreshing reads committed secrets only, so the secret of this transaction is not found yet;
	// that is no reason to give up the catalog.
	Run(con, "SELECT * FROM c.main.big_orders");
	Run(con, "COMMIT");
	// This is the first transaction that starts after the secret was committed, so its refresh
	// finds the secret. From here on a missing secret counts as dropped.
	Run(con, "SELECT * FROM c.main.big_orders");
	EXPECT_EQ(LastViewToken(), "Bearer " + token);

	Run(con, "DROP SECRET t");
	Server().ClearJournal();
	auto result = con.Query("SELECT * FROM c.main.big_orders");
	ASSERT_TRUE(result->HasError());
	messages.push_back(result->GetError());
	EXPECT_NE(result->GetError().find("The secret \"t\" that brevora catalog \"c\" was attached with no longer "
	                                  "exists. Create it again, or DETACH c."),
	          string::npos)
	    << result->GetError();
	EXPECT_TRUE(Server().Journal().empty()) << "nothing is sent without a secret";
}

TEST_F(BrevoraAttachTransactionTest, AttachedCatalogsAreFoundEachWithItsTransaction) {
	auto &context = *con.context;
	con.BeginTransaction();
	EXPECT_TRUE(GetAttachedBrevoraCatalogs(context).empty());
	con.Commit();

	Run(con, "ATTACH 'brevora:s' AS b (TYPE brevora)");
	Run(con, "ATTACH 'brevora:s' AS c (TYPE brevora)");
	// A database of another type is attached as well, to show that it is left out: the expected
	// count below stays at 2.
	Run(con, "ATTACH ':memory:' AS local_db");
	con.BeginTransaction();
	auto &b = DatabaseManager::Get(context).GetDatabase(context, "b")->GetCatalog();
	// Looking up b by name starts no transaction on it. The transactions found in the loop below
	// are therefore the work of GetAttachedBrevoraCatalogs.
	EXPECT_FALSE(MetaTransaction::Get(context).TryGetTransaction(b.GetAttached()));
	auto catalogs = GetAttachedBrevoraCatalogs(context);
	ASSERT_EQ(catalogs.size(), 2u);
	vector<string> names;
	for (auto &catalog : catalogs) {
		names.push_back(catalog.get().GetName());
		EXPECT_TRUE(MetaTransaction::Get(context).TryGetTransaction(catalog.get().GetAttached()))
		    << catalog.get().GetName();
	}
	// Sorting keeps the test independent of the order in which the catalogs are returned.
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (vector<string> {"b", "c"}));
	con.Commit();
}
