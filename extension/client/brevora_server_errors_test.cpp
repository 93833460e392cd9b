/*
 * Pins the exact wording and exception type of the server error helpers, and how the body readers
 * treat malformed input. Answer builds a response by hand, so no request is made, and Reported
 * turns the exception from ThrowRequestError into a pair that can be compared. By default the
 * responses carry a signed URL, so the message checks also show that its credential and signature
 * are redacted.
 */
#include "client/brevora_server_errors.hpp"
#include "test/brevora_test_client.hpp"

#include <gtest/gtest.h>

using namespace duckdb;

namespace {

// Both query values must be missing from the messages, while the host, path and parameter names
// stay readable.
const char *SIGNED_URL = "https://storage.test/obj.parquet?X-Amz-Credential=cred-x9q&X-Amz-Signature=sig-7f3k2";

// Leaves the transport error unset, so the response stands for an answer that arrived whole.
BrevoraHttpResponse Answer(long status, const string &body, const string &url = SIGNED_URL) {
	BrevoraHttpResponse response;
	response.status_code = status;
	response.text = body;
	response.url = url;
	return response;
}

//! The message ThrowRequestError raises for the answer, and the exception's type.
std::pair<ExceptionType, string> Reported(const BrevoraHttpResponse &response, const string &label) {
	try {
		ThrowRequestError(label, response);
	} catch (std::exception &ex) {
		// ErrorData gives the type and the message without its type prefix, so the tables can hold
		// the bare text.
		ErrorData error(ex);
		return {error.Type(), error.RawMessage()};
	}
	// Matches no row of the table, so a call that raised nothing would fail the comparison.
	return {ExceptionType::INVALID, ""};
}

} // namespace

// The rows follow the branches of ThrowRequestError: a plain status with a body, an empty body
// without a suffix, a 403 with an unknown code that falls back to the general form, and the two
// 403 codes with their own text. Of those two, only the storage refusal quotes the server's body.
TEST(BrevoraServerErrors, MessageFormsByStatusAndCode) {
	string redacted_url = "https://storage.test/obj.parquet?X-Amz-Credential=REDACTED&X-Amz-Signature=REDACTED";
	struct Case {
		BrevoraHttpResponse response;
		ExceptionType type;
		string message;
	} cases[] = {
	    {Answer(500, R"({"code":"BOOM","detail":"Authorization: Bearer tok-err-555"})"), ExceptionType::IO,
	     "Brevora GET /federation/catalogs failed for " + redacted_url +
	         // The header form takes the whole run of non-blank characters after the word Bearer.
	         R"(: HTTP 500: {"code":"BOOM","detail":"Authorization: Bearer REDACTED)"},
	    {Answer(404, ""), ExceptionType::IO, "Brevora GET /federation/catalogs failed for " + redacted_url + ": HTTP 404"},
	    {Answer(403, R"({"code":"OTHER"})"), ExceptionType::IO,
	     "Brevora GET /federation/catalogs failed for " + redacted_url + R"(: HTTP 403: {"code":"OTHER"})"},
	    {Answer(403, R"({"code":"CLIENT_STORAGE_ACCESS_DENIED"})"), ExceptionType::INVALID_INPUT,
	     "Brevora GET /federation/catalogs was refused: this account's policy does not permit clients to read object "
	     "storage directly. The policy is read once at ATTACH, so this means it changed since -- re-ATTACH and the "
	     "plugin will route statements to the server instead (SET brevora_disable_local_execution = true does the "
	     "same for this session). Server said: {\"code\":\"CLIENT_STORAGE_ACCESS_DENIED\"}"},
	    {Answer(403, R"({"code":"RELATION_PROTECTED_BY_POLICY"})"), ExceptionType::INVALID_INPUT,
	     "Brevora GET /federation/catalogs: the server will not serve this relation's files to your active role, "
	     "because a row-level policy applies to it (RELATION_PROTECTED_BY_POLICY); it can only be read through the "
	     "server, and this operation cannot be."},
	};
	for (auto &c : cases) {
		auto reported = Reported(c.response, "GET /federation/catalogs");
		EXPECT_EQ(reported.first, c.type) << c.response.status_code;
		EXPECT_EQ(reported.second, c.message);
	}

	// No status is set, which selects the transport form. The message carries a "sig" value of its
	// own, so both the URL and the transport's text have to be redacted. The error's number does
	// not appear in the result.
	BrevoraHttpResponse refused;
	refused.url = SIGNED_URL;
	refused.error.code = 7;
	refused.error.message = "Failed to connect to storage.test?sig=abc port 443";
	auto transport = Reported(refused, "GET <presigned-url>");
	EXPECT_EQ(transport.first, ExceptionType::IO);
	EXPECT_EQ(transport.second, "Brevora GET <presigned-url> failed for " + redacted_url +
	                                ": Failed to connect to storage.test?sig=REDACTED port 443");
}

