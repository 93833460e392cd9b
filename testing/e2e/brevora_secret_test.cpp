// CREATE SECRET (TYPE brevora) in the host with the built extension file: the checks a user
// meets, the warnings on standard error, and the secret listing. No test token may appear in an
// error, a warning, a listing or anything else the process writes.
#include "support/host_runner.hpp"

#include <gtest/gtest.h>

using namespace brevora_test;

namespace {

// These values are distinctive enough that finding one in the output means a leak. CACHE_KEY is 35
// characters long and must stay at 32 or more, or CREATE SECRET refuses it.
const std::string TOKEN = "tok-e2e-secret-4be19d0a";
const std::string REFRESH = "tok-e2e-refresh-c5f08813";
const std::string CACHE_KEY = "ck-e2e-0123456789abcdef0123456789ab";

// Searches both streams for all three values, whether or not the statement used them, so it fits
// any run. The text in what tells the failing case apart when this is called from a loop.
void ExpectNoSecretLeaks(const ProcessResult &result, const std::string &what) {
	for (auto &secret : {TOKEN, REFRESH, CACHE_KEY}) {
		EXPECT_EQ(result.out.find(secret), std::string::npos) << what << ": standard output holds " << secret;
		EXPECT_EQ(result.err.find(secret), std::string::npos) << what << ": standard error holds " << secret;
	}
}

// The secret is always named s and the statement is closed with a semicolon, so callers can append
// further SQL directly. Reusing the name works because each run starts without the secret of the
// run before.
std::string Create(const std::string &options) {
	return "CREATE SECRET s (TYPE brevora, " + options + ");";
}

} // namespace

// Each case runs on its own and compares standard error as a whole, so an extra warning fails as
// surely as a wrong message. The cases sit on both sides of each rule: a CACHE_KEY of 31
// characters is refused and one of 32 accepted, and plain http needs both INSECURE options, not
// just one.
TEST(BrevoraSecret, CreateChecks) {
	const std::string token = "TOKEN '" + TOKEN + "'";
	const std::string https_refusal = "Error: Invalid Input Error: CREATE SECRET (TYPE brevora): ENDPOINT must use "
	                                  "https:// (got: \"%s\"). Plaintext HTTP is only allowed with INSECURE=true AND "
	                                  "INSECURE_ACCEPT_RISK=true (dev/test against a local backend).\n";
	// Works on a copy, so the template keeps its %s for the next case. The endpoint is put in
	// exactly as the statement gave it, since the message quotes it unchanged.
	auto refusal_for = [&](const std::string &endpoint) {
		auto text = https_refusal;
		return text.replace(text.find("%s"), 2, endpoint);
	};
	struct Case {
		std::string options;
		std::string error; // empty: accepted
	} cases[] = {
	    {"ENDPOINT 'https://srv.example', " + token, ""},
	    {"ENDPOINT 'HTTPS://SRV.EXAMPLE', " + token, ""},
	    {"ENDPOINT 'hTTpS://srv.example/api/', " + token, ""},
	    {"ENDPOINT 'http://127.0.0.1:8443', " + token, refusal_for("http://127.0.0.1:8443")},
	    {"ENDPOINT 'http://127.0.0.1:8443', INSECURE true, " + token, refusal_for("http://127.0.0.1:8443")},
	    {"ENDPOINT 'http://127.0.0.1:8443', INSECURE_ACCEPT_RISK true, " + token, refusal_for("http://127.0.0.1:8443")},
	    {"ENDPOINT 'http://127.0.0.1:8443', INSECURE true, INSECURE_ACCEPT_RISK true, " + token, ""},
	    {"ENDPOINT 'Http://localhost', INSECURE true, INSECURE_ACCEPT_RISK true, " + token, ""},
	    {"ENDPOINT 'wss://srv.example', " + token, refusal_for("wss://srv.example")},
	    {token, "Error: Invalid Input Error: CREATE SECRET (TYPE brevora): ENDPOINT is required and must be "
	            "non-empty.\n"},
	    {"ENDPOINT 'https://srv.example'", "Error: Invalid Input Error: CREATE SECRET (TYPE brevora): TOKEN is required.\n"},
	    {"ENDPOINT 'https://srv.example', TOKEN ''",
	     "Error: Invalid Input Error: CREATE SECRET (TYPE brevora): TOKEN must not be empty.\n"},
	    {"ENDPOINT 'https://srv.example', CA_BUNDLE '', " + token,
	     "Error: Invalid Input Error: CREATE SECRET (TYPE brevora): CA_BUNDLE must not be empty if provided.\n"},
	    {"ENDPOINT 'https://srv.example', CACHE_KEY '" + std::string(31, 'x') + "', " + token,
	     "Error: Invalid Input Error: CREATE SECRET (TYPE brevora): CACHE_KEY must be at least 32 characters.\n"},
	    {"ENDPOINT 'https://srv.example', CACHE_KEY '" + std::string(32, 'x') + "', " + token, ""},
	    {"ENDPOINT 'https://srv.example', CACHE_KEY '" + CACHE_KEY + "', " + token, ""},
	};
	for (auto &c : cases) {
		auto result = RunSql(Create(c.options) + "SELECT count(*) FROM duckdb_secrets() WHERE type = 'brevora';");
		if (c.error.empty()) {
			EXPECT_EQ(result.exit_code, 0) << c.options << ": " << result.err;
			// The true is what CREATE SECRET prints, and the 1 is the count from the second
			// statement, which shows that the secret was really stored.
			EXPECT_EQ(result.out, "true\n1\n") << c.options;
			EXPECT_EQ(result.err, "") << c.options;
		} else {
			EXPECT_EQ(result.exit_code, 1) << c.options;
			EXPECT_EQ(result.err, c.error) << c.options;
		}
		ExpectNoSecretLeaks(result, c.options);
	}
}

