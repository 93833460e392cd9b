/*
 * Checks the three readers on literal JSON bodies without any network. Policy and identity run as
 * tables in which bad content must yield a fixed record, while the catalog test also expects the
 * JSON library's type error.
 */
#include "client/brevora_policy_records.hpp"

#include <gtest/gtest.h>

using namespace duckdb;

namespace {

BrevoraHttpResponse Answer(long status, const string &body) {
	BrevoraHttpResponse response;
	response.status_code = status;
	response.text = body;
	return response;
}

} // namespace

// Flags match in any letter case, but the capability name must match exactly, so
// "query_parameters" is ignored. The number 5 beside a valid capability is skipped without
// spoiling it. The "{}" row and the "[]" row differ on purpose: an empty object denies both flags
// and counts as fetched, while a non-object leaves both allowed and unfetched.
TEST(BrevoraPolicyRecords, PolicyMatrix) {
	struct Case {
		string document;
		bool local_execution;
		bool local_result_cache;
		string version;
		bool query_parameters;
		bool fetched;
	} cases[] = {
	    {"{}", false, false, "", false, true},
	    {R"({"local_execution":"allowed","local_result_cache":"ALLOWED"})", true, true, "", false, true},
	    {R"({"local_execution":"AlLoWeD","local_result_cache":"denied"})", true, false, "", false, true},
	    {R"({"local_execution":true,"local_result_cache":1})", false, false, "", false, true},
	    {R"({"policy_version":"v9","capabilities":["QUERY_PARAMETERS",5]})", false, false, "v9", true, true},
	    {R"({"policy_version":3,"capabilities":["query_parameters"]})", false, false, "", false, true},
	    {R"({"capabilities":"QUERY_PARAMETERS"})", false, false, "", false, true},
	    // Not an object: the defaults, as if the server had no policy endpoint.
	    {"[]", true, true, "", false, false},
	    {"null", true, true, "", false, false},
	};
	for (auto &c : cases) {
		auto policy = ParsePolicyDocument(BrevoraJson::parse(c.document));
		EXPECT_EQ(policy.local_execution, c.local_execution) << c.document;
		EXPECT_EQ(policy.local_result_cache, c.local_result_cache) << c.document;
		EXPECT_EQ(policy.policy_version, c.version) << c.document;
		EXPECT_EQ(policy.query_parameters, c.query_parameters) << c.document;
		EXPECT_EQ(policy.fetched, c.fetched) << c.document;
	}
}

// Both ids must be 0 in each row that is not KNOWN, even where principal_id 7 was valid and only
// role_id failed. The 503 row carries a perfectly good body to show that the status is judged
// first, and status 0 stands for a response without any HTTP status.
TEST(BrevoraPolicyRecords, IdentityAnswers) {
	struct Case {
		long status;
		string body;
		BrevoraIdentityStatus status_out;
		int64_t principal;
		int64_t role;
	} cases[] = {
	    {200, R"({"principal_id":7,"role_id":3})", BrevoraIdentityStatus::KNOWN, 7, 3},
	    {200, R"({"principal_id":7,"role_id":0})", BrevoraIdentityStatus::UNKNOWN, 0, 0},
	    {200, R"({"principal_id":7,"role_id":3.0})", BrevoraIdentityStatus::UNKNOWN, 0, 0},
	    {200, R"({"principal_id":7,"role_id":"3"})", BrevoraIdentityStatus::UNKNOWN, 0, 0},
	    {200, R"({"principal_id":-7,"role_id":3})", BrevoraIdentityStatus::UNKNOWN, 0, 0},
	    {200, R"({"role_id":3})", BrevoraIdentityStatus::UNKNOWN, 0, 0},
	    {200, "not json", BrevoraIdentityStatus::UNKNOWN, 0, 0},
	    {200, "[7,3]", BrevoraIdentityStatus::UNKNOWN, 0, 0},
	    {404, "", BrevoraIdentityStatus::NO_ENDPOINT, 0, 0},
	    {503, R"({"principal_id":7,"role_id":3})", BrevoraIdentityStatus::UNKNOWN, 0, 0},
	    {0, "", BrevoraIdentityStatus::UNKNOWN, 0, 0},
	};
	for (auto &c : cases) {
		auto identity = ParseIdentityResponse(Answer(c.status, c.body));
		EXPECT_EQ(identity.status, c.status_out) << c.status << " " << c.body;
		EXPECT_EQ(identity.principal_id, c.principal) << c.body;
		EXPECT_EQ(identity.role_id, c.role) << c.body;
	}
}

TEST(BrevoraPolicyRecords, CatalogElements) {
	auto full = ParseCatalogInfo(BrevoraJson::parse(
	    R"({"id":4,"name":"main","type":"MANAGED","catalog_version_etag":"e1","storage":{"kind":"s3","presigning":false}})"));
	EXPECT_EQ(full.id, 4);
	EXPECT_EQ(full.name, "main");
	EXPECT_EQ(full.type, "MANAGED");
	EXPECT_EQ(full.catalog_version_etag, "e1");
	EXPECT_EQ(full.storage_kind, "s3");
	EXPECT_FALSE(full.presigning);

	// The JSON library converts between number kinds, so 9.7 is cut to 9 instead of raising. A
	// storage member that is not an object is skipped, which leaves presigning at its default of
	// true.
	auto bare = ParseCatalogInfo(BrevoraJson::parse(R"({"id":9.7,"storage":"s3"})"));
	EXPECT_EQ(bare.id, 9);
	EXPECT_TRUE(bare.presigning);
	EXPECT_EQ(bare.storage_kind, "");

	// The last two inputs are not objects, and the very first member lookup raises for them.
	for (auto bad : {R"({"id":"4"})", R"({"name":null})", R"({"storage":{"presigning":"no"}})", "[1]", "5"}) {
		EXPECT_THROW(ParseCatalogInfo(BrevoraJson::parse(bad)), BrevoraJson::type_error) << bad;
	}
}
