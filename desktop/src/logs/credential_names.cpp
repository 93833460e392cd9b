/*
 * Classifies a name as a kind of credential by folding its spelling to lower-case words joined by
 * "_" and looking for an exact match in a fixed table. The functions share no mutable state.
 */
#include "logs/credential_names.h"

#include <cctype>

namespace brevora {
namespace {

// Plain ASCII ranges, so the result does not depend on the locale and bytes of multi-byte
// characters are not capitals.
bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

// "OAuth2Token" becomes "o_auth2_token": "A" follows a capital and precedes a small letter, and
// "T" follows a digit.
std::string fold_name(std::string_view name) {
  std::string folded;
  folded.reserve(name.size() + 4);
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '-' || c == '_') {
      // Leading separators vanish and runs collapse, so "--access__token" gives "access_token".
      if (!folded.empty() && folded.back() != '_') folded += '_';
      continue;
    }
    // A capital starts a word after a small letter or digit ("accessToken"), and so does the last
    // capital of a run that a small letter follows ("APIKey").
    bool starts_word = upper(c) && i > 0 &&
                       (lower_or_digit(name[i - 1]) || (upper(name[i - 1]) && i + 1 < name.size() &&
                                                        name[i + 1] >= 'a' && name[i + 1] <= 'z'));
    if (starts_word && !folded.empty() && folded.back() != '_') folded += '_';
    // The cast matters because `tolower` is undefined for negative `char` values.
    folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (!folded.empty() && folded.back() == '_') folded.pop_back();
  return folded;
}

CredentialName credential_name(std::string_view name) {
  // Measured on the raw name, before any folding work.
  if (name.size() > 64) return CredentialName::none;
  const std::string folded = fold_name(name);
  struct Known {
    std::string_view folded;
    CredentialName kind;
  };
  // Entries must be in folded form or they can never match. "APIKEY" has no word boundary and
  // folds to "apikey", hence the joined spellings beside "api_key".
  static constexpr Known kKnown[] = {
      {"bearer", CredentialName::bearer},
      {"authorization", CredentialName::authorization},
      {"proxy_authorization", CredentialName::authorization},
      {"cookie", CredentialName::cookie},
      {"set_cookie", CredentialName::cookie},
      {"password", CredentialName::key},
      {"passwd", CredentialName::key},
      {"secret", CredentialName::key},
      {"client_secret", CredentialName::key},
      {"api_key", CredentialName::key},
      {"apikey", CredentialName::key},
      {"x_api_key", CredentialName::key},
      {"x_apikey", CredentialName::key},
      {"access_token", CredentialName::key},
      {"refresh_token", CredentialName::key},
      {"id_token", CredentialName::key},
      {"token", CredentialName::bare_token},
  };
  for (const auto& known : kKnown) {
    if (folded == known.folded) return known.kind;
  }
  return CredentialName::none;
}

}  // namespace brevora
