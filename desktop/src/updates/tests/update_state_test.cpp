// The update state's page form and log text, and the download's retry rule.
#include <gtest/gtest.h>

#include "updates/download_retry.h"
#include "updates/update_endpoint.h"
#include "updates/update_state.h"

namespace brevora {
namespace {

// Checks the updater's small pure functions against tables of input and expected output: the JSON
// and log text of the update states, the decision to repeat a failed download, and the reading of
// the endpoint setting. Nothing here touches the network, a file or a clock; times and status
// messages are passed in as values. Expected texts are compared whole, so the order of JSON keys
// and the quoting are fixed by these tables too.
TEST(UpdateStateForms, EveryVariantHasItsJsonAndDiagnosticText) {
  struct Case {
    // One downloading case holds the largest unsigned 64-bit number, which would come out changed
    // after a trip through a signed or floating type. It also exceeds its total of 10, and both
    // are written as given.
    UpdateState state;
    const char* json;
    const char* text;
  } cases[] = {
      {UpdateIdle{}, R"({"state":"idle"})", "Idle"},
      {UpdateChecking{}, R"({"state":"checking"})", "Checking"},
      {UpdateUpToDate{"2026-12-15T00:35:09Z"}, R"({"state":"up_to_date","checked_at":"2026-12-15T00:35:09Z"})",
       R"(UpToDate { checked_at: "2026-12-15T00:35:09Z" })"},
      {UpdateAvailable{"0.8.0", std::nullopt}, R"({"state":"available","version":"0.8.0","notes":null})",
       R"(Available { version: "0.8.0", notes: None })"},
      {UpdateDownloading{"0.8.0", 0, std::nullopt},
       R"({"state":"downloading","version":"0.8.0","received":0,"total":null})",
       R"(Downloading { version: "0.8.0", received: 0, total: None })"},
      {UpdateDownloading{"0.8.0", 18446744073709551615ull, 10},
       R"({"state":"downloading","version":"0.8.0","received":18446744073709551615,"total":10})",
       R"(Downloading { version: "0.8.0", received: 18446744073709551615, total: Some(10) })"},
      {UpdateReady{"0.8.0", "say \"hi\"\n"}, R"({"state":"ready","version":"0.8.0","notes":"say \"hi\"\n"})",
       R"(Ready { version: "0.8.0", notes: Some("say \"hi\"\n") })"},
      {UpdateInstalling{"0.8.0"}, R"({"state":"installing","version":"0.8.0"})", R"(Installing { version: "0.8.0" })"},
      {UpdateFailed{"0.8.0", "Something went wrong. Try again later.", UpdateStage::download},
       R"({"state":"failed","version":"0.8.0","reason":"Something went wrong. Try again later.","stage":"download"})",
       R"(Failed { version: Some("0.8.0"), reason: "Something went wrong. Try again later.", stage: Download })"},
      {UpdateFailed{std::nullopt, "no", UpdateStage::check},
       R"({"state":"failed","version":null,"reason":"no","stage":"check"})",
       R"(Failed { version: None, reason: "no", stage: Check })"},
      {UpdateUnavailable{UnavailableReason::no_build_for_platform},
       R"({"state":"unavailable","reason":"no_build_for_platform"})", "Unavailable { reason: NoBuildForPlatform }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_state_json(c.state).dump(), c.json);
    EXPECT_EQ(update_state_diagnostic(c.state), c.text);
  }
  // 20802 whole days make 1797292800 seconds; the 2109 left over are 35 minutes and 9 seconds.
  EXPECT_EQ(rfc3339_utc(1797294909), "2026-12-15T00:35:09Z");
}

