#pragma once
// Keeps secrets out of what the tool writes to its error output before it reaches app.log or the
// window: bearer tokens, JSON "access_token" values and every token text this program handed out.
#include <string>

namespace brevora {

// Remembers a token text handed to a child, so that the text itself is hidden wherever it shows up.
void remember_handed_token(const std::string& token);
std::string redact_secrets(const std::string& text);

}  // namespace brevora
