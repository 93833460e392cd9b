#include "logs/redact.h"

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace brevora {
namespace {

constexpr const char* kRedacted = "REDACTED";

constexpr size_t kShortestHidden = 4;  // shorter texts cannot be hidden without mangling ordinary words

// Lines are redacted on detached reader threads too, which may still write while the process ends,
// after static objects have been destroyed: these are therefore never destroyed.
std::mutex& g_mutex = *new std::mutex;
std::map<std::string, size_t>& g_pinned = *new std::map<std::string, size_t>;  // token -> number of pins
std::deque<std::string>& g_superseded = *new std::deque<std::string>;          // oldest first
uint64_t g_changes = 0;  // raised under g_mutex whenever the tokens known change

// Under g_mutex.
void forget_superseded(const std::string& token) {
  ++g_changes;
  g_superseded.erase(std::remove(g_superseded.begin(), g_superseded.end(), token), g_superseded.end());
}

// Under g_mutex.
void add_superseded(const std::string& token) {
  ++g_changes;
  forget_superseded(token);
  g_superseded.push_back(token);
  while (g_superseded.size() > kSupersededTokensKept) g_superseded.pop_front();
}

// A secret's place in a text: [begin, end).
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// Enough of the line before to hold the first part of any token in use (signed tokens run to a few
// kilobytes) and a "Bearer" or a key waiting for its value.
constexpr size_t kCarriedBytes = 16384;

bool is_break(char c) { return c == '\n' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return is_blank(c) || is_break(c) || c == '\f' || c == '\v'; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool token_char(char c) {
  return is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool starts_with_ci(std::string_view text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

size_t skip_space(std::string_view text, size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// "Bearer" as a word, then white space of any kind and amount (a tab, several spaces, a line
// break), then the token.
void bearer_spans(std::string_view text, std::vector<Span>& out) {
  static constexpr std::string_view kWord = "bearer";
  for (size_t at = 0; at + kWord.size() <= text.size(); ++at) {
    if (lower(text[at]) != 'b' || !starts_with_ci(text, at, kWord)) continue;
    if (at > 0 && (is_alnum(text[at - 1]) || text[at - 1] == '_')) continue;
    size_t value = skip_space(text, at + kWord.size());
    if (value == at + kWord.size()) continue;
    size_t end = value;
    while (end < text.size() && token_char(text[end])) ++end;
    if (end > value) out.push_back({value, end});
    at = end > value ? end - 1 : at;
  }
}

// The value of a token key in the shapes it comes in: `access_token=v` (query strings, form bodies),
// `"access_token": "v"` with any spacing, and the same JSON escaped inside a JSON text.
void key_value_spans(std::string_view text, std::vector<Span>& out) {
  static constexpr std::string_view kKeys[] = {"access_token", "refresh_token", "id_token"};
  for (size_t at = 0; at < text.size(); ++at) {
    char first = lower(text[at]);
    if (first != 'a' && first != 'r' && first != 'i') continue;
    if (at > 0 && is_alnum(text[at - 1])) continue;
    size_t key_end = 0;
    for (auto key : kKeys) {
      if (starts_with_ci(text, at, key)) key_end = at + key.size();
    }
    if (key_end == 0) continue;
    size_t i = key_end;
    // The key's closing quote, plain or escaped.
    if (i + 1 < text.size() && text[i] == '\\' && text[i + 1] == '"') {
      i += 2;
    } else if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      ++i;
    }
    i = skip_space(text, i);
    if (i >= text.size() || (text[i] != '=' && text[i] != ':')) continue;
    i = skip_space(text, i + 1);
    if (i >= text.size()) continue;
    size_t value = i, end = i;
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      value = i + 2;
      end = text.find("\\\"", value);
    } else if (text[i] == '"' || text[i] == '\'') {
      const char quote = text[i];
      value = end = i + 1;
      while (end < text.size() && text[end] != quote) end += text[end] == '\\' ? 2 : 1;
    } else {
      static constexpr std::string_view kValueEnds = "&#\"'<>,;}])";
      while (end < text.size() && !is_space(text[end]) && kValueEnds.find(text[end]) == std::string_view::npos) ++end;
    }
    end = std::min(end, text.size());
    if (end > value) out.push_back({value, end});
    at = std::max(at, end > 0 ? end - 1 : at);
  }
}

// The user part of a URL ("https://user:password@host/…" keeps "https://" and "@host/…").
void url_user_spans(std::string_view text, std::vector<Span>& out) {
  for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    if (at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1]))) continue;
    static constexpr std::string_view kAuthorityEnds = "/?#\"'<>\\";
    size_t begin = at + 3, end = begin;
    while (end < text.size() && !is_space(text[end]) && kAuthorityEnds.find(text[end]) == std::string_view::npos) ++end;
    size_t user_end = text.substr(begin, end - begin).rfind('@');
    if (user_end != std::string_view::npos && user_end > 0) out.push_back({begin, begin + user_end});
  }
}

// The text with its line breaks, and the blanks that indent the line after one, left out; `where`
// maps each kept character back to its place in the text.
struct Joined {
  std::string text;
  std::vector<size_t> where;
};

Joined join_lines(std::string_view text) {
  Joined joined;
  joined.text.reserve(text.size());
  joined.where.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (is_break(text[i])) {
      while (i < text.size() && is_break(text[i])) ++i;
      while (i < text.size() && is_blank(text[i])) ++i;
      continue;
    }
    joined.text += text[i];
    joined.where.push_back(i);
    ++i;
  }
  return joined;
}

