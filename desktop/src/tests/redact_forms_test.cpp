// Generated tables of secrets through the redaction, line by line and as whole texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logs/credential_names.h"
#include "logs/redact.h"
#include "tests/secret_forms.h"

namespace brevora::testing {
namespace {

// Known tokens with the characters the encoders change ("/", "+", "=").
const char* const kTokens[] = {"tok/KNOWN-0123456789abcdef", "Zq+8/vw=KNOWN2-55aa"};

std::string lines_joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

TEST(RedactForms, AKnownTokenIsHiddenInEveryEncodingAndPlace) {
  for (const char* token : kTokens) {
    remember_handed_token(token);
    for (const auto& c : known_token_lines(token)) {
      EXPECT_EQ(redact_secrets(c.line), c.expected) << c.what << ": " << c.line;
      LineRedactor redactor;
      EXPECT_EQ(redactor.Next(c.line), c.expected) << c.what << ": " << c.line;
    }
  }
}

TEST(RedactForms, AKnownTokenCutOverLinesIsHiddenInEachPiece) {
  for (const char* token : kTokens) {
    remember_handed_token(token);
    for (const auto& c : split_token_lines(token)) {
      LineRedactor redactor;
      std::vector<std::string> out;
      for (const auto& line : c.lines) out.push_back(redactor.Next(line));
      EXPECT_EQ(out, c.expected) << c.what << ": " << lines_joined(c.lines);
      EXPECT_EQ(redact_secrets(lines_joined(c.lines)), lines_joined(c.expected)) << c.what;
      // With blank lines between the pieces, and with Windows line ends.
      std::vector<std::string> spaced, spaced_expected;
      for (size_t i = 0; i < c.lines.size(); ++i) {
        if (i) spaced.push_back(""), spaced_expected.push_back("");
        spaced.push_back(c.lines[i] + "\r");
        spaced_expected.push_back(c.expected[i] + "\r");
      }
      EXPECT_EQ(redact_secrets(lines_joined(spaced)), lines_joined(spaced_expected)) << c.what;
    }
  }
}

// However a read limit cuts a line inside a known token (also inside one of its escapes), the start
// it leaves is hidden once it holds 4 of the token's characters.
TEST(RedactForms, AKnownTokenCutByALimitIsHidden) {
  const std::string lead(4096, 'x');
  for (const char* token : kTokens) {
    remember_handed_token(token);
    for (const auto& encoding : token_encodings(token)) {
      const std::string text = encoding.text();
      size_t shortest = 0;
      for (size_t u = 0; u < kShortestCutTokenStart; ++u) shortest += encoding.units[u].size();
      for (size_t cut = shortest; cut < text.size(); ++cut) {
        std::string line = lead + " " + text.substr(0, cut);
        std::string out = redact_secrets(line);
        EXPECT_EQ(out.substr(std::min(out.size(), lead.size())), " REDACTED") << encoding.name << " cut at " << cut;
      }
    }
  }
}

TEST(RedactForms, CredentialsAreHiddenInEveryFormTheirNamesStay) {
  auto lines = credential_lines();
  auto bearers = bearer_lines();
  lines.insert(lines.end(), bearers.begin(), bearers.end());
  for (const auto& c : lines) {
    std::string out = redact_secrets(c.line);
    EXPECT_EQ(out.find(c.secret), std::string::npos) << c.what << ": " << c.line << " -> " << out;
    EXPECT_NE(out.find(c.kept), std::string::npos) << c.what << ": " << c.line << " -> " << out;
    LineRedactor redactor;
    EXPECT_EQ(redactor.Next(c.line), out) << c.what;
  }
}

TEST(RedactForms, LinesNamingNoCredentialStayAsTheyAre) {
  for (const auto& line : readable_lines()) {
    EXPECT_EQ(redact_secrets(line), line);
    LineRedactor redactor;
    EXPECT_EQ(redactor.Next(line), line);
  }
}

// A name or a scheme that ends a line has its value at the start of the next line that is not
// blank; the next log entry's stamp is no value.
TEST(RedactForms, AValueTheLineEndSeparatesIsHiddenAfterBlankLines) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {{"Authorization: Bearer", "", "SEC13llll"}, {"Authorization: Bearer", "", "REDACTED"}},
      {{"debug: Bearer\u00a0", "  ", "\t\"SEC13llll\" sent"}, {"debug: Bearer\u00a0", "  ", "\t\"REDACTED\" sent"}},
      {{"Authorization:", "Basic dXNlcjpTRUMwM3Bhc3M="}, {"Authorization:", "Basic REDACTED"}},
      {{"{\"password\":", "", "  \"SEC34afaf\"}"}, {"{\"password\":", "", "  \"REDACTED\"}"}},
      {{"Set-Cookie:", "session=SEC5; Path=/"}, {"Set-Cookie:", "REDACTED"}},
      {{"Bearer", "", "[2026-01-01T00:00:00+00:00] next"}, {"Bearer", "", "[2026-01-01T00:00:00+00:00] next"}},
  };
  for (const auto& c : cases) {
    LineRedactor redactor;
    std::vector<std::string> out;
    for (const auto& line : c.in) out.push_back(redactor.Next(line));
    EXPECT_EQ(out, c.out) << lines_joined(c.in);
    EXPECT_EQ(redact_secrets(lines_joined(c.in)), lines_joined(c.out));
  }
}

