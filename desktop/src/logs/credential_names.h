#pragma once
// The names whose values are credentials, matched as whole names whatever their spelling: case,
// `-` or `_` between the words, and camelCase all fold to one form (`X-Api-Key`, `x_api_key` and
// `xApiKey` are one name). A name that merely contains such a word (`token_type`, `max_tokens`,
// `secret_name`) is not one of them.
#include <string>
#include <string_view>

namespace brevora {

enum class CredentialName {
  none,
  bearer,         // the word "Bearer": a token follows
  authorization,  // a scheme may come first ("Basic", "Token", …), the credential after it
  cookie,         // the value runs to the end of the line ("a=1; b=2")
  key,            // a credential in any key form, also followed by just a space when written as an identifier
  bare_token,     // "token": a credential only where it is plainly a key (`token=`, `"token":`)
};

//! The words of a name, lower case, joined by "_": "accessToken", "Access-Token" -> "access_token".
std::string fold_name(std::string_view name);
CredentialName credential_name(std::string_view name);

}  // namespace brevora
