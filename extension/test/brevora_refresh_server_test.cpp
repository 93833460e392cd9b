/*
 * Checks when a credential refresh keeps or drops the client's listing, manifest and signed-URL
 * caches. Each test records the identity the server reports for the current token, fills the
 * caches, replaces or drops the secret, and then calls RefreshCredentials. Its result, the number
 * of cached entries and the server's journal show what the refresh did. The identity has to be set
 * before the refresh, since the new one is compared with it.
 */
#include "test/brevora_server_fixture.hpp"

using namespace duckdb;
using brevora_fake::Json;

namespace {

class BrevoraRefreshTest : public BrevoraServerTest {
protected:
	//! The server accepts these tokens, each for its principal and role.
	void Accept(const vector<std::tuple<string, int64_t, int64_t>> &tokens) {
		Json list = Json::array();
		for (auto &entry : tokens) {
			list.push_back(Json {{"token", std::get<0>(entry)},
			                     {"principal_id", std::get<1>(entry)},
			                     {"role_id", std::get<2>(entry)}});
		}
		// The list must include the server's own token wherever the client still uses it, as SetUp
		// created the secret with that one.
		Server().Settings(Json {{"tokens", list}});
	}
	// Puts one entry in each of the three caches, so Cached() goes from 0 to 3.
	void FillCaches() {
		client->listing_cache->Put(1, 2, 3, BrevoraTableSnapshot(), "e");
		client->manifest_cache->Put(1, 2, 3, 1, make_shared_ptr<BrevoraDecodedManifest>());
		BrevoraSignedUrl url;
		url.path = "p";
		url.url = "https://storage.test/p";
		url.url_expires_at_unix = BrevoraNowSeconds() + 3600;
		client->signed_url_cache->Store(1, 2, 3, 1, {url});
	}
	idx_t Cached() {
		return client->listing_cache->Size() + client->manifest_cache->Size() + client->signed_url_cache->Size();
	}
};

} // namespace

TEST_F(BrevoraRefreshTest, CachesSurviveATokenChangeOnlyForTheSameIdentity) {
	string same_user = brevora_fake::UniqueToken("same-user");
	string other_role = brevora_fake::UniqueToken("other-role");
	Accept({{Server().Token(), 7, 3}, {same_user, 7, 3}, {other_role, 7, 4}});
	client->SetIdentity(Api().ProbeIdentity());
	ASSERT_EQ(client->GetIdentity().status, BrevoraIdentityStatus::KNOWN);
	FillCaches();

	// Nothing changed: no request, caches untouched.
	Server().ClearJournal();
	EXPECT_FALSE(client->RefreshCredentials());
	EXPECT_TRUE(Server().Journal().empty());
	EXPECT_EQ(Cached(), 3u);

	// A new token, but again principal 7 and role 3: one probe, sent with the new token, and all 3
	// entries stay.
	CreateSecret(same_user);
	EXPECT_TRUE(client->RefreshCredentials());
	EXPECT_EQ(Cached(), 3u);
	auto probes = Sent("GET", "/auth/me/identity");
	ASSERT_EQ(probes.size(), 1u);
	EXPECT_EQ(probes[0].Header("Authorization"), "Bearer " + same_user);

	// The principal is still 7, but the role goes from 3 to 4, which is enough to empty the
	// caches.
	CreateSecret(other_role);
	EXPECT_TRUE(client->RefreshCredentials());
	EXPECT_EQ(Cached(), 0u);
	EXPECT_EQ(client->GetIdentity().role_id, 4);
}

TEST_F(BrevoraRefreshTest, WithoutAnIdentityEndpointEveryTokenChangeDropsTheCaches) {
	string next = brevora_fake::UniqueToken("next");
	Accept({{Server().Token(), 7, 3}, {next, 7, 3}});
	Server().Settings(Json {{"identity_status", 404}});
	client->SetIdentity(Api().ProbeIdentity());
	EXPECT_EQ(client->GetIdentity().status, BrevoraIdentityStatus::NO_ENDPOINT);
	FillCaches();
	CreateSecret(next);
	EXPECT_TRUE(client->RefreshCredentials());
	EXPECT_EQ(Cached(), 0u);
	// The suite shares one server and SetUp does not reset this setting, so a 404 left here could
	// reach later tests.
	Server().Settings(Json {{"identity_status", 200}});
}

TEST_F(BrevoraRefreshTest, ADroppedSecretDropsTheCachesAndTheIdentity) {
	Accept({{Server().Token(), 7, 3}});
	client->SetIdentity(Api().ProbeIdentity());
	FillCaches();
	DropSecret();
	// Clears the earlier identity probe, so the empty journal below shows that the refresh itself
	// sent nothing.
	Server().ClearJournal();
	EXPECT_TRUE(client->RefreshCredentials());
	EXPECT_TRUE(Server().Journal().empty());
	EXPECT_EQ(Cached(), 0u);
	EXPECT_EQ(client->GetIdentity().status, BrevoraIdentityStatus::UNKNOWN);
	// Still missing: nothing more changes.
	EXPECT_FALSE(client->RefreshCredentials());

	// Created again: the token is installed and the identity asked anew, but what was cached
	// meanwhile does not survive, because the identity before was unknown.
	CreateSecret(Server().Token());
	FillCaches();
	EXPECT_TRUE(client->RefreshCredentials());
	EXPECT_EQ(Cached(), 0u);
	EXPECT_EQ(client->GetIdentity().status, BrevoraIdentityStatus::KNOWN);
	EXPECT_FALSE(Api().ListCatalogs().empty());
}