TEST(CredentialNames, SpellingsFoldToOneName) {
  struct Case {
    const char* name;
    const char* folded;
    CredentialName kind;
  };
  const Case cases[] = {
      {"accessToken", "access_token", CredentialName::key},
      {"Access-Token", "access_token", CredentialName::key},
      {"X-API-KEY", "x_api_key", CredentialName::key},
      {"APIKey", "api_key", CredentialName::key},
      {"--password", "password", CredentialName::key},
      {"Proxy-Authorization", "proxy_authorization", CredentialName::authorization},
      {"setCookie", "set_cookie", CredentialName::cookie},
      {"TOKEN", "token", CredentialName::bare_token},
      {"BEARER", "bearer", CredentialName::bearer},
      {"token_type", "token_type", CredentialName::none},
      {"maxTokens", "max_tokens", CredentialName::none},
      {"secret_name", "secret_name", CredentialName::none},
      {"passwords", "passwords", CredentialName::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fold_name(c.name), c.folded) << c.name;
    EXPECT_EQ(credential_name(c.name), c.kind) << c.name;
  }
}

}  // namespace
}  // namespace brevora::testing

namespace brevora::testing {
namespace {

// A seeded walk over lines made of the pieces secrets and their forms are made of. Whatever a line
// holds, the redaction neither fails nor lets the known token through, and a stream read line by
// line is hidden exactly as the same text read whole.
TEST(RedactForms, ASeededWalkOfMixedLinesKeepsItsPromises) {
  const std::string token = kTokens[0];
  remember_handed_token(token);
  std::vector<std::string> pieces = {"password", "Token", "Bearer", "Authorization", "accessToken", "=", ":", "%3D",
                                     "%25", "%2", "\\", "\\\\", "\"", "'", "\\\"", " ", "\t", "\u00a0", "\u3000",
                                     "&", ",", "{", "}", "(", "x", "SEC9", "\xff", "\xe2\x80", "https://", "@", "/"};
  for (const auto& encoding : token_encodings(token)) pieces.push_back(encoding.text());
  uint64_t seed = 47;
  auto next = [&seed](size_t bound) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>((seed >> 33) % bound);
  };
  for (int text_number = 0; text_number < 400; ++text_number) {
    std::vector<std::string> lines(1 + next(4));
    for (auto& line : lines) {
      for (size_t k = next(12); k > 0; --k) line += pieces[next(pieces.size())];
    }
    std::string text = lines_joined(lines);
    std::string whole = redact_secrets(text);
    EXPECT_EQ(whole.find("KNOWN"), std::string::npos) << text;
    LineRedactor redactor;
    std::vector<std::string> one_by_one;
    for (const auto& line : lines) one_by_one.push_back(redactor.Next(line));
    EXPECT_EQ(lines_joined(one_by_one), whole) << text;
  }
  // Lines a hostile peer may write, of a mebibyte each: read in one pass, not one per character.
  for (const std::string& unit : {std::string("password="), std::string("\\"), std::string("\"a\\\"b"),
                                  std::string("%25"), std::string("Bearer "), std::string("tok/"), std::string("a")}) {
    std::string line;
    while (line.size() < (1u << 20)) line += unit;
    EXPECT_FALSE(redact_secrets(line).empty());
  }
}

}  // namespace
}  // namespace brevora::testing
