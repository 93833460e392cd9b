/*
 * Tests the secret type through real CREATE SECRET statements against a database, and by calling
 * the creation and credential functions directly. The fixture registers the type, runs a statement
 * and reads the stored secret back, so a test can follow an option from SQL text to the secret's
 * map and on to the credentials. Many cases also check that the token, refresh token or cache key
 * does not show up in errors, warnings or listings. The stamp tests share one process-wide counter
 * with every secret created here, so they compare stamps relative to each other instead of
 * expecting fixed values.
 */
#include "client/brevora_credentials.hpp"
#include "client/brevora_secret_stamp.hpp"
#include "client/brevora_secret_type.hpp"

#include "duckdb/catalog/catalog_transaction.hpp"
#include "duckdb/main/extension/extension_loader.hpp"
#include "duckdb/main/secret/secret_manager.hpp"

#include <gtest/gtest.h>

namespace duckdb {

namespace {

const char *const TEST_TOKEN = "tok-secret-type-5b0e1d7c";
const char *const TEST_REFRESH = "tok-refresh-a81f44e2";
// 35 characters long, so it clears the minimum of 32.
const char *const TEST_CACHE_KEY = "ck-secret-type-0123456789abcdef0123";

// Each test gets its own in-memory database with the type registered in it, so secret names from
// one test cannot collide with those of another.
class SecretTypeTest : public ::testing::Test {
protected:
	SecretTypeTest() : db(nullptr), con(db) {
		ExtensionLoader loader(*db.instance, "brevora");
		RegisterBrevoraSecretType(loader);
	}
	//! The error of the statement, or empty on success.
	string Error(const string &sql) {
		auto result = con.Query(sql);
		return result->HasError() ? result->GetError() : string();
	}
	// Looks the secret up inside a transaction and copies it out, so the result stays usable after
	// the transaction ends. Returns null when no secret has that name, which tests use to prove
	// that a refused statement stored nothing.
	unique_ptr<KeyValueSecret> Stored(const string &name) {
		unique_ptr<KeyValueSecret> result;
		con.context->RunFunctionInTransaction([&]() {
			auto transaction = CatalogTransaction::GetSystemCatalogTransaction(*con.context);
			auto entry = SecretManager::Get(*db.instance).GetSecretByName(transaction, name);
			if (entry) {
				result = make_uniq<KeyValueSecret>(dynamic_cast<const KeyValueSecret &>(*entry->secret));
			}
		});
		return result;
	}
	// Must stay declared before `con`: members are built in this order, and the connection is
	// constructed from the database.
	DuckDB db;
	Connection con;
};

// The options are pasted in as they are, so callers supply ready SQL with its own quotes and
// escapes.
string Create(const string &name, const string &options) {
	return "CREATE SECRET " + name + " (TYPE brevora, " + options + ")";
}

} // namespace

TEST_F(SecretTypeTest, ChecksInOrderWithExactMessages) {
	const string prefix = "CREATE SECRET (TYPE brevora): ";
	const string token = string("TOKEN '") + TEST_TOKEN + "'";
	const string https_message_tail = "Plaintext HTTP is only allowed with INSECURE=true AND INSECURE_ACCEPT_RISK=true "
	                                  "(dev/test against a local backend).";
	// Rows with several things wrong pin down which check comes first. The HTTP rows go through
	// the flag combinations: neither flag, each one alone and an explicit false are refused, and
	// only both set to true are accepted.
	struct Case {
		string options;
		string expected_error; // empty: accepted
	} cases[] = {
	    {token, prefix + "ENDPOINT is required and must be non-empty."},
	    {"ENDPOINT '', " + token, prefix + "ENDPOINT is required and must be non-empty."},
	    {"ENDPOINT NULL, " + token, prefix + "ENDPOINT is required and must be non-empty."},
	    {"ENDPOINT 'https://srv.example', " + token, ""},
	    {"ENDPOINT 'HTTPS://Srv.Example', " + token, ""},
	    {"ENDPOINT 'HtTpS://srv.example/', " + token, ""},
	    {"ENDPOINT 'ftp://srv.example', " + token,
	     prefix + "ENDPOINT must use https:// (got: \"ftp://srv.example\"). " + https_message_tail},
	    {"ENDPOINT 'srv.example', " + token,
	     prefix + "ENDPOINT must use https:// (got: \"srv.example\"). " + https_message_tail},
	    {"ENDPOINT 'http://127.0.0.1:9', " + token,
	     prefix + "ENDPOINT must use https:// (got: \"http://127.0.0.1:9\"). " + https_message_tail},
	    {"ENDPOINT 'http://127.0.0.1:9', INSECURE true, " + token,
	     prefix + "ENDPOINT must use https:// (got: \"http://127.0.0.1:9\"). " + https_message_tail},
	    {"ENDPOINT 'http://127.0.0.1:9', INSECURE_ACCEPT_RISK true, " + token,
	     prefix + "ENDPOINT must use https:// (got: \"http://127.0.0.1:9\"). " + https_message_tail},
	    {"ENDPOINT 'http://127.0.0.1:9', INSECURE true, INSECURE_ACCEPT_RISK false, " + token,
	     prefix + "ENDPOINT must use https:// (got: \"http://127.0.0.1:9\"). " + https_message_tail},
	    {"ENDPOINT 'HTTP://127.0.0.1:9', INSECURE true, INSECURE_ACCEPT_RISK true, " + token, ""},
	    // The endpoint is checked before the token.
	    {"ENDPOINT 'ftp://x'", prefix + "ENDPOINT must use https:// (got: \"ftp://x\"). " + https_message_tail},
	    {"ENDPOINT 'https://srv.example'", prefix + "TOKEN is required."},
	    {"ENDPOINT 'https://srv.example', TOKEN NULL", prefix + "TOKEN is required."},
	    {"ENDPOINT 'https://srv.example', TOKEN ''", prefix + "TOKEN must not be empty."},
	    {"ENDPOINT 'https://srv.example', CA_BUNDLE '', " + token, prefix + "CA_BUNDLE must not be empty if provided."},
	    {"ENDPOINT 'https://srv.example', CA_BUNDLE 'relative.pem', " + token, ""},
	    {"ENDPOINT 'https://srv.example', TIMEOUT_MS 'soon', " + token, ""},
	    {"ENDPOINT 'https://srv.example', CACHE_KEY '', " + token, prefix + "CACHE_KEY must be at least 32 characters."},
	    {"ENDPOINT 'https://srv.example', CACHE_KEY '" + string(31, 'k') + "', " + token,
	     prefix + "CACHE_KEY must be at least 32 characters."},
	    {"ENDPOINT 'https://srv.example', CACHE_KEY '" + string(32, 'k') + "', " + token, ""},
	};
	int index = 0;
	for (auto &c : cases) {
		// Accepted rows leave their secret behind, so each row needs a new name; reusing one would
		// fail as a duplicate and hide the result under test.
		auto error = Error(Create("s" + std::to_string(index++), c.options));
		if (c.expected_error.empty()) {
			EXPECT_EQ(error, "") << c.options;
		} else {
			// A search rather than an equality, because the engine puts its own error category in
			// front of the message.
			EXPECT_NE(error.find(c.expected_error), string::npos) << c.options << "\n got: " << error;
		}
		EXPECT_EQ(error.find(TEST_TOKEN), string::npos) << error;
	}
}

TEST_F(SecretTypeTest, TokenWithControlCharactersIsRefusedWithoutShowingIt) {
	const string refusal = "CREATE SECRET (TYPE brevora): TOKEN contains a control character";
	// A doubled backslash reaches SQL as an escape, and the E'' literal turns it into the real
	// control character. The \x7f and \x01 bytes are instead placed in the statement by C++
	// itself, so those rows need no E'' literal.
	struct Case {
		string token_sql;
		bool refused;
	} cases[] = {
	    {string("E'") + TEST_TOKEN + "\\r\\nX-Injected: yes'", true},
	    {string("E'") + TEST_TOKEN + "\\n'", true}, // pasted with its line end
	    {string("E'\\t") + TEST_TOKEN + "'", true},
	    {string("'") + TEST_TOKEN + "\x7f'", true},
	    {string("'") + TEST_TOKEN + "\x01'", true},
	    {string("'") + TEST_TOKEN + " with spaces'", false},
	    {string("'") + TEST_TOKEN + "-\xc3\xa9'", false}, // UTF-8 is not a control character
	};
	for (auto &c : cases) {
		auto error = Error(Create("ctl", "ENDPOINT 'https://srv.example', TOKEN " + c.token_sql));
		if (c.refused) {
			EXPECT_NE(error.find(refusal), string::npos) << c.token_sql << ": " << error;
			EXPECT_EQ(error.find(TEST_TOKEN), string::npos) << error;
			// The same name is used for every row, so this also relies on earlier accepted rows
			// having been dropped.
			EXPECT_FALSE(Stored("ctl"));
		} else {
			EXPECT_EQ(error, "") << c.token_sql;
			// Frees the name for the next row; otherwise a later accepted row would fail because
			// the secret already exists.
			Error("DROP SECRET ctl");
		}
	}
}

TEST_F(SecretTypeTest, StoredTokenWithControlCharactersNeverBecomesCredentials) {
	// A secret stored before the check existed: put into the secret manager directly.
	auto secret = make_uniq<KeyValueSecret>(vector<string> {}, "brevora", "config", "old");
	secret->secret_map["endpoint"] = Value("https://srv.example");
	secret->secret_map["token"] = Value(string(TEST_TOKEN) + "\r\nX-Injected: yes");
	string error;
	try {
		// Reading the secret has to repeat the character check, since this one was filled by hand
		// and never went through CREATE SECRET.
		CredentialsFromSecret(*secret);
	} catch (InvalidInputException &e) {
		error = ErrorData(e).RawMessage();
	}
	// rfind with position 0 matches only at the very start. The ATTACH prefix shows that the
	// refusal came from reading the credentials, not from creating the secret.
	EXPECT_EQ(error.rfind("ATTACH brevora: TOKEN contains a control character", 0), 0u) << error;
	EXPECT_EQ(error.find(TEST_TOKEN), string::npos) << error;
}

TEST_F(SecretTypeTest, CacheKeyCountsUtf8Characters) {
	string two_byte_char = "\xC3\xA9"; // é
	// Sixteen two-byte characters make 32 bytes, so counting bytes would wrongly reach the minimum
	// of 32. The key is refused because it has only 16 characters; 32 of them, or 64 bytes, are
	// accepted.
	string sixteen, thirty_two;
	for (int i = 0; i < 16; i++) {
		sixteen += two_byte_char;
	}
	for (int i = 0; i < 32; i++) {
		thirty_two += two_byte_char;
	}
	EXPECT_EQ(BrevoraSecretType::CountUtf8Characters(sixteen), 16u);
	auto base = string("ENDPOINT 'https://srv.example', TOKEN '") + TEST_TOKEN + "', CACHE_KEY ";
	EXPECT_NE(Error(Create("k16", base + "'" + sixteen + "'")).find("CACHE_KEY must be at least 32 characters."),
	          string::npos);
	EXPECT_EQ(Error(Create("k32", base + "'" + thirty_two + "'")), "");
}

TEST_F(SecretTypeTest, StoresTheMapAsWritten) {
	// TIMEOUT_MS is given as a bare number here, yet is expected back as VARCHAR text, because the
	// parameter is declared as VARCHAR. The capitals and the trailing slash of the endpoint must
	// survive as well.
	ASSERT_EQ(Error(Create("full_secret", string("ENDPOINT 'HTTP://Local.Test:8080/', TOKEN '") + TEST_TOKEN +
	                                   "', TIMEOUT_MS 1500, CA_BUNDLE '/etc/b.pem', INSECURE true, "
	                                   "INSECURE_ACCEPT_RISK true, CACHE_KEY '" + TEST_CACHE_KEY + "'")),
	          "");
	auto secret = Stored("full_secret");
	ASSERT_TRUE(secret);
	auto &map = secret->secret_map;
	EXPECT_EQ(map["endpoint"].ToString(), "HTTP://Local.Test:8080/");
	EXPECT_EQ(map["token"].ToString(), TEST_TOKEN);
	EXPECT_EQ(map["timeout_ms"].type(), LogicalType::VARCHAR);
	EXPECT_EQ(map["timeout_ms"].ToString(), "1500");
	EXPECT_EQ(map["ca_bundle"].ToString(), "/etc/b.pem");
	EXPECT_EQ(map["insecure"], Value::BOOLEAN(true));
	EXPECT_EQ(map["insecure_accept_risk"], Value::BOOLEAN(true));
	EXPECT_EQ(map["cache_key"].ToString(), TEST_CACHE_KEY);
	EXPECT_EQ(map["created_at_us"].type(), LogicalType::BIGINT);
	EXPECT_TRUE(secret->IsSerializable());
	EXPECT_EQ(secret->redact_keys, (case_insensitive_set_t {"token", "refresh_token", "cache_key"}));

	// Second half of the trip: the stored map is turned into credentials, where the text "1500"
	// becomes the number 1500 and the stamp must arrive unchanged.
	auto credentials = CredentialsFromSecret(*secret);
	EXPECT_EQ(credentials.endpoint, "HTTP://Local.Test:8080/");
	EXPECT_EQ(credentials.token.ToString(), TEST_TOKEN);
	EXPECT_EQ(credentials.cache_key.ToString(), TEST_CACHE_KEY);
	EXPECT_EQ(credentials.timeout_ms, 1500);
	EXPECT_EQ(credentials.ca_bundle, "/etc/b.pem");
	EXPECT_TRUE(credentials.insecure);
	EXPECT_TRUE(credentials.insecure_accept_risk);
	EXPECT_EQ(credentials.created_at_us, BigIntValue::Get(map["created_at_us"]));
}

TEST_F(SecretTypeTest, AcceptRiskAloneStoresNeitherFlag) {
	// An https endpoint is accepted whatever the flags say, so these statements succeed and only
	// what gets stored is under test.
	ASSERT_EQ(Error(Create("risk", string("ENDPOINT 'https://srv.example', TOKEN '") + TEST_TOKEN +
	                                   "', INSECURE_ACCEPT_RISK true")),
	          "");
	auto secret = Stored("risk");
	ASSERT_TRUE(secret);
	EXPECT_EQ(secret->secret_map.count("insecure"), 0u);
	EXPECT_EQ(secret->secret_map.count("insecure_accept_risk"), 0u);
	ASSERT_EQ(Error(Create("insecure_only", string("ENDPOINT 'https://srv.example', TOKEN '") + TEST_TOKEN +
	                                            "', INSECURE true")),
	          "");
	// The other way round, INSECURE alone is kept, because the acceptance flag is nested under it
	// and not the reverse.
	secret = Stored("insecure_only");
	EXPECT_EQ(secret->secret_map.count("insecure"), 1u);
	EXPECT_EQ(secret->secret_map.count("insecure_accept_risk"), 0u);
}

TEST_F(SecretTypeTest, ReservedFieldsWarnOnceAndAreNotStored) {
	struct Case {
		string option;
		string field;
	} cases[] = {{"LOGIN_FLOW 'device'", "login_flow"}, {string("REFRESH_TOKEN '") + TEST_REFRESH + "'", "refresh_token"}};
	int index = 0;
	for (auto &c : cases) {
		auto name = "reserved" + std::to_string(index++);
		// Only the statement runs while stderr is captured. Comparing the whole capture below
		// therefore proves that there was exactly one warning line and no other output.
		testing::internal::CaptureStderr();
		auto error = Error(Create(name, string("ENDPOINT 'https://srv.example', TOKEN '") + TEST_TOKEN + "', " + c.option));
		auto err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(error, "");
		EXPECT_EQ(err, "[brevora] WARNING: field \"" + c.field +
		                   "\" is reserved for v2 of the plugin and is ignored in this v1 build.\n");
		auto secret = Stored(name);
		ASSERT_TRUE(secret);
		// The warning must be the only effect: the field is dropped, not stored in redacted form.
		EXPECT_EQ(secret->secret_map.count(c.field), 0u);
		EXPECT_EQ(secret->ToString().find(TEST_REFRESH), string::npos);
	}
}

TEST_F(SecretTypeTest, ListingRedactsTokenAndCacheKey) {
	// The REFRESH_TOKEN option triggers the reserved-field warning, which may name the field but
	// must not print its value.
	testing::internal::CaptureStderr();
	auto create_error = Error(Create("listed", string("ENDPOINT 'https://srv.example', TOKEN '") + TEST_TOKEN + "', CACHE_KEY '" +
	                                     TEST_CACHE_KEY + "', REFRESH_TOKEN '" + TEST_REFRESH + "'"));
	auto err = testing::internal::GetCapturedStderr();
	ASSERT_EQ(create_error, "");
	EXPECT_EQ(err.find(TEST_REFRESH), string::npos);
	auto result = con.Query("SELECT secret_string FROM duckdb_secrets() WHERE name = 'listed'");
	ASSERT_FALSE(result->HasError()) << result->GetError();
	auto listing = result->GetValue(0, 0).ToString();
	EXPECT_NE(listing.find("endpoint=https://srv.example"), string::npos) << listing;
	// The key stays visible with its value replaced, so the listing still shows that a token is
	// set. The refresh token is missing for another reason: it was never put into the map.
	EXPECT_NE(listing.find("token=redacted"), string::npos) << listing;
	EXPECT_EQ(listing.find(TEST_TOKEN), string::npos) << listing;
	EXPECT_EQ(listing.find(TEST_CACHE_KEY), string::npos) << listing;
	EXPECT_EQ(listing.find(TEST_REFRESH), string::npos) << listing;
}

TEST_F(SecretTypeTest, UnknownFieldHandedDirectlyIsRefused) {
	// The engine's binder refuses unknown options itself; a caller that builds the input by hand
	// still meets our own check.
	auto error = Error(Create("unknown", string("ENDPOINT 'https://srv.example', TOKEN '") + TEST_TOKEN + "', COLOUR 'x'"));
	EXPECT_NE(error.find("colour"), string::npos) << error;

	// Built by hand to get past the binder. Endpoint and token are valid on purpose: the
	// unknown-field check runs last, so a fault in either would be reported first.
	CreateSecretInput input;
	input.type = "brevora";
	input.provider = "config";
	input.name = "direct";
	input.options["endpoint"] = Value("https://srv.example");
	input.options["token"] = Value(TEST_TOKEN);
	input.options["colour"] = Value("blue");
	try {
		CreateBrevoraSecret(*con.context, input);
		FAIL() << "accepted an unknown field";
	} catch (InvalidInputException &e) {
		EXPECT_EQ(ErrorData(e).RawMessage(), "CREATE SECRET (TYPE brevora): unknown field \"colour\".");
	}
}

TEST(SecretStamp, StrictlyIncreasingEvenWhenTheClockStands) {
	// Earlier tests may already have pushed the counter past 1000, so the first result is not
	// fixed. With a fresh counter the calls give 1000 and 1001; otherwise both continue from the
	// largest stamp, still one apart.
	auto first = BrevoraSecretStamp::Next(1000);
	auto second = BrevoraSecretStamp::Next(1000);
	EXPECT_EQ(second, first + 1);
	// The stamp counts microseconds, so this lies 1000 seconds ahead. The clock cannot catch up
	// during the test, and the next stamp has to come from the counter as exactly one more.
	auto far_future = BrevoraSecretStamp::Next() + 1000000000; // well ahead of the clock
	BrevoraSecretStamp::Observe(far_future);
	EXPECT_EQ(BrevoraSecretStamp::Next(), far_future + 1);
	BrevoraSecretStamp::Observe(5); // an older stamp changes nothing
	EXPECT_EQ(BrevoraSecretStamp::Current(), far_future + 1);
}

TEST(CredentialsFromSecret, RequiredFieldsAndDefaults) {
	KeyValueSecret bare({}, "brevora", "config", "bare");
	try {
		CredentialsFromSecret(bare);
		FAIL();
	} catch (InvalidInputException &e) {
		EXPECT_EQ(ErrorData(e).RawMessage(), "ATTACH brevora: secret is missing the ENDPOINT field.");
	}
	bare.secret_map["endpoint"] = Value("https://srv.example");
	// A VARCHAR value built from the type alone is NULL, so a token that is present but NULL must
	// be reported just like a missing one.
	bare.secret_map["token"] = Value(LogicalType::VARCHAR);
	try {
		CredentialsFromSecret(bare);
		FAIL();
	} catch (InvalidInputException &e) {
		EXPECT_EQ(ErrorData(e).RawMessage(), "ATTACH brevora: secret is missing the TOKEN field.");
	}
	bare.secret_map["token"] = Value(TEST_TOKEN);
	// Zero is not a usable limit, so the default of 300000 is expected. The absent cache key and
	// stamp below must come out as an empty buffer and 0 instead of raising an error.
	bare.secret_map["timeout_ms"] = Value("0");
	auto credentials = CredentialsFromSecret(bare);
	EXPECT_EQ(credentials.timeout_ms, 300000);
	EXPECT_TRUE(credentials.cache_key.Empty());
	EXPECT_EQ(credentials.created_at_us, 0);
	EXPECT_FALSE(credentials.insecure);
	EXPECT_EQ(GetSecretEndpoint(bare), "https://srv.example");
	// Reading only the endpoint is lenient: NULL gives empty text, whereas building credentials
	// without an endpoint throws.
	bare.secret_map["endpoint"] = Value(LogicalType::VARCHAR);
	EXPECT_EQ(GetSecretEndpoint(bare), "");
}

TEST(CredentialsFromSecret, ReadingAStampRaisesTheProcessStamp) {
	KeyValueSecret secret({}, "brevora", "config", "ahead");
	secret.secret_map["endpoint"] = Value("https://srv.example");
	secret.secret_map["token"] = Value(TEST_TOKEN);
	// 5000 seconds ahead in microseconds, which the clock cannot reach while the test runs. A
	// larger stamp afterwards can therefore only mean that reading the secret recorded this one.
	auto ahead = BrevoraSecretStamp::Next() + 5000000000LL;
	secret.secret_map["created_at_us"] = Value::BIGINT(ahead);
	// Called for its side effect on the process-wide counter; the returned credentials are not
	// needed.
	CredentialsFromSecret(secret);
	EXPECT_GT(BrevoraSecretStamp::Next(), ahead);
}

} // namespace duckdb
