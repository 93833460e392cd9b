// A statement interrupted while its https read waits on a server that never answers stops at
// once, without waiting for the read's time-out.
#include "support/host_runner.hpp"

#include "duckdb.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// Accepts connections and never answers: a peer that stalls for as long as the test runs.
class SilentPeer {
public:
	SilentPeer() {
		listener = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		address.sin_port = 0;
		if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
		    listen(listener, 8) != 0) {
			throw std::runtime_error("the silent peer could not listen");
		}
		socklen_t length = sizeof(address);
		getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
		port = ntohs(address.sin_port);
		acceptor = std::thread([this]() {
			int connection = accept(listener, nullptr, nullptr);
			accepted.set_value();
			if (connection >= 0) {
				held = connection;
			}
		});
	}
	~SilentPeer() {
		shutdown(listener, SHUT_RDWR);
		close(listener);
		acceptor.join();
		if (held >= 0) {
			close(held);
		}
	}

	int port = 0;
	std::promise<void> accepted;

private:
	int listener = -1;
	int held = -1;
	std::thread acceptor;
};

TEST(HttpfsInterrupt, InterruptStopsAStalledReadPromptly) {
	duckdb::DBConfig config;
	config.options.allow_unsigned_extensions = true;
	config.SetOptionByName("extension_directory", duckdb::Value(brevora_test::ExtensionDir()));
	duckdb::DuckDB db(nullptr, &config);
	duckdb::Connection con(db);
	// Ten minutes without a byte would pass before the read gave up on its own.
	ASSERT_FALSE(con.Query("SET http_timeout = 600")->HasError());
	ASSERT_FALSE(con.Query("SET http_retries = 0")->HasError());

	SilentPeer peer;
	auto accepted = peer.accepted.get_future();
	auto url = "http://127.0.0.1:" + std::to_string(peer.port) + "/data.parquet";
	auto query = std::async(std::launch::async, [&]() {
		auto result = con.Query("SELECT * FROM read_parquet('" + url + "')");
		return result->HasError() ? result->GetError() : std::string("no error");
	});
	ASSERT_EQ(accepted.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the read never connected";
	auto interrupted_at = std::chrono::steady_clock::now();
	con.Interrupt();
	// Generous: the read looks at the interruption about once a second.
	ASSERT_EQ(query.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the read ignored the interrupt";
	auto waited = std::chrono::steady_clock::now() - interrupted_at;
	EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(waited).count(), 30);
	EXPECT_NE(query.get().find("Interrupted"), std::string::npos);
}

} // namespace
