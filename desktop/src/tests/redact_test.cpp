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

// Secrets in the forms the program never handed out, and known tokens a line break cuts in two;
// the line breaks stay, so a text keeps its lines.
TEST(Redact, HidesSecretsInEveryFormAndAcrossLineBreaks) {
  remember_handed_token("fake-token-73cc889f");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Authorization: Bearer\tsecret-B-2222", "Authorization: Bearer\tREDACTED"},
      {"Authorization: Bearer  secret-B-2222 next", "Authorization: Bearer  REDACTED next"},
      {"debug: Authorization: Bearer\nsecret-B-2222\nmore", "debug: Authorization: Bearer\nREDACTED\nmore"},
      {"debug: Authorization: Bearer\r\n  secret-B-2222", "debug: Authorization: Bearer\r\n  REDACTED"},
      {"unknown BEARER\tSRV-9f8e7d", "unknown BEARER\tREDACTED"},
      {"GET /cb?code=1&access_token=abc.def-1&x=2", "GET /cb?code=1&access_token=REDACTED&x=2"},
      {"grant_type=refresh_token&refresh_token=r-123", "grant_type=refresh_token&refresh_token=REDACTED"},
      {"id_token = eyJ.x.y rest", "id_token = REDACTED rest"},
      {"{\"refresh_token\" :\n  \"r-1\", \"id_token\":\"i-2\", \"x\": 1}",
       "{\"refresh_token\" :\n  \"REDACTED\", \"id_token\":\"REDACTED\", \"x\": 1}"},
      {"body \"{\\\"access_token\\\": \\\"abc\\\"}\"", "body \"{\\\"access_token\\\": \\\"REDACTED\\\"}\""},
      {"could not reach https://alice:pw@brevora.example/api", "could not reach https://REDACTED@brevora.example/api"},
      {"token fake-token-7\n3cc889f done", "token REDACTED\nREDACTED done"},
      {"fake-token-73cc\r\n  889f", "REDACTED\r\n  REDACTED"},
      // Left as they are: no value follows, or the word only looks like a key.
      {"the grant_type=refresh_token flow", "the grant_type=refresh_token flow"},
      {"no token after Bearer", "no token after Bearer"},
      {"valid_token=1 https://brevora.example/a@b", "valid_token=1 https://brevora.example/a@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

// A stream read line by line: what the line before ended in is carried into the next one.
TEST(Redact, ALineRedactorCarriesASecretIntoTheNextLine) {
  remember_handed_token("fake-token-73cc889f");
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {{"debug: Authorization: Bearer", "secret-B-2222 and more"}, {"debug: Authorization: Bearer", "REDACTED and more"}},
      {{"unknown Bearer\t", "\tSRV-1234"}, {"unknown Bearer\t", "\tREDACTED"}},
      {{"token fake-token-7", "3cc889f done"}, {"token REDACTED", "REDACTED done"}},
      {{"token fake-token-73cc889", "f"}, {"token REDACTED", "REDACTED"}},
      {{"{\"access_token\":", "  \"abc\"}"}, {"{\"access_token\":", "  \"REDACTED\"}"}},
      {{"GET /x?access_token=", "abc"}, {"GET /x?access_token=", "REDACTED"}},
      // A start of 4 characters is hidden at once; a shorter one cannot be told from a word and
      // stays, while the rest of the token does not.
      {{"this is fake", "-token-73cc889f"}, {"this is REDACTED", "REDACTED"}},
      {{"this is fak", "e-token-73cc889f"}, {"this is fak", "REDACTED"}},
      {{"this is fak", "news"}, {"this is fak", "news"}},
      // A token over any number of lines, each piece hidden as its line is written.
      {{"debug: the token is fake-tok", "en-73c", "c889f end"}, {"debug: the token is REDACTED", "REDACTED", "REDACTED end"}},
      {{"Bearer", "[2026-01-01T00:00:00+00:00] next"}, {"Bearer", "[2026-01-01T00:00:00+00:00] next"}},
  };
  for (const auto& c : cases) {
    LineRedactor redactor;
    std::vector<std::string> out;
    for (const auto& line : c.in) out.push_back(redactor.Next(line));
    EXPECT_EQ(out, c.out) << c.in.front() << " / " << c.in.back();
  }
  LineRedactor restarted;
  restarted.Next("Authorization: Bearer");
  restarted.Reset();
  EXPECT_EQ(restarted.Next("word"), "word") << "a reader that started over carries nothing";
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

  // A token that holds what reads as an escape is hidden as written.
  SecretPin escaped("raw%41to\\/ken");
  EXPECT_EQ(redact_secrets("t raw%41to\\/ken end"), "t REDACTED end");

  // A token containing another is hidden whole.
  SecretPin short_one("abcd1234");
  SecretPin long_one("abcd1234-and-more");
  EXPECT_EQ(redact_secrets("t=abcd1234-and-more"), "t=REDACTED");
}

}  // namespace
}  // namespace brevora
