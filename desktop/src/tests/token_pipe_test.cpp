/*
 * Checks both directions of talk with the local server over real pipes: token lines written to it,
 * and event lines read back from it. The tests keep one pipe end and give the other to the code
 * under test, so they compare the actual bytes and the actual system errors. A last test covers
 * how a message is picked out of the command-line tool's error output.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "platform/command.h"
#include "session/server_events.h"
#include "tests/test_support.h"
#include "token_pipe.h"

namespace brevora::testing {
namespace {

struct PipePair {
  platform::UniqueFd read_end, write_end;
  PipePair() { platform::make_pipe(read_end, write_end); }
  // Non-blocking mode makes read fail once the pipe is empty. Otherwise the loop would hang,
  // because the TokenPipe still holds the write end open.
  std::string drain() {
    std::string text;
    char buffer[4096];
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }
};

TEST(TokenPipe, WritesEachTokenTextOnceByteForByte) {
  PipePair pipe;
  TokenPipe tokens(std::move(pipe.write_end));
  SessionToken first = make_token("tok-1", 7);
  first.expires_at = 1700000000.25;
  ASSERT_TRUE(tokens.hand_token(first));
  EXPECT_EQ(pipe.drain(), "{\"access_token\":\"tok-1\",\"expires_at\":1700000000.25,\"role_id\":7}\n");

  // Role and expiry differ here but the text does not, and the text alone decides whether a token
  // is sent.
  SessionToken same_text = make_token("tok-1", 9);
  same_text.expires_at = 1800000000.0;
  ASSERT_TRUE(tokens.hand_token(same_text));
  EXPECT_EQ(pipe.drain(), "") << "the same token text is never sent twice";

  ASSERT_TRUE(tokens.hand_token(make_token("tok-2")));
  EXPECT_EQ(pipe.drain(), "{\"access_token\":\"tok-2\",\"expires_at\":1700000000.5}\n");
}

TEST(TokenPipe, FollowedRoleComesFromTheFirstTokenOrTheServer) {
  PipePair with_role;
  TokenPipe first_with_role(std::move(with_role.write_end));
  auto session = std::make_shared<FakeSession>("p", make_token("a", 5));
  ASSERT_TRUE(first_with_role.send_token(session));
  // A zero wait can succeed only because role 5 is already recorded; the token "a" itself isn't
  // written a second time.
  EXPECT_TRUE(first_with_role.send_token_and_wait(session, 5, 0ms)) << "the first token's role counts as followed";

  PipePair without_role;
  TokenPipe first_without(std::move(without_role.write_end));
  ASSERT_TRUE(first_without.hand_token(make_token("a")));
  // The pipe has already sent a token by now, so role 6 has to come from a server report instead.
  ASSERT_TRUE(first_without.hand_token(make_token("b", 6)));
  EXPECT_EQ(first_without.followed_role(), std::nullopt) << "a later token's role is not taken as followed";

  session->set_token(make_token("c", 6));
  // The delay lets the main thread normally be waiting already when the report arrives, so the
  // wake-up is exercised too.
  std::thread reporter([&] {
    std::this_thread::sleep_for(200ms);
    first_without.record_followed_role(6);
  });
  EXPECT_TRUE(first_without.send_token_and_wait(session, 6, 60s));
  reporter.join();

  session->set_token(make_token("d", 8));
  Done silent = first_without.send_token_and_wait(session, 8, 100ms);
  ASSERT_FALSE(silent);
  // The message counts whole seconds, and 100 ms truncates to 0.
  EXPECT_EQ(silent.error(), "it said nothing within 0 s");
}

TEST(TokenPipe, AFailedWriteIsTriedAgainLater) {
  PipePair pipe;
  // With no reader left, a write fails with EPIPE, which is error 32 on Linux. The test survives
  // it because hand_token ignores SIGPIPE first.
  pipe.read_end.reset();
  TokenPipe tokens(std::move(pipe.write_end));
  Done first = tokens.hand_token(make_token("x"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().rfind("the local server took no token: Broken pipe (os error 32)", 0), 0u) << first.error();
  EXPECT_FALSE(tokens.hand_token(make_token("x"))) << "nothing was recorded as sent, so it is tried again";
}

TEST(ServerEvents, ReadsOnlyExactEventLines) {
  PipePair pipe;
  // Only three lines count: the one ending in "\r\n", role 12, and the last one despite its
  // missing line break. A leading zero, an added space, a role above 2147483647 and bytes that
  // aren't UTF-8 each make a line ignored.
  std::string lines =
      "{\"event\":\"token_rejected\"}\r\n"
      "{\"event\":\"role_followed\",\"role_id\":12}\n"
      "{\"event\":\"role_followed\",\"role_id\":012}\n"
      "{\"event\":\"role_followed\",\"role_id\":2147483648}\n"
      "\xff\xfe not text\n"
      "{\"event\":\"role_followed\", \"role_id\":3}\n"
      "{\"event\":\"role_followed\",\"role_id\":2147483647}";
  ASSERT_EQ(::write(pipe.write_end.get(), lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  // Closing the write end gives the reader its end of file, without which read_server_events would
  // keep waiting.
  pipe.write_end.reset();
  platform::LineReader reader(std::move(pipe.read_end));
  int rejected = 0;
  std::vector<uint32_t> roles;
  read_server_events(reader, [&] { ++rejected; }, [&](uint32_t role) { roles.push_back(role); });
  EXPECT_EQ(rejected, 1);
  EXPECT_EQ(roles, (std::vector<uint32_t>{12, 2147483647}));
}

TEST(CliErrorMessage, TakesTheErrorLineElseTheWholeText) {
  // The first "Error:" line wins, and the spaces and carriage return around its message are
  // trimmed.
  EXPECT_EQ(cli_error_message("warming up\r\nError: the profile is gone \r\nError: second\n"), "the profile is gone");
  EXPECT_EQ(cli_error_message("  something broke \n"), "something broke");
  // With nothing after the prefix there is no message to take, so the whole text is returned.
  EXPECT_EQ(cli_error_message("Error:"), "Error:");
}

}  // namespace
}  // namespace brevora::testing
