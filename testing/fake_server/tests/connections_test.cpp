// Connections as an object store keeps them: many requests on one, idle ones kept without
// holding up anyone else, a burst of new ones taken at once.
#include "test_helpers.hpp"

#include <httplib.h>

#include <memory>
#include <thread>
#include <vector>

using namespace brevora_fake;

namespace {

std::unique_ptr<httplib::Client> KeptAliveClient(FakeServer &server) {
	auto client = std::make_unique<httplib::Client>(server.Endpoint());
	client->set_ca_cert_path(server.CaBundle().c_str());
	client->enable_server_certificate_verification(true);
	client->set_keep_alive(true);
	// Far above a handshake's or a request's own time, far below the server's idle limit: a
	// connection that waits for a worker held by an idle client fails instead of passing late.
	client->set_connection_timeout(3);
	client->set_read_timeout(3);
	return client;
}

} // namespace

TEST(FakeServerConnections, OneConnectionCarriesManyRequests) {
	FakeServer server;
	auto client = KeptAliveClient(server);
	auto before = server.AcceptedConnections();
	for (int i = 0; i < 30; i++) {
		auto answer = client->Get("/federation/policy", {{"Authorization", "Bearer " + server.Token()}});
		ASSERT_TRUE(answer) << httplib::to_string(answer.error());
		ASSERT_EQ(answer->status, 200);
	}
	// The client's one connection, and the control request that reads the count.
	EXPECT_EQ(server.AcceptedConnections(), before + 2);
}

TEST(FakeServerConnections, IdleConnectionsDoNotHoldUpNewOnes) {
	FakeServer server;
	// More idle kept-alive connections than a pool of workers would have.
	std::vector<std::unique_ptr<httplib::Client>> idle;
	std::vector<std::thread> openers;
	for (int i = 0; i < 96; i++) {
		idle.push_back(KeptAliveClient(server));
	}
	std::vector<int> statuses(idle.size(), 0);
	for (size_t i = 0; i < idle.size(); i++) {
		// All at once, as a scan's threads open theirs.
		openers.emplace_back([&, i]() {
			auto answer = idle[i]->Get("/federation/policy", {{"Authorization", "Bearer " + server.Token()}});
			statuses[i] = answer ? answer->status : -1;
		});
	}
	for (auto &opener : openers) {
		opener.join();
	}
	for (size_t i = 0; i < statuses.size(); i++) {
		EXPECT_EQ(statuses[i], 200) << "connection " << i;
	}
	auto fresh = KeptAliveClient(server);
	auto answer = fresh->Get("/federation/policy", {{"Authorization", "Bearer " + server.Token()}});
	ASSERT_TRUE(answer) << httplib::to_string(answer.error());
	EXPECT_EQ(answer->status, 200);
}
