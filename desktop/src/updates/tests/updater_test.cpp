// The self-updater against a loopback HTTPS feed with a test CA and keys made by minisign.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/test_support.h"
#include "updates/tests/loopback_feed.h"
#include "updates/tests/update_keys.h"
#include "updates/updater.h"

namespace brevora {
namespace {

using testing::FeedAnswer;
using testing::LoopbackFeed;
using testing::MinisignKeys;
using testing::TempDir;

// Publishes signed releases on a local feed and drives the real updater through checking and
// downloading them. publish() puts both the installer and the update.json describing it on the
// feed, and a test then builds short-lived Updater objects from settings(), so what carries over
// between steps is what the feed serves and the offer a check returned. Several tests publish a
// good release first and then replace one answer, which makes the order of those calls part of the
// test.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() : feed(tls.path().string()), keys(dir.path(), "release") {}

  UpdaterSettings settings() const {
    return feed.updater_settings(keys.public_key());
  }

  // Publishes `installer` as version `version`, signed by `signer` naming `signed_version`.
  void publish(const std::string& version, const std::string& installer, const MinisignKeys& signer,
               const std::string& signed_version, std::uint64_t declared_size, nlohmann::json notes = nullptr) {
    feed.serve("/files/installer.tar", FeedAnswer{200, installer});
    // The declared size and the signed version are separate arguments, so a test can publish a
    // release that contradicts its own file or version.
    nlohmann::json build = {{"url", feed.url("/files/installer.tar")},
                            {"size", declared_size},
                            {"signature", signer.sign(installer, "version:" + signed_version)}};
    // A braced list of pairs that start with strings becomes a JSON object, so builds is an object
    // with one platform key. Notes left at the default are written as null.
    nlohmann::json doc = {{"version", version}, {"notes", notes}, {"builds", {{"linux-x86_64", build}}}};
    feed.serve("/desktop/latest/update.json", FeedAnswer{200, doc.dump()});
  }

