#pragma once
// Lines that hold secrets, generated from the forms a tool, a server or an app may write them in:
// a known token in each encoding at each place of a line, each credential name in each spelling,
// form and quoting, and "Bearer" after each kind of separator. The redaction tests run them through
// each road a line takes (app.log, the Logs view, a failure shown on the page).
#include <string>
#include <vector>

namespace brevora::testing {

struct SecretLine {
  std::string what;     // how the line was made, for failure messages
  std::string line;
  std::string secret;   // must not be seen
  std::string kept;     // must still be seen (the name, the scheme); may be empty
};

// A token in each encoding a line can carry it: {name, encoded}; each encoding is made of units,
// one per character of the token, so that pieces can be cut between characters.
struct TokenEncoding {
  std::string name;
  std::vector<std::string> units;
  std::string text() const;
};
std::vector<TokenEncoding> token_encodings(const std::string& token);

// The encoded token at the start, in the middle and at the end of a line, in quotes and in a query.
// `expected` holds the line as it must read with the token hidden.
struct ExpectedLine {
  std::string what;
  std::string line;
  std::string expected;
};
std::vector<ExpectedLine> known_token_lines(const std::string& token);

// The encoded token cut into 2 to 4 lines (the first holding at least 4 of its characters), with
// the lines as they must read.
struct ExpectedLines {
  std::string what;
  std::vector<std::string> lines;
  std::vector<std::string> expected;
};
std::vector<ExpectedLines> split_token_lines(const std::string& token);

std::vector<SecretLine> credential_lines();
std::vector<SecretLine> bearer_lines();
// Lines that name no credential and must stay as they are.
std::vector<std::string> readable_lines();

}  // namespace brevora::testing
