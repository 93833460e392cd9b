#pragma once
// A ServerState over the fake tool, with helpers to start and install local servers.
#include <gtest/gtest.h>

#include "logs/files.h"
#include "server_state.h"
#include "tests/test_support.h"

namespace brevora::testing {

class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture() : cli(fake_cli(config.path())) {
    options.cli = &cli;
    options.timings.port_deadline = 60s;
    options.timings.exit_wait = 30s;
    state = std::make_shared<ServerState>(gate, server_log_path(config.path(), "/tmp"));
  }

  std::unique_ptr<LocalServer> start(const std::shared_ptr<KeptSession>& session) {
    auto permit = gate->begin_launch();
    auto server = spawn_local_server(std::get<LaunchPermit>(permit), server_sign_in_kept(session),
                                     [state = state](const std::string& line) { state->log(line); }, options);
    EXPECT_TRUE(server) << server.error();
    return server ? server.take() : nullptr;
  }

  std::shared_ptr<FakeSession> session(const std::string& token = "first-token") {
    return std::make_shared<FakeSession>("work", make_token(token));
  }

  std::string shell_log() { return read_file(config.path() / "logs" / "app.log"); }
  bool logged(const std::string& message) { return shell_log().find("] " + message + "\n") != std::string::npos; }

  TempDir config;
  ResolvedCli cli;
  LocalServerOptions options;
  std::shared_ptr<LaunchGate> gate = LaunchGate::create();
  std::shared_ptr<ServerState> state;
};

}  // namespace brevora::testing