TEST(BrevoraServerErrors, DetailReplacesTheBody) {
	try {
		// The body holds a code for which ThrowRequestError would raise an InvalidInputException.
		// The handler takes only IOException, so using the body instead of the detail would fail
		// the test.
		ThrowRequestErrorWithDetail("POST /queries/run", Answer(403, R"({"code":"CLIENT_STORAGE_ACCESS_DENIED"})"),
		                            "boom; statement: SELECT 1");
		FAIL();
	} catch (IOException &ex) {
		// Streamed answers never take the two 403 forms: their body is not at hand.
		EXPECT_NE(string(ex.what()).find(": HTTP 403: boom; statement: SELECT 1"), string::npos) << ex.what();
	}
}

// Each row breaks one expectation: a code that is a number, a maximum that is zero, negative,
// fractional or a string, a context that is an array, and bodies that are empty, not JSON or not
// an object. All of them must give the same defaults as a missing field.
TEST(BrevoraServerErrors, ErrorBodyFields) {
	struct Case {
		string body;
		string code;
		int64_t max;
	} cases[] = {
	    {R"({"code":"SIGN_FILES_BATCH_TOO_LARGE","context":{"max":250}})", "SIGN_FILES_BATCH_TOO_LARGE", 250},
	    {R"({"code":5,"context":{"max":0}})", "", 0},
	    {R"({"context":{"max":-5}})", "", 0},
	    {R"({"context":{"max":2.5}})", "", 0},
	    {R"({"context":{"max":"9"}})", "", 0},
	    {R"({"context":[1]})", "", 0},
	    {"not json", "", 0},
	    {"", "", 0},
	    {R"(["code"])", "", 0},
	};
	for (auto &c : cases) {
		// The status plays no part in either reader; 400 is just a value.
		auto response = Answer(400, c.body);
		EXPECT_EQ(ParseServerErrorCode(response), c.code) << c.body;
		EXPECT_EQ(ParseServerErrorContext(response), c.max) << c.body;
	}
	EXPECT_TRUE(IsRelationProtected(Answer(403, R"({"code":"RELATION_PROTECTED_BY_POLICY"})")));
	// The right code under another status must not count as a protected relation.
	EXPECT_FALSE(IsRelationProtected(Answer(404, R"({"code":"RELATION_PROTECTED_BY_POLICY"})")));
	EXPECT_EQ(MakeRebindExtraInfo(), (unordered_map<string, string> {{"brevora_rebind", "true"}}));
}

TEST(BrevoraServerErrors, UnparseableJsonNamesTheRedactedUrl) {
	try {
		// A status of 200 does not help: the body alone decides. The error names the address and
		// leaves the body out.
		ParseJsonBody("GET /federation/policy", Answer(200, "<html>"));
		FAIL();
	} catch (IOException &ex) {
		EXPECT_EQ(ErrorData(ex).RawMessage(),
		          "Brevora GET /federation/policy returned unparseable JSON from "
		          "https://storage.test/obj.parquet?X-Amz-Credential=REDACTED&X-Amz-Signature=REDACTED");
	}
	// The first key is "b", so members keep the order of the text; a container that sorts its keys
	// would give "a".
	EXPECT_EQ(ParseJsonBody("GET /x", Answer(200, R"({"b":1,"a":2})")).begin().key(), "b");
}

TEST(BrevoraServerErrors, TokenRejectedNamesTheSecretAsAnIdentifier) {
	// An in-memory database, needed because the test client is built on a database instance.
	DuckDB db(nullptr);
	// A plain name keeps its case and gets no quotes. A space, a leading digit or a keyword calls
	// for quotes, and a quote inside the name is doubled, so a"b is written "a""b". The sentence
	// before it shows the name unchanged in every row.
	struct Case {
		string secret;
		string written;
	} cases[] = {
	    {"prod_Secret1", "prod_Secret1"},
	    {"my secret", "\"my secret\""},
	    {"1st", "\"1st\""},
	    {"select", "\"select\""},
	    {"a\"b", "\"a\"\"b\""},
	};
	for (auto &c : cases) {
		BrevoraTestClientOptions options;
		options.secret_name = c.secret;
		options.token = "tok-rejected-8812";
		auto client = MakeTestClient(*db.instance, options);
		try {
			ThrowTokenRejected(*client);
			FAIL();
		} catch (PermissionException &ex) {
			string message = ErrorData(ex).RawMessage();
			EXPECT_EQ(message, "Brevora rejected the token in secret \"" + c.secret +
			                       "\" (expired or revoked). Replace it with CREATE OR REPLACE SECRET " + c.written +
			                       " (TYPE brevora, \xE2\x80\xA6) and run the statement again.");
			// The client does hold this token, so the check shows that the message names the
			// secret without showing its value.
			EXPECT_EQ(message.find("tok-rejected-8812"), string::npos);
		}
	}
}