  // Members are built in this order whatever the initializer list says. The feed reads tls.path()
  // and the keys read dir.path(), so both folders must stay above them.
  TempDir tls;
  TempDir dir;
  LoopbackFeed feed;
  MinisignKeys keys;
};

TEST_F(UpdaterTest, CheckTellsUpToDateAvailableAndUnpublishedApart) {
  const std::string installer(70000, 'i');
  // These expectations hold while the settings stand for an installed version from 0.7.1 up to,
  // but not including, 0.8.0.
  publish("0.7.1", installer, keys, "0.7.1", installer.size());
  EXPECT_EQ(Updater(settings()).Check().result, CheckResult::up_to_date);
  publish("0.7.0", installer, keys, "0.7.0", installer.size());
  EXPECT_EQ(Updater(settings()).Check().result, CheckResult::up_to_date) << "never a downgrade";

  publish("0.8.0", installer, keys, "0.8.0", installer.size());
  auto check = Updater(settings()).Check();
  // ASSERT, because the next lines dereference the offer.
  ASSERT_EQ(check.result, CheckResult::available);
  EXPECT_EQ(check.offered->version, "0.8.0");
  EXPECT_FALSE(check.offered->notes);

  auto other_platform = settings();
  // The feed still offers 0.8.0, but its builds hold only linux-x86_64, so the platform key alone
  // changes the result.
  other_platform.platform_key = "linux-riscv64";
  EXPECT_EQ(Updater(other_platform).Check().result, CheckResult::no_build_for_platform);

  // An answer of 200 whose body is not JSON counts as nothing published too, not as a failed
  // check.
  feed.serve("/desktop/latest/update.json", FeedAnswer{200, "<html>not a release</html>"});
  EXPECT_EQ(Updater(settings()).Check().result, CheckResult::not_published);
  // A feed with no such file yet has published nothing; it is not a failed check.
  for (int status : {404, 410}) {
    feed.serve("/desktop/latest/update.json", FeedAnswer{status, "not here"});
    EXPECT_EQ(Updater(settings()).Check().result, CheckResult::not_published) << status;
  }
}

TEST_F(UpdaterTest, AFeedThatTricklesEndsAtItsDeadline) {
  // A few bytes a second pass any low-speed limit; only the deadline ends the request. The
  // deadlines are shortened here; the program's are 60 s for a check, and for a download 60 s
  // more than its declared size takes at 32 KiB/s.
  const std::string installer(4000, 't');
  publish("0.8.0", installer, keys, "0.8.0", installer.size());
  // The offer is fetched with ordinary settings before the feed slows down, so only the download
  // below meets the short deadline.
  auto offered = Updater(settings()).Check().offered;
  ASSERT_TRUE(offered);
  auto s = settings();
  s.check_deadline = std::chrono::milliseconds(800);
  s.download_deadline = std::chrono::milliseconds(0);
  s.download_floor_rate = 4000;  // the declared 4000 bytes are given one second
  // 4000 bytes at 4000 bytes a second take 1000 ms, and the fixed part is 0.
  EXPECT_EQ(download_deadline_for(s, installer.size()), std::chrono::milliseconds(1000));
  // 64 MiB is 67108864 bytes; at 32768 bytes a second that is 2048 s, added to the fixed 60 s.
  EXPECT_EQ(download_deadline_for(UpdaterSettings{}, 64 << 20), std::chrono::milliseconds(60000 + 2048000));

  feed.serve("/files/installer.tar", FeedAnswer{200, installer, true});
  auto got = Updater(s).Download(*offered, [](std::uint64_t, std::optional<std::uint64_t>) {});
  EXPECT_EQ(got.failure, DownloadFailure::network);
  EXPECT_EQ(got.message, "the update server did not finish answering within 1s");
  // Whatever arrived before the deadline is dropped with the failure.
  EXPECT_TRUE(got.bytes.empty());

  feed.serve("/desktop/latest/update.json", FeedAnswer{200, std::string(4000, ' '), true});
  auto check = Updater(s).Check();
  EXPECT_EQ(check.result, CheckResult::failed);
  // The 800 ms deadline reads as 1s because deadline_text() rounds up: (800 + 999) / 1000 is 1.
  EXPECT_EQ(check.message, "the update server did not finish answering within 1s");
}

TEST_F(UpdaterTest, UnreachableFeedsFailWithoutNamingTheirAddress) {
  auto s = settings();
  // The request carries a query while the answer is served under the bare path; the 503 expected
  // below shows that the two still met.
  s.endpoints = {feed.url("/secret-path?token=abc")};
  feed.serve("/secret-path", FeedAnswer{503, "busy"});
  auto check = Updater(s).Check();
  EXPECT_EQ(check.result, CheckResult::failed);
  // Comparing the whole message also proves that neither the URL nor the body "busy" slipped into
  // it.
  EXPECT_EQ(check.message, "Download request failed with status: 503 Service Unavailable");

  // A feed whose certificate is not trusted, and one where nothing listens.
  auto untrusted = settings();
  untrusted.ca_file = (dir.path() / "no-such-ca.pem").string();
  auto closed = settings();
  closed.endpoints = {"https://127.0.0.1:1/secret-path?token=abc"};
  for (const auto& s2 : {untrusted, closed}) {
    // The wording of these failures comes from libcurl, so the test looks only for what must be
    // absent.
    auto failed = Updater(s2).Check();
    EXPECT_EQ(failed.result, CheckResult::failed);
    EXPECT_EQ(failed.message.find("127.0.0.1"), std::string::npos) << failed.message;
    EXPECT_EQ(failed.message.find("secret"), std::string::npos) << failed.message;
  }
}

TEST_F(UpdaterTest, DownloadHandsOverOnlyVerifiedBytesOfTheDeclaredSize) {
  const std::string installer(200000, 'b');
  publish("0.8.0", installer, keys, "0.8.0", installer.size());
  auto check = Updater(settings()).Check();
  ASSERT_EQ(check.result, CheckResult::available);
  // seen adds up the chunk lengths, while announced keeps the total from the latest call.
  std::uint64_t seen = 0;
  std::optional<std::uint64_t> announced;
  auto got = Updater(settings()).Download(*check.offered, [&](std::uint64_t n, std::optional<std::uint64_t> total) {
    seen += n;
    announced = total;
  });
  EXPECT_EQ(got.failure, DownloadFailure::none) << got.message;
  EXPECT_EQ(got.bytes, installer);
  EXPECT_EQ(seen, installer.size());
  EXPECT_EQ(announced, installer.size());
}

TEST_F(UpdaterTest, EachBadDownloadFailsDistinctlyAndHandsNothingOver) {
  const std::string installer(50000, 'c');
  // A second key pair; settings() hands the updater only the public half of the first.
  MinisignKeys other(dir.path(), "other");
  // Each case publishes a release with one fault, and message is a fragment to find in the failure
  // text. In the two size cases the body stays 50000 bytes with a valid signature while 49999 or
  // 50001 are declared.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    DownloadFailure failure;
    const char* message;
  } cases[] = {
      {"wrong key", [&] { publish("0.8.0", installer, other, "0.8.0", installer.size()); }, DownloadFailure::signature,
       "another key"},
      {"mismatched version", [&] { publish("0.8.0", installer, keys, "0.7.9", installer.size()); },
       DownloadFailure::signature, "signed versions required"},
      {"altered bytes",
       [&] {
         publish("0.8.0", installer, keys, "0.8.0", installer.size());
         // The replacement has the same length as the signed file, so the size check passes and
         // only the signature can fail.
         feed.serve("/files/installer.tar", FeedAnswer{200, std::string(50000, 'd')});
       },
       DownloadFailure::signature, "does not match"},
      {"oversized body", [&] { publish("0.8.0", installer, keys, "0.8.0", installer.size() - 1); },
       DownloadFailure::size, "larger than"},
      {"short body", [&] { publish("0.8.0", installer, keys, "0.8.0", installer.size() + 1); }, DownloadFailure::size,
       "shorter than"},
      {"status",
       [&] {
         publish("0.8.0", installer, keys, "0.8.0", installer.size());
         feed.serve("/files/installer.tar", FeedAnswer{404, "gone"});
       },
       DownloadFailure::network, "Download request failed with status: 404 Not Found"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto check = Updater(settings()).Check();
    // None of these faults shows in the check: the release is still offered, and only the download
    // finds it out.
    ASSERT_EQ(check.result, CheckResult::available) << c.what;
    auto got = Updater(settings()).Download(*check.offered, nullptr);
    EXPECT_EQ(got.failure, c.failure) << c.what;
    EXPECT_NE(got.message.find(c.message), std::string::npos) << c.what << ": " << got.message;
    EXPECT_EQ(got.message.find("127.0.0.1"), std::string::npos) << c.what;
    EXPECT_TRUE(got.bytes.empty()) << c.what;
  }

  auto capped = settings();
  capped.download_cap = 1000;
  publish("0.8.0", installer, keys, "0.8.0", installer.size());
  auto check = Updater(capped).Check();
  // The cases above fetched this same path, so the count is taken just before the download and
  // must not move.
  int fetched = feed.requests("/files/installer.tar");
  auto got = Updater(capped).Download(*check.offered, nullptr);
  EXPECT_EQ(got.failure, DownloadFailure::size);
  EXPECT_EQ(feed.requests("/files/installer.tar"), fetched) << "a release above the cap is not even fetched";
}

}  // namespace
}  // namespace brevora