TEST(BrevoraSecret, UnknownParameterIsRefusedByTheEngine) {
	auto result = RunSql(Create("ENDPOINT 'https://srv.example', TOKEN '" + TOKEN + "', COLOUR 'blue'"));
	EXPECT_EQ(result.exit_code, 1);
	// The engine reports the name in lower case although the statement says COLOUR. Only this part
	// of the message is matched, as the wording around it is the engine's own.
	EXPECT_NE(result.err.find("Unknown parameter 'colour' for secret type 'brevora'"), std::string::npos) << result.err;
	ExpectNoSecretLeaks(result, "unknown parameter");
}

// A reserved field is accepted with a warning, not refused. Comparing the whole of standard error
// shows that the warning comes once and that nothing else is written.
TEST(BrevoraSecret, ReservedFieldsWarnOnceEach) {
	struct Case {
		std::string option;
		std::string warning;
	} cases[] = {
	    {"LOGIN_FLOW 'device'", "[brevora] WARNING: field \"login_flow\" is reserved for v2 of the plugin and is "
	                            "ignored in this v1 build.\n"},
	    {"REFRESH_TOKEN '" + REFRESH + "'", "[brevora] WARNING: field \"refresh_token\" is reserved for v2 of the "
	                                       "plugin and is ignored in this v1 build.\n"},
	};
	for (auto &c : cases) {
		auto result = RunSql(Create("ENDPOINT 'https://srv.example', TOKEN '" + TOKEN + "', " + c.option));
		EXPECT_EQ(result.exit_code, 0) << result.err;
		EXPECT_EQ(result.err, c.warning);
		ExpectNoSecretLeaks(result, c.option);
	}
	// The fields are given in the opposite order to the cases above, yet the login_flow warning is
	// still expected first: the order of the warnings does not follow the statement.
	auto both = RunSql(Create("ENDPOINT 'https://srv.example', TOKEN '" + TOKEN + "', REFRESH_TOKEN '" + REFRESH +
	                          "', LOGIN_FLOW 'x'"));
	EXPECT_EQ(both.exit_code, 0) << both.err;
	EXPECT_EQ(both.err, cases[0].warning + cases[1].warning);
}

// Token and cache key are listed by name with the value redacted, the endpoint keeps the spelling
// it was given, and the ignored refresh_token does not appear at all.
TEST(BrevoraSecret, ListingRedactsTheSecretValues) {
	auto result = RunSql(Create("ENDPOINT 'HTTPS://Srv.Example/', TOKEN '" + TOKEN + "', CACHE_KEY '" + CACHE_KEY +
	                            "', REFRESH_TOKEN '" + REFRESH + "', TIMEOUT_MS 1500") +
	                     "SELECT name, type, provider, secret_string FROM duckdb_secrets();");
	ASSERT_EQ(result.exit_code, 0) << result.err;
	auto lines = Lines(result.out);
	ASSERT_GE(lines.size(), 2u) << result.out;
	auto &listing = lines[1];
	EXPECT_EQ(listing.rfind("s|brevora|config|", 0), 0u) << listing;
	EXPECT_NE(listing.find("endpoint=HTTPS://Srv.Example/"), std::string::npos) << listing;
	EXPECT_NE(listing.find("token=redacted"), std::string::npos) << listing;
	EXPECT_NE(listing.find("cache_key=redacted"), std::string::npos) << listing;
	EXPECT_NE(listing.find("timeout_ms=1500"), std::string::npos) << listing;
	EXPECT_EQ(listing.find("refresh_token"), std::string::npos) << listing;
	ExpectNoSecretLeaks(result, "listing");
}

// The first run stores the secret and the second only reads it. Both must set the same
// secret_directory first, as that is all they share.
TEST(BrevoraSecret, PersistentSecretReadsBackInAnotherProcess) {
	auto dir = MakeTestDir("persistent-secret");
	auto set_dir = "SET secret_directory='" + dir + "';";
	// The zero timeout is deliberate: the listing must show timeout_ms=0, so an explicit 0 has to
	// survive being written and read back and not pass for an option left out.
	auto created = RunSql(set_dir + "CREATE PERSISTENT SECRET kept (TYPE brevora, ENDPOINT 'https://srv.example', TOKEN '" +
	                      TOKEN + "', TIMEOUT_MS 0, CACHE_KEY '" + CACHE_KEY + "');");
	ASSERT_EQ(created.exit_code, 0) << created.err;
	auto listed = RunSql(set_dir + "SELECT name, type, persistent, storage, secret_string FROM duckdb_secrets();");
	ASSERT_EQ(listed.exit_code, 0) << listed.err;
	auto lines = Lines(listed.out);
	ASSERT_EQ(lines.size(), 1u) << listed.out;
	EXPECT_EQ(lines[0].rfind("kept|brevora|true|local_file|", 0), 0u) << lines[0];
	EXPECT_NE(lines[0].find("token=redacted"), std::string::npos) << lines[0];
	EXPECT_NE(lines[0].find("timeout_ms=0"), std::string::npos) << lines[0];
	ExpectNoSecretLeaks(created, "persistent create");
	ExpectNoSecretLeaks(listed, "persistent listing");
}
