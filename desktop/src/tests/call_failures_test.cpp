/*
 * Checks how call failures are parsed from codes, written as JSON for the window, shortened, and
 * turned into user texts for opening a session or starting a server. The checks work on values
 * alone and need no process or file.
 */
#include <gtest/gtest.h>

#include "session/call_failures.h"

namespace brevora {
namespace {

using Kind = DesktopCallFailure::Kind;

TEST(CallFailures, CodesNamesAndWindowObjects) {
  EXPECT_EQ(DesktopCallFailure::from_code("denied"), (DesktopCallFailure{Kind::denied, ""}));
  EXPECT_EQ(DesktopCallFailure::from_code("role_not_held"), (DesktopCallFailure{Kind::role_not_held, ""}));
  // Codes match exactly, including case and spaces. Cancelled and failed exist as failures, yet
  // neither is accepted as a code.
  for (const char* unknown : {"Denied", "denied ", "cancelled", "gate_closed", "failed", ""}) {
    EXPECT_EQ(DesktopCallFailure::from_code(unknown), std::nullopt) << unknown;
  }
  EXPECT_EQ(serialize_call_failure({Kind::cancelled, ""}).dump(), R"({"reason":"cancelled"})");
  // A failed call keeps its message field even when empty; cancelled above has none.
  EXPECT_EQ(serialize_call_failure(DesktopCallFailure::failed("")).dump(), R"({"reason":"failed","message":""})");
  EXPECT_EQ(serialize_call_failure(DesktopCallFailure::failed("no")).dump(), R"({"reason":"failed","message":"no"})");
}

TEST(CallFailures, MessagesAreClippedByCharacters) {
  std::string exact(300, 'a');
  EXPECT_EQ(clip_failure_message(exact), exact);
  // 301 characters become 299 plus the ellipsis, 300 in all.
  EXPECT_EQ(clip_failure_message(exact + "b"), std::string(299, 'a') + "\u2026");
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\u00e9";
  EXPECT_EQ(clip_failure_message(wide), wide) << "300 characters of two bytes each are not clipped";
  std::string clipped = clip_failure_message(wide + "\u00e9");
  // 299 characters of two bytes are 598 bytes, so the cut falls between characters.
  EXPECT_EQ(clipped, wide.substr(0, 598) + "\u2026");
}

TEST(CallFailures, OpenAndStartFailures) {
  SessionOpenFailure needs{NeedsSignIn{}};
  SessionOpenFailure unreachable{DesktopCallFailure{Kind::unreachable, ""}};
  SessionOpenFailure expired{DesktopCallFailure{Kind::expired, ""}};
  EXPECT_EQ(needs.to_json().dump(), R"({"reason":"needs_sign_in"})");
  EXPECT_EQ(needs.text_unless_unreachable(), "this profile has no sign-in to resume on this computer");
  EXPECT_EQ(unreachable.text_unless_unreachable(), std::nullopt);
  EXPECT_EQ(expired.text_unless_unreachable(), "the sign-in code expired");
  EXPECT_EQ(ServerStartFailure{ServerUnreachable{}}.user_text(), "the Brevora server could not be reached");
  EXPECT_EQ(ServerStartFailure{std::string(400, 'x')}.user_text().size(), 400u) << "start texts keep their length";
}

}  // namespace
}  // namespace brevora
