/*
 * Exercises the credential holder against real secrets in an in-memory DuckDB. The fixture
 * registers the secret type, creates or replaces a secret through SQL and builds a holder from
 * what is stored. The tests then change the secret behind the holder's back, call Refresh, and
 * check the result code, state, version, token and error text. One test calls Install directly to
 * fix the order in which two overlapping refreshes finish.
 */
#include "client/brevora_credential_holder.hpp"
#include "client/brevora_secret_type.hpp"

#include "duckdb/catalog/catalog_transaction.hpp"
#include "duckdb/main/extension/extension_loader.hpp"
#include "duckdb/main/secret/secret_manager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdlib.h>

namespace duckdb {

namespace {

const char *const TOKEN_A = "tok-holder-a-3c9d01";
const char *const TOKEN_B = "tok-holder-b-77e2f5";
const char *const KEY_1 = "ck-holder-1-0123456789abcdef012345";
const char *const KEY_2 = "ck-holder-2-0123456789abcdef012345";

class HolderTest : public ::testing::Test {
protected:
	// The secret type has to be registered before any test runs CREATE SECRET with TYPE brevora.
	HolderTest() : db(nullptr), con(db) {
		ExtensionLoader loader(*db.instance, "brevora");
		RegisterBrevoraSecretType(loader);
	}
	void Run(const string &sql) {
		auto result = con.Query(sql);
		// A fatal assertion in a helper returns from the helper only, so the calling test goes on
		// after a failed statement.
		ASSERT_FALSE(result->HasError()) << result->GetError();
	}
	// OR REPLACE lets the same helper make the first secret and each later replacement under the
	// one name the holder is bound to.
	void CreateSecret(const string &endpoint, const string &token, const string &cache_key = KEY_1) {
		Run("CREATE OR REPLACE SECRET bsec (TYPE brevora, ENDPOINT '" + endpoint + "', TOKEN '" + token +
		    "', CACHE_KEY '" + cache_key + "')");
	}
	// Needs an existing bsec secret, since the entry is dereferenced without a check. The result
	// travels through a pointer because the callback returns nothing, and is moved out because
	// credentials cannot be copied.
	BrevoraCredentials ReadCredentials() {
		unique_ptr<BrevoraCredentials> result;
		con.context->RunFunctionInTransaction([&]() {
			auto transaction = CatalogTransaction::GetSystemCatalogTransaction(*con.context);
			auto entry = SecretManager::Get(*db.instance).GetSecretByName(transaction, "bsec");
			result = make_uniq<BrevoraCredentials>(
			    CredentialsFromSecret(dynamic_cast<const KeyValueSecret &>(*entry->secret)));
		});
		return std::move(*result);
	}
	// Passing false for secret_visible stands for a catalog whose secret could not be seen from
	// outside the attaching transaction.
	unique_ptr<BrevoraCredentialHolder> Attach(bool secret_visible = true, const string &catalog = "lake") {
		return make_uniq<BrevoraCredentialHolder>(*db.instance, "bsec", "memory", ReadCredentials(), secret_visible,
		                                          catalog);
	}
	// An empty result means that a token was handed out. RawMessage leaves off the exception type,
	// so tests can compare the bare sentence.
	static string TokenError(BrevoraCredentialHolder &holder) {
		try {
			holder.GetToken();
			return string();
		} catch (InvalidInputException &e) {
			return ErrorData(e).RawMessage();
		}
	}
	DuckDB db;
	Connection con;
};

} // namespace

// Walks one holder through the rebind states. The steps build on each other: each starts from the
// secret and state the one before it left, so reordering them changes the expected results.
TEST_F(HolderTest, RebindStatesFollowTheSecret) {
	CreateSecret("https://srv.example", TOKEN_A);
	auto holder = Attach();
	const string dropped = "The secret \"bsec\" that brevora catalog \"lake\" was attached with no longer exists. "
	                       "Create it again, or DETACH lake.";
	const string moved = "The secret \"bsec\" now names a different endpoint than brevora catalog \"lake\" was attached "
	                     "to. DETACH lake and ATTACH it again.";
	struct Step {
		string action; // "same", "replace:<endpoint>:<token>:<key>", "drop"
		int result;
		BrevoraRebindState state;
		// Separate from result, because the version can rise while Refresh reports 0, as when only
		// the cache key changes or a missing secret is still missing.
		bool version_raised;
		string token;
		string error;
	} steps[] = {
	    {"same", 0, BrevoraRebindState::USABLE, false, TOKEN_A, ""},
	    {"replace:https://srv.example:B:1", 1, BrevoraRebindState::USABLE, true, TOKEN_B, ""},
	    {"replace:https://srv.example:B:2", 0, BrevoraRebindState::USABLE, true, TOKEN_B, ""},
	    {"drop", 2, BrevoraRebindState::SECRET_DROPPED, true, "", dropped},
	    // Still missing: nothing new to report, though the state is written again.
	    {"same", 0, BrevoraRebindState::SECRET_DROPPED, true, "", dropped},
	    {"replace:HTTPS://SRV.example/:A:1", 1, BrevoraRebindState::USABLE, true, TOKEN_A, ""},
	    {"replace:https://other.example:A:1", 2, BrevoraRebindState::ENDPOINT_CHANGED, true, "", moved},
	    {"replace:https://other.example:B:1", 0, BrevoraRebindState::ENDPOINT_CHANGED, true, "", moved},
	    {"drop", 0, BrevoraRebindState::SECRET_DROPPED, true, "", dropped},
	    {"replace:https://other.example:B:1", 0, BrevoraRebindState::ENDPOINT_CHANGED, true, "", moved},
	    {"replace:https://srv.example:B:1", 1, BrevoraRebindState::USABLE, true, TOKEN_B, ""},
	};
	int index = 0;
	for (auto &step : steps) {
		SCOPED_TRACE("step " + std::to_string(index++) + ": " + step.action);
		if (step.action == "drop") {
			Run("DROP SECRET bsec");
		} else if (step.action != "same") {
			auto parts = StringUtil::Split(step.action.substr(8), ':');
			// parts: scheme, //host[/], token letter, key number
			auto endpoint = parts[0] + ":" + parts[1];
			CreateSecret(endpoint, parts[2] == "A" ? TOKEN_A : TOKEN_B, parts[3] == "1" ? KEY_1 : KEY_2);
		}
		// Taken after the secret was changed but before Refresh, which shows that only the refresh
		// moves the version.
		auto version_before = holder->GetVersion();
		EXPECT_EQ(holder->Refresh(), step.result);
		EXPECT_EQ(holder->GetState(), step.state);
		EXPECT_EQ(holder->GetVersion() > version_before, step.version_raised);
		EXPECT_EQ(TokenError(*holder), step.error);
		if (step.error.empty()) {
			EXPECT_EQ(holder->GetToken(), step.token);
			EXPECT_FALSE(holder->GetCacheKey().Empty());
		} else {
			// In a rebind state the cache key comes back empty where the token raises.
			EXPECT_TRUE(holder->GetCacheKey().Empty());
		}
	}
}

// The result is 0 because the token is equal, so a caller that looks only at the result would miss
// the new key.
TEST_F(HolderTest, CacheKeyFollowsANewerSecretWithTheSameToken) {
	CreateSecret("https://srv.example", TOKEN_A, KEY_1);
	auto holder = Attach();
	CreateSecret("https://srv.example", TOKEN_A, KEY_2);
	EXPECT_EQ(holder->Refresh(), 0);
	EXPECT_EQ(holder->GetCacheKey().ToString(), KEY_2);
}

TEST_F(HolderTest, AttachedInsideATransactionKeepsTheTokenWhenTheSecretIsUnseen) {
	CreateSecret("https://srv.example", TOKEN_A);
	// With true here, the missing secret would move the holder to SECRET_DROPPED and GetToken
	// would raise.
	auto holder = Attach(false);
	Run("DROP SECRET bsec");
	EXPECT_EQ(holder->Refresh(), 0);
	EXPECT_EQ(holder->GetState(), BrevoraRebindState::USABLE);
	EXPECT_EQ(holder->GetToken(), TOKEN_A);
}

// Plays two overlapping refreshes by hand: both take numbers first, then install in reverse order.
TEST_F(HolderTest, NewestStartedRefreshWins) {
	CreateSecret("https://srv.example", TOKEN_A);
	auto holder = Attach();
	auto early = holder->NextRefreshSequence();
	auto late = holder->NextRefreshSequence();
	CreateSecret("https://srv.example", TOKEN_B);
	// The late refresh brings a newer secret with another token, hence 1. From here on the early
	// number lies below the installed one.
	EXPECT_EQ(holder->Install(make_uniq<BrevoraCredentials>(ReadCredentials()), late), 1);
	auto version = holder->GetVersion();
	// The earlier refresh finishes last, with no secret: it changes nothing.
	EXPECT_EQ(holder->Install(nullptr, early), 0);
	EXPECT_EQ(holder->GetVersion(), version);
	EXPECT_EQ(holder->GetToken(), TOKEN_B);
	// The same secret read again is no change.
	EXPECT_EQ(holder->Install(make_uniq<BrevoraCredentials>(ReadCredentials()), holder->NextRefreshSequence()), 0);
	EXPECT_EQ(holder->GetVersion(), version);
}

TEST_F(HolderTest, SameTokenComparesUsableHolders) {
	CreateSecret("https://srv.example", TOKEN_A);
	auto first = Attach();
	auto second = Attach();
	EXPECT_TRUE(first->SameToken(*second));
	EXPECT_TRUE(first->SameToken(*first));
	CreateSecret("https://srv.example", TOKEN_B);
	second->Refresh();
	// Only the second holder has moved to the new token; the first keeps its old one until its own
	// refresh.
	EXPECT_FALSE(first->SameToken(*second));
	first->Refresh();
	EXPECT_TRUE(first->SameToken(*second));
	Run("DROP SECRET bsec");
	second->Refresh();
	// The first holder is still usable with its token, so this checks the other side's state; the
	// reverse call stops at the caller's own state.
	EXPECT_FALSE(first->SameToken(*second));
	EXPECT_FALSE(second->SameToken(*first));
}

TEST_F(HolderTest, PersistentSecretIsReadFromItsStorage) {
	// mkdtemp writes the final name into this array, so it must be writable and end in six X
	// characters.
	char pattern[] = "/tmp/brevora-secrets-XXXXXX";
	string dir = mkdtemp(pattern);
	// Set before the first secret is made, since DuckDB refuses to change the directory once its
	// secret manager is in use.
	Run("SET secret_directory='" + dir + "'");
	Run(string("CREATE PERSISTENT SECRET kept (TYPE brevora, ENDPOINT 'https://srv.example', TOKEN '") + TOKEN_A + "')");
	unique_ptr<BrevoraCredentials> credentials;
	con.context->RunFunctionInTransaction([&]() {
		auto transaction = CatalogTransaction::GetSystemCatalogTransaction(*con.context);
		auto entry = SecretManager::Get(*db.instance).GetSecretByName(transaction, "kept", "local_file");
		credentials = make_uniq<BrevoraCredentials>(
		    CredentialsFromSecret(dynamic_cast<const KeyValueSecret &>(*entry->secret)));
	});
	// The storage name must match where the secret lives: Refresh looks it up in local_file only,
	// not in the in-memory storage.
	BrevoraCredentialHolder holder(*db.instance, "kept", "local_file", std::move(*credentials), true, "lake");
	Run(string("CREATE OR REPLACE PERSISTENT SECRET kept (TYPE brevora, ENDPOINT 'https://srv.example', TOKEN '") +
	    TOKEN_B + "')");
	EXPECT_EQ(holder.Refresh(), 1);
	EXPECT_EQ(holder.GetToken(), TOKEN_B);
	Run("DROP PERSISTENT SECRET kept");
	EXPECT_EQ(holder.Refresh(), 2);
	system(("rm -rf '" + dir + "'").c_str());
}

// The remedy is meant to be usable as SQL, so reserved words, spaces and a leading digit need
// quotes, and a quote inside the name is doubled.
TEST_F(HolderTest, CatalogNameInTheRemedyIsQuotedWhenNeeded) {
	struct Case {
		string catalog;
		string written;
	} cases[] = {{"MyLake", "MyLake"},     {"lake_2", "lake_2"},        {"select", "\"select\""},
	             {"my lake", "\"my lake\""}, {"2lake", "\"2lake\""},      {"we\"ird", "\"we\"\"ird\""}};
	for (auto &c : cases) {
		CreateSecret("https://srv.example", TOKEN_A);
		auto holder = Attach(true, c.catalog);
		Run("DROP SECRET bsec");
		holder->Refresh();
		auto error = TokenError(*holder);
		EXPECT_NE(error.find("Create it again, or DETACH " + c.written + "."), string::npos) << error;
		// The message names the secret and the catalog but must not show the token.
		EXPECT_EQ(error.find(TOKEN_A), string::npos);
	}
}

} // namespace duckdb
