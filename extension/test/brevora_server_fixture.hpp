//===----------------------------------------------------------------------===//
// A BrevoraClient talking to the fake Brevora server over HTTPS with its test CA, bound to a
// real `brevora` secret of an in-process database, as ATTACH binds it. One server per suite;
// each test starts with no faults, an empty journal and the server's own token accepted.
// Every test checks that the token never appears in an error or on standard error.
//===----------------------------------------------------------------------===//
#pragma once

#include "client/brevora_api.hpp"
#include "client/brevora_client.hpp"
#include "client/brevora_credentials.hpp"
#include "client/brevora_secret_type.hpp"
#include "duckdb.hpp"
#include "duckdb/catalog/catalog_transaction.hpp"
#include "duckdb/main/extension/extension_loader.hpp"
#include "duckdb/main/secret/secret_manager.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

namespace duckdb {

class BrevoraServerTest : public ::testing::Test {
protected:
	static brevora_fake::FakeServer &Server() {
		return *server;
	}
	static void SetUpTestSuite() {
		server = new brevora_fake::FakeServer();
	}
	static void TearDownTestSuite() {
		delete server;
		server = nullptr;
	}

	BrevoraServerTest() : db(nullptr), con(db) {
		ExtensionLoader loader(*db.instance, "brevora");
		RegisterBrevoraSecretType(loader);
	}

	void SetUp() override {
		Server().ClearFaults();
		Server().Settings(brevora_fake::Json {{"tokens", {Server().Token()}}});
		Server().ClearJournal();
		::testing::internal::CaptureStderr();
		CreateSecret(Server().Token());
		client = MakeClient();
		client->throttle_sleep = [this](int64_t ms) { waits.push_back(ms); };
	}

	void TearDown() override {
		string err = ::testing::internal::GetCapturedStderr();
		for (auto &token : tokens_used) {
			EXPECT_EQ(err.find(token), string::npos) << "a token reached standard error";
			for (auto &message : messages) {
				EXPECT_EQ(message.find(token), string::npos) << "a token reached an error: " << message;
			}
		}
		client.reset();
	}

	//! CREATE OR REPLACE SECRET s for the fake server with the given token.
	void CreateSecret(const string &token, const string &extra = "") {
		tokens_used.push_back(token);
		auto result = con.Query("CREATE OR REPLACE SECRET s (TYPE brevora, ENDPOINT '" + Server().Endpoint() +
		                        "', TOKEN '" + token + "', CA_BUNDLE '" + Server().CaBundle() + "'" + extra + ")");
		ASSERT_FALSE(result->HasError()) << result->GetError();
	}
	void DropSecret() {
		auto result = con.Query("DROP SECRET s");
		ASSERT_FALSE(result->HasError()) << result->GetError();
	}

	unique_ptr<BrevoraClient> MakeClient() {
		unique_ptr<BrevoraCredentials> credentials;
		con.context->RunFunctionInTransaction([&]() {
			auto transaction = CatalogTransaction::GetSystemCatalogTransaction(*con.context);
			auto entry = SecretManager::Get(*db.instance).GetSecretByName(transaction, "s");
			if (entry) {
				credentials = make_uniq<BrevoraCredentials>(
				    CredentialsFromSecret(dynamic_cast<const KeyValueSecret &>(*entry->secret)));
			}
		});
		if (!credentials) {
			throw InternalException("test secret missing");
		}
		auto timeout_ms = credentials->timeout_ms;
		auto ca_bundle = credentials->ca_bundle;
		auto insecure = credentials->insecure;
		auto holder = make_uniq<BrevoraCredentialHolder>(*db.instance, "s", "memory", std::move(*credentials), true,
		                                                 "remote");
		return make_uniq<BrevoraClient>(std::move(holder), timeout_ms, ca_bundle, insecure);
	}

	BrevoraApi Api() {
		return BrevoraApi(*client);
	}

	//! Runs the call, expecting it to raise; returns the message and remembers it for the token check.
	template <class F>
	string ErrorOf(F &&call) {
		try {
			call();
		} catch (std::exception &ex) {
			ErrorData error(ex);
			messages.push_back(error.RawMessage());
			return error.RawMessage();
		}
		ADD_FAILURE() << "expected an error";
		return string();
	}

	vector<brevora_fake::JournalEntry> Sent(const string &method, const string &path) {
		return Server().JournalFor(method, path);
	}

	static inline brevora_fake::FakeServer *server = nullptr;
	DuckDB db;
	Connection con;
	unique_ptr<BrevoraClient> client;
	vector<int64_t> waits;
	vector<string> tokens_used;
	vector<string> messages;
};

} // namespace duckdb