TEST(DownloadRetry, OnlyGatewayStatusesAreAskedAgainOnSchedule) {
  using namespace std::chrono_literals;
  // The cases pin the schedule itself: 2, 5 and 10 seconds for attempts 1 to 3. Attempt 4 is past
  // its end, and attempt 0 is exhausted too because counting starts at 1.
  auto schedule = download_retry_schedule();
  // The closing space is part of the prefix: a message with 503 right after the colon is not
  // retried.
  const std::string p = "Download request failed with status: ";
  struct Case {
    std::optional<std::string> message;
    std::size_t attempt;
    // Whether the status can be retried is told apart from whether attempts are left: a 503 on
    // attempt 4 is exhausted, a 404 on attempt 1 is not retryable.
    RetryDecision::Kind kind;
    std::chrono::milliseconds wait;
  } cases[] = {
      {p + "503 Service Unavailable", 1, RetryDecision::retry_after, 2000ms},
      {p + "502 Bad Gateway", 2, RetryDecision::retry_after, 5000ms},
      {p + "504", 3, RetryDecision::retry_after, 10000ms},
      {p + "503 Service Unavailable", 4, RetryDecision::exhausted, 0ms},
      {p + "503", 0, RetryDecision::exhausted, 0ms},
      {p + "  +503\xc2\xa0x", 1, RetryDecision::retry_after, 2000ms},
      {p + "404 Not Found", 1, RetryDecision::not_retryable, 0ms},
      {p, 1, RetryDecision::not_retryable, 0ms},
      {p + "+", 1, RetryDecision::not_retryable, 0ms},
      {p + "-503", 1, RetryDecision::not_retryable, 0ms},
      {p + "66039", 1, RetryDecision::not_retryable, 0ms},  // 503 after a 16-bit wrap
      {p + "503x", 1, RetryDecision::not_retryable, 0ms},
      {"Download request failed with status:503", 1, RetryDecision::not_retryable, 0ms},
      {std::nullopt, 1, RetryDecision::not_retryable, 0ms},
  };
  for (const auto& c : cases) {
    // The status is the first word after the prefix. Leading spaces and a plus sign are accepted
    // and a no-break space ends the word, but in 503x the letter belongs to it and spoils the
    // number.
    auto d = retry_delay(c.message, c.attempt, schedule);
    EXPECT_EQ(d.kind, c.kind) << c.message.value_or("<none>") << " #" << c.attempt;
    EXPECT_EQ(d.wait, c.wait) << c.message.value_or("<none>");
  }
  EXPECT_EQ(log_duration(2s), "2.0s");
  EXPECT_EQ(log_duration(12345ms), "12.3s");
  // A megabyte is 1048576 bytes here, which gives 12.3; with 1000000 it would be 12.9.
  EXPECT_EQ(log_size(12897484), "12.3 MB");
}

}  // namespace
}  // namespace brevora

namespace brevora {
namespace {

TEST(UpdateEndpoint, OnlyHttpsWithoutUserinfoIsUsedAndTheLogHidesTheQuery) {
  // One fixed sentence serves all rejected values, so the log never repeats a refused address,
  // which may hold a password.
  const std::string rejected = std::string("updates will not be checked: ") + kUpdateEndpointRejection;
  struct Case {
    // Unset and empty both mean that no endpoint was configured and log nothing, but a value of
    // spaces alone is rejected aloud.
    std::optional<std::string> value;
    // Surrounding white space is trimmed, Unicode spaces included. The query and fragment stay in
    // the accepted address, since the request needs the query, and are cut from the log line only.
    std::optional<std::string> accepted;
    std::optional<std::string> log_line;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"   ", std::nullopt, rejected},
      {"http://feed.example/update.json", std::nullopt, rejected},
      {"https://user@feed.example/update.json", std::nullopt, rejected},
      {"https://:pw@feed.example/update.json", std::nullopt, rejected},
      {"not a url", std::nullopt, rejected},
      {" \t https://feed.example/u.json\xe2\x80\x83", "https://feed.example/u.json",
       "updates are read from BREVORA_UPDATE_ENDPOINT: https://feed.example/u.json"},
      {"https://feed.example/u.json?sig=secret#frag", "https://feed.example/u.json?sig=secret#frag",
       "updates are read from BREVORA_UPDATE_ENDPOINT: https://feed.example/u.json"},
  };
  for (const auto& c : cases) {
    auto read = read_update_endpoint(c.value);
    EXPECT_EQ(read.accepted, c.accepted) << c.value.value_or("<unset>");
    EXPECT_EQ(read.log_line, c.log_line) << c.value.value_or("<unset>");
    // Ties the two results together: a rejection is set exactly when the rejection line is logged.
    EXPECT_EQ(read.rejected.has_value(), c.log_line == rejected) << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace brevora
