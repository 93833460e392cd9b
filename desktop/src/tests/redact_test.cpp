#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brevora
