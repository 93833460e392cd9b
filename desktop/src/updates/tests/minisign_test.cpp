// The updater's signature check against signatures made by minisign itself, and the version
// rule and release description it decides with.
#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "updates/minisign.h"
#include "updates/release_manifest.h"
#include "updates/tests/update_keys.h"

namespace brevora {
namespace {

using testing::MinisignKeys;
using testing::TempDir;

// Has the minisign tool sign small inputs and feeds the results to the updater's own verifier,
// then tries the version comparison and the release description parser on fixed texts. Keys and
// signatures travel as base64 of whole minisign files, which lets a test decode one, edit it and
// encode it again. An accepted signature gives an empty reason, while a refused one gives a text
// that the tests search for a telling part.
TEST(Minisign, AcceptsPrehashedAndLegacySignaturesThatNameTheVersion) {
  TempDir dir;
  MinisignKeys keys(dir.path(), "release");
  auto key = parse_minisign_key(keys.public_key());
  ASSERT_TRUE(key);
  std::string installer(300000, 'x');
  // A zero byte this early would cut the input to five characters if its length were lost anywhere
  // on the way.
  installer[5] = '\0';
  for (bool legacy : {false, true}) {
    // The version stands between other words, so it has to be found inside the trusted comment and
    // not only at its start.
    auto sig = keys.sign(installer, "timestamp:1 version:1.2.0 file:installer", legacy);
    EXPECT_EQ(verify_minisign(*key, sig, installer, "1.2.0"), "") << legacy;
  }
}

TEST(Minisign, EachForgeryFailsWithItsOwnReason) {
  TempDir dir;
  MinisignKeys keys(dir.path(), "release");
  MinisignKeys other(dir.path(), "other");
  auto key = *parse_minisign_key(keys.public_key());
  std::string installer = "the installer bytes";
  auto good = keys.sign(installer, "version:1.2.0");

  // The trusted comment edited after signing: the global signature no longer holds.
  auto file = *decode_base64(good);
  auto at = file.find("version:1.2.0");
  ASSERT_NE(at, std::string::npos);
  // Replaces thirteen characters with thirteen, so the file keeps its layout. The retitled case
  // also asks for 9.9.9, so the version fits and the edited comment is what remains to be caught.
  file.replace(at, 13, "version:9.9.9");
  auto retitled = testing::to_base64(file);

  struct Case {
    const char* what;
    std::string signature;
    std::string bytes;
    std::string version;
    std::string reason;
  } cases[] = {
      {"another key", other.sign(installer, "version:1.2.0"), installer, "1.2.0", "made with another key"},
      {"altered bytes", good, installer + "!", "1.2.0", "does not match the installer"},
      {"another version", good, installer, "1.3.0", "signed versions required"},
      {"version only as a prefix", keys.sign(installer, "version:1.2.0-rc.1"), installer, "1.2.0",
       "signed versions required"},
      {"no version named", keys.sign(installer, "timestamp:1"), installer, "1.2.0", "signed versions required"},
      {"retitled", retitled, installer, "9.9.9", "trusted comment was altered"},
      {"not base64", "@@@@", installer, "1.2.0", "not base64"},
      {"not a signature file", testing::to_base64("one line\n"), installer, "1.2.0", "not a minisign"},
  };
  for (const auto& c : cases) {
    auto why = verify_minisign(key, c.signature, c.bytes, c.version);
    // An accepted forgery gives an empty text in which no reason can be found, so it fails here as
    // well.
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

TEST(Minisign, KeysOtherThanMinisignPublicKeysAreRefused) {
  // The last text has the two lines of a key file, but its four base64 characters hold just three
  // bytes, too few for a key.
  for (const std::string& text : {std::string(), std::string("QQ=="), testing::to_base64("untrusted comment: x\nAAAA\n")}) {
    EXPECT_FALSE(parse_minisign_key(text)) << text;
  }
}

TEST(ReleaseVersions, OnlyAStrictlyNewerReleaseIsOffered) {
  // Numbers compare as numbers, so 0.10.0 is above 0.9.9 and rc.10 above rc.9. A release is above
  // its own candidates, a word in the pre-release part is above a number, and a build suffix adds
  // nothing. A version that cannot be read is never newer.
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  } cases[] = {
      {"0.7.2", "0.7.1", true},        {"0.7.1", "0.7.1", false},      {"0.7.0", "0.7.1", false},
      {"0.10.0", "0.9.9", true},       {"1.0.0", "1.0.0-rc.1", true},  {"1.0.0-rc.1", "1.0.0", false},
      {"1.0.0-rc.10", "1.0.0-rc.9", true}, {"1.0.0-rc.1", "1.0.0-1", true}, {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"0.7.1+build.5", "0.7.1", false}, {"not.a.version", "0.7.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_release(c.offered, c.running), c.newer) << c.offered << " vs " << c.running;
}

TEST(ReleaseManifest, ReadsTheDescriptionAndRefusesMalformedOnes) {
  auto m = parse_release_manifest(
      R"({"version":"0.8.0","notes":null,"builds":{"linux-x86_64":{"url":"https://h/x.tar","size":12,"signature":"c2ln"}}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, "0.8.0");
  // A null in the JSON reads as no notes, while the number 5 further down is refused.
  EXPECT_FALSE(m->notes);
  EXPECT_EQ(m->builds.at("linux-x86_64").size, 12u);

  // The last four vary a single build: plain http, size 0, a negative size and a missing
  // signature. One bad build is enough to refuse the whole description.
  for (const char* bad : {
           "", "[]", "{\"version\":\"0.8\"}",
           R"({"version":"0.8.0","builds":[]})",
           R"({"version":"0.8.0","notes":5,"builds":{}})",
           R"({"version":"0.8.0","builds":{"k":{"url":"http://h/x","size":1,"signature":"s"}}})",
           R"({"version":"0.8.0","builds":{"k":{"url":"https://h/x","size":0,"signature":"s"}}})",
           R"({"version":"0.8.0","builds":{"k":{"url":"https://h/x","size":-4,"signature":"s"}}})",
           R"({"version":"0.8.0","builds":{"k":{"url":"https://h/x","size":1}}})",
       }) {
    EXPECT_FALSE(parse_release_manifest(bad)) << bad;
  }
}

}  // namespace
}  // namespace brevora
