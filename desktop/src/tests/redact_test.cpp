#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logs/redact.h"

namespace brevora {
namespace {

TEST(Redact, HidesBearerTokensAccessTokenValuesAndHandedOutTokens) {
  remember_handed_token("handed-out-secret");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Authorization: Bearer eyJ.abc-_~+/=", "Authorization: Bearer REDACTED"},
      {"authorization: bearer xyz rest", "authorization: bearer REDACTED rest"},
      {R"({"access_token":"s3cr\"et","x":1})", R"({"access_token":"REDACTED","x":1})"},
      {R"("access_token" : "abc")", R"("access_token" : "REDACTED")"},
      {"token handed-out-secret seen twice handed-out-secret", "token REDACTED seen twice REDACTED"},
      {"nothing secret here", "nothing secret here"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

// Superseded tokens are bounded to the newest 64; a token in use stays hidden however many come after.
TEST(Redact, PinnedTokensStayWhileSupersededOnesAreBounded) {
  SecretPin control("control-token-of-the-running-server");
  SecretPin current("current-session-token");
  {
    SecretPin replaced("token-replaced-first");
  }  // superseded now, and still hidden
  EXPECT_EQ(redact_secrets("old token-replaced-first"), "old REDACTED");

  std::vector<std::string> later;
  for (size_t i = 0; i < kSupersededTokensKept; ++i) later.push_back("superseded-token-" + std::to_string(i));
  for (const auto& token : later) remember_handed_token(token);
  EXPECT_EQ(redact_secrets("old token-replaced-first"), "old token-replaced-first") << "the 65th newest is let go";
  EXPECT_EQ(redact_secrets(later.front()), "REDACTED");
  EXPECT_EQ(redact_secrets("x control-token-of-the-running-server current-session-token"), "x REDACTED REDACTED");

  SecretPin moved = std::move(current);
  EXPECT_EQ(redact_secrets("current-session-token"), "REDACTED") << "a moved pin keeps its token";
  remember_handed_token("control-token-of-the-running-server");  // handed out again while pinned
  for (size_t i = 0; i < kSupersededTokensKept; ++i) remember_handed_token("flood-" + std::to_string(i));
  EXPECT_EQ(redact_secrets("control-token-of-the-running-server"), "REDACTED");

  // A token containing another is hidden whole.
  SecretPin short_one("abcd1234");
  SecretPin long_one("abcd1234-and-more");
  EXPECT_EQ(redact_secrets("t=abcd1234-and-more"), "t=REDACTED");
}

}  // namespace
}  // namespace brevora
