#include "tests/secret_forms.h"

#include <cctype>
#include <cstdio>

namespace brevora::testing {
namespace {

std::string percent(const std::string& text, bool lower_hex = false) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
      continue;
    }
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, lower_hex ? "%%%02x" : "%%%02X", c);
    out += buffer;
  }
  return out;
}

std::string json_escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '/' ? std::string("\\/") : c == '"' ? std::string("\\\"") : std::string(1, c);
  return out;
}

std::string json_unicode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
      continue;
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
    out += buffer;
  }
  return out;
}

std::vector<std::string> words_of(const std::string& name) {
  std::vector<std::string> words(1);
  for (char c : name) {
    if (c == '_' || c == '-') {
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  return words;
}

std::string capitalised(std::string word) {
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

std::string upper(std::string word) {
  for (auto& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

std::string joined(const std::vector<std::string>& words, const std::string& between,
                   std::string (*first)(std::string), std::string (*rest)(std::string)) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += between;
    out += i == 0 ? first(words[i]) : rest(words[i]);
  }
  return out;
}

std::string same(std::string word) { return word; }

// Each way a program spells a name: snake, kebab, camelCase, Header-Case, UPPER_SNAKE.
std::vector<std::string> spellings(const std::string& name) {
  auto words = words_of(name);
  std::vector<std::string> out = {joined(words, "_", same, same), joined(words, "-", capitalised, capitalised),
                                  joined(words, "_", upper, upper)};
  if (words.size() > 1) {
    out.push_back(joined(words, "-", same, same));
    out.push_back(joined(words, "", same, capitalised));
  }
  return out;
}

}  // namespace

std::string TokenEncoding::text() const {
  std::string out;
  for (const auto& unit : units) out += unit;
  return out;
}

std::vector<TokenEncoding> token_encodings(const std::string& token) {
  struct Encoder {
    const char* name;
    std::string (*encode)(const std::string&);
  };
  const Encoder encoders[] = {
      {"plain", [](const std::string& c) { return c; }},
      {"json", json_escaped},
      {"json \\u", json_unicode},
      {"percent", [](const std::string& c) { return percent(c); }},
      {"percent lower hex", [](const std::string& c) { return percent(c, true); }},
      {"percent twice", [](const std::string& c) { return percent(percent(c)); }},
      {"json then percent", [](const std::string& c) { return percent(json_escaped(c)); }},
      {"percent then json", [](const std::string& c) { return json_escaped(percent(c)); }},
  };
  std::vector<TokenEncoding> out;
  for (const auto& encoder : encoders) {
    TokenEncoding encoding{encoder.name, {}};
    for (char c : token) encoding.units.push_back(encoder.encode(std::string(1, c)));
    out.push_back(encoding);
  }
  return out;
}

std::vector<ExpectedLine> known_token_lines(const std::string& token) {
  struct Place {
    const char* name;
    const char* before;
    const char* after;
  };
  const Place places[] = {
      {"start", "", " was sent"},
      {"middle", "debug: sent ", " to the server"},
      {"end", "debug: sent ", ""},
      {"double quotes", "{\"t\":\"", "\"}"},
      {"single quotes", "{'t': '", "'}"},
      {"query", "GET /x?v=", "&y=1"},
  };
  std::vector<ExpectedLine> out;
  for (const auto& encoding : token_encodings(token)) {
    for (const auto& place : places) {
      out.push_back({encoding.name + std::string(" at ") + place.name, place.before + encoding.text() + place.after,
                     place.before + std::string("REDACTED") + place.after});
    }
  }
  return out;
}

std::vector<ExpectedLines> split_token_lines(const std::string& token) {
  std::vector<ExpectedLines> out;
  for (const auto& encoding : token_encodings(token)) {
    const size_t units = encoding.units.size();
    for (size_t lines = 2; lines <= 4; ++lines) {
      // The first piece holds 4 characters, the ones after share the rest; and once with the first
      // piece as long as it can be.
      for (size_t first : {size_t{4}, units - (lines - 1)}) {
        std::vector<size_t> cuts = {0, first};
        for (size_t k = 1; k < lines - 1; ++k) cuts.push_back(first + (units - first) * k / (lines - 1));
        cuts.push_back(units);
        ExpectedLines split{encoding.name + " over " + std::to_string(lines) + " lines, first " + std::to_string(first),
                            {}, {}};
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
          std::string piece;
          for (size_t u = cuts[k]; u < cuts[k + 1]; ++u) piece += encoding.units[u];
          const bool first_line = k == 0, last_line = k + 2 == cuts.size();
          std::string before = first_line ? "debug: the token is " : "  ";
          std::string after = last_line ? " end" : "";
          split.lines.push_back(before + piece + after);
          split.expected.push_back(before + "REDACTED" + after);
        }
        out.push_back(split);
      }
    }
  }
  return out;
}

std::vector<SecretLine> credential_lines() {
  struct Name {
    const char* name;
    bool bare_token;
    bool scheme;  // a scheme comes before the credential
  };
  const Name names[] = {
      {"authorization", false, true}, {"proxy-authorization", false, true}, {"cookie", false, false},
      {"set-cookie", false, false},   {"password", false, false},           {"passwd", false, false},
      {"secret", false, false},       {"client_secret", false, false},      {"api_key", false, false},
      {"apikey", false, false},       {"x-api-key", false, false},          {"access_token", false, false},
      {"refresh_token", false, false}, {"id_token", false, false},          {"token", true, false},
  };
  struct Form {
    const char* name;
    const char* before;  // the name goes between before and middle, the value between middle and after
    const char* middle;
    const char* after;
    bool for_bare_token;
  };
  const Form forms[] = {
      {"header", "debug: ", ": ", "", false},
      {"query", "GET /cb?a=1&", "=", "&b=2", true},
      {"form body", "username=a&", "=", "", true},
      {"spaced field", "", " = ", " rest", true},
      {"JSON", "{\"", "\": \"", "\", \"n\": 1}", true},
      {"compact JSON", "{\"n\":1,\"", "\":\"", "\"}", true},
      {"JSON in a JSON string", "\"{\\\"", "\\\":\\\"", "\\\"}\"", true},
      {"Python repr", "{'", "': '", "'}", true},
      {"keyword argument", "Session(", "='", "')", true},
      {"a pair in a tuple", "[('", "', '", "')]", true},
      {"%3D", "next=%3Fa%3D1%26", "%3D", "%26b%3D2", true},
      {"%253D", "next=", "%253D", "%2526b", true},
  };
  std::vector<SecretLine> out;
  int serial = 0;
  for (const auto& name : names) {
    for (const auto& spelling : spellings(name.name)) {
      for (const auto& form : forms) {
        if (name.bare_token && !form.for_bare_token) continue;
        std::string secret = "SEC" + std::to_string(++serial) + "x9Q";
        std::string value = name.scheme ? "Basic " + secret : secret;
        out.push_back({spelling + " as " + form.name, form.before + spelling + form.middle + value + form.after, secret,
                       spelling});
      }
      // An identifier, a space, and a value that is no word: "refresh_token SEC40aaaa".
      if (std::string(name.name).find_first_of("_-") != std::string::npos && !name.scheme &&
          std::string(name.name).find("cookie") == std::string::npos) {
        std::string secret = "SEC" + std::to_string(++serial) + "aaaa";
        out.push_back({spelling + " then a space", "RuntimeError: bad " + spelling + " " + secret + " (retry)", secret,
                       spelling});
      }
    }
  }
  // A cookie header's value runs to the line end; an Authorization header's schemes.
  out.push_back({"cookie attributes", "Set-Cookie: session=SECck1; Path=/; HttpOnly", "SECck1", "Set-Cookie"});
  out.push_back({"cookie pairs", "Cookie: a=1; b=SECck2", "SECck2", "Cookie"});
  for (const char* scheme : {"Basic", "Token", "Digest", "ApiKey", "Bearer"}) {
    out.push_back({std::string(scheme) + " scheme", std::string("Authorization: ") + scheme + " SECsch" + scheme,
                   std::string("SECsch") + scheme, scheme});
  }
  out.push_back({"credentials without a scheme", "Authorization: SECnoscheme42", "SECnoscheme42", "Authorization"});
  return out;
}

std::vector<SecretLine> bearer_lines() {
  struct Separator {
    const char* name;
    const char* text;
  };
  const Separator separators[] = {
      {"a space", " "},         {"a tab", "\t"},           {"spaces", "   "},
      {"U+00A0", "\u00a0"},     {"U+2003", "\u2003"},      {"U+3000", "\u3000"},
      {"U+202F", "\u202f"},     {"%20", "%20"},            {"%2520", "%2520"},
      {"a quote", " \""},       {"a single quote", " '"},  {"an escaped quote", " \\\""},
      {"\\u00a0", "\\u00a0"},   {"a space and a quote", "\""},
  };
  const char* values[] = {"SEC22abc", "abcSEC22:u!uuu", "eyJ.SEC22-_~+/=", "SEC22\xc3\xa9t\xc3\xa9"};
  std::vector<SecretLine> out;
  for (const auto& separator : separators) {
    for (const char* value : values) {
      for (const char* word : {"Bearer", "bearer", "BEARER"}) {
        out.push_back({std::string(word) + " then " + separator.name,
                       std::string("debug: GET /x?auth=") + word + separator.text + value + "&more", value, word});
      }
    }
  }
  return out;
}

std::vector<std::string> readable_lines() {
  return {
      "brevora apps: the local server took no token: Broken pipe",
      "the token: was not asked for",
      "no basic profile",
      "{\"access\":\"x\",\"token_type\":\"Bearer\",\"expires_in\":3600}",
      "token_type=bearer&max_tokens=5&secret_name=db",
      "token_type=bearer max_tokens=5 secret_name=db",
      "{\"max_tokens\": 5, \"token_type\": \"bearer\", \"secret_name\": \"db\", \"password_hint\": \"cat\"}",
      "the grant_type=refresh_token flow",
      "schemes: Bearer, Basic",
      "a token, a password and a cookie were asked for",
      "Authorization failed",
      "the secret was not found",
      "[2026-01-01T00:00:00+00:00] nothing secret here",
      "https://brevora.example/a@b?x=1",
  };
}

}  // namespace brevora::testing
