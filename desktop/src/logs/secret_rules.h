#pragma once
// Finds the credentials a line states by their form, whether or not this program knows them: the
// token after "Bearer", the credential after the scheme of an Authorization header, the value of a
// credential name (see credential_names.h) written as a header, a query or form field, a JSON or
// Python member, a keyword argument, and the user part of a URL. A value the line end separates
// from its name is awaited at the start of the next non-blank line.
#include <string_view>
#include <vector>

#include "logs/secret_view.h"

namespace brevora {

enum class AwaitedValue { none, token, key, cookie, authorization };

struct CredentialFindings {
  std::vector<TextSpan> spans;
  AwaitedValue awaited = AwaitedValue::none;  // for the next line
};

//! The credentials in one line (a SecretView's text), given what the lines before left awaited.
CredentialFindings find_credentials(std::string_view line, AwaitedValue awaited);

//! Length of the white space character at `at` (ASCII or a Unicode space in UTF-8), or 0.
size_t space_at(std::string_view text, size_t at);

}  // namespace brevora