void known_token_spans(std::string_view text, const std::vector<std::string>& tokens, std::vector<Span>& out) {
  auto find_all = [&](std::string_view haystack, const std::vector<size_t>* where) {
    for (const auto& token : tokens) {
      for (size_t at = haystack.find(token); at != std::string_view::npos; at = haystack.find(token, at + 1)) {
        if (where) {
          out.push_back({(*where)[at], (*where)[at + token.size() - 1] + 1});
        } else {
          out.push_back({at, at + token.size()});
        }
      }
    }
  };
  if (text.find_first_of("\r\n") == std::string_view::npos) return find_all(text, nullptr);
  Joined joined = join_lines(text);
  find_all(joined.text, &joined.where);
}

// Copies the tokens known unless `seen` says the copy in `tokens` is still current.
void refresh_known_tokens(std::vector<std::string>& tokens, std::optional<uint64_t>& seen) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (seen == g_changes) return;
  tokens.clear();
  tokens.reserve(g_pinned.size() + g_superseded.size());
  for (const auto& pinned : g_pinned) tokens.push_back(pinned.first);
  for (const auto& token : g_superseded) tokens.push_back(token);
  seen = g_changes;
}

std::vector<std::string> known_tokens() {
  std::vector<std::string> tokens;
  std::optional<uint64_t> none;
  refresh_known_tokens(tokens, none);
  return tokens;
}

std::vector<Span> secret_spans(std::string_view text, const std::vector<std::string>& tokens) {
  std::vector<Span> spans;
  known_token_spans(text, tokens, spans);
  bearer_spans(text, spans);
  key_value_spans(text, spans);
  url_user_spans(text, spans);
  return spans;
}

// Overlapping and touching spans become one.
std::vector<Span> merged(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> out;
  for (const auto& span : spans) {
    if (span.end <= span.begin) continue;
    if (!out.empty() && span.begin <= out.back().end) {
      out.back().end = std::max(out.back().end, span.end);
    } else {
      out.push_back(span);
    }
  }
  return out;
}

// Each span's characters become the marker; a line break inside a span, and the indentation after
// it, stay, so a text keeps its lines.
std::string hidden(std::string_view text, const std::vector<Span>& spans) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const auto& span : merged(spans)) {
    out.append(text.substr(at, span.begin - at));
    bool in_marker = false;
    for (size_t i = span.begin; i < span.end; ++i) {
      if (is_break(text[i]) || (is_blank(text[i]) && i > span.begin && (is_break(text[i - 1]) || !in_marker))) {
        out += text[i];
        in_marker = false;
        continue;
      }
      if (!in_marker) out += kRedacted;
      in_marker = true;
    }
    at = span.end;
  }
  out.append(text.substr(at));
  return out;
}

// The start of a known token that a line ends with, cut off by the line's end: at least
// kShortestCutTokenStart characters of it, beginning where a word may begin.
std::optional<Span> cut_token_start(std::string_view line, const std::vector<std::string>& tokens) {
  std::optional<Span> longest;
  for (const auto& token : tokens) {
    if (token.size() <= kShortestCutTokenStart) continue;
    size_t longest_part = std::min(token.size() - 1, line.size());
    for (size_t part = longest_part; part >= kShortestCutTokenStart; --part) {
      size_t begin = line.size() - part;
      if (begin > 0 && token_char(line[begin - 1])) continue;
      if (line.compare(begin, part, token, 0, part) != 0) continue;
      if (!longest || begin < longest->begin) longest = Span{begin, line.size()};
      break;
    }
  }
  return longest;
}

}  // namespace

SecretPin::SecretPin(std::string token) : token_(std::move(token)) {
  if (token_.size() < kShortestHidden) {
    token_.clear();
    return;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  forget_superseded(token_);
  ++g_pinned[token_];
}

SecretPin::~SecretPin() { release(); }

SecretPin::SecretPin(SecretPin&& other) noexcept : token_(std::move(other.token_)) { other.token_.clear(); }

SecretPin& SecretPin::operator=(SecretPin&& other) noexcept {
  if (this != &other) {
    release();
    token_ = std::move(other.token_);
    other.token_.clear();
  }
  return *this;
}

void SecretPin::release() {
  if (token_.empty()) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_pinned.find(token_);
  if (it != g_pinned.end() && --it->second == 0) {
    g_pinned.erase(it);
    add_superseded(token_);
  }
  token_.clear();
}

void remember_handed_token(const std::string& token) {
  if (token.size() < kShortestHidden) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_pinned.count(token)) return;
  add_superseded(token);
}

std::string redact_secrets(const std::string& text) { return hidden(text, secret_spans(text, known_tokens())); }

std::string LineRedactor::Next(std::string_view line) {
  refresh_known_tokens(tokens_, tokens_seen_);
  const std::vector<std::string>& tokens = tokens_;
  // The line is read together with the end of the one before, so that a secret begun there is
  // found; of what is found, only the part in this line is hidden here.
  std::string joined = carried_;
  const size_t line_start = carried_.empty() ? 0 : joined.size() + 1;
  if (!carried_.empty()) joined += '\n';
  joined.append(line);
  std::vector<Span> spans;
  for (const auto& span : secret_spans(joined, tokens)) {
    if (span.end <= line_start) continue;
    spans.push_back({std::max(span.begin, line_start) - line_start, span.end - line_start});
  }
  if (auto cut = cut_token_start(line, tokens)) spans.push_back(*cut);
  carried_.assign(line.substr(line.size() > kCarriedBytes ? line.size() - kCarriedBytes : 0));
  return hidden(line, spans);
}

}  // namespace brevora
