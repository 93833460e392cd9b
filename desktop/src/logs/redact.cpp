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

#include "logs/secret_view.h"

namespace brevora {
namespace {

constexpr const char* kRedacted = "REDACTED";

constexpr size_t kShortestHidden = kShortestCutTokenStart;  // shorter texts cannot be hidden without mangling ordinary words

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

// Where a word may begin: a token's start glued to letters or token characters before it is no start.
bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("-_.~+/").find(c) != std::string_view::npos;
}

size_t skip_blanks(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// The longest start of `token` (shorter than the token) that the view ends in at `end`.
size_t token_start_at_end(std::string_view view, size_t end, const std::string& token) {
  if (token.size() < 2) return 0;
  for (size_t part = std::min(token.size() - 1, end); part >= 1; --part) {
    size_t begin = end - part;
    if (view[begin] != token[0]) continue;
    if (begin > 0 && word_char(view[begin - 1])) continue;
    if (view.compare(begin, part, token, 0, part) == 0) return part;
  }
  return 0;
}

// Each span's bytes become the marker; spans that overlap or touch become one.
std::string hidden(std::string_view line, std::vector<TextSpan> spans) {
  if (spans.empty()) return std::string(line);
  std::sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(line.size());
  size_t at = 0;
  bool open = false;  // the last marker ends at `at`
  for (const auto& span : spans) {
    size_t end = std::min(span.end, line.size());
    if (end <= span.begin || end <= at) continue;
    if (span.begin > at) {
      out.append(line.substr(at, span.begin - at));
      open = false;
    }
    if (!open) out += kRedacted;
    open = true;
    at = end;
  }
  out.append(line.substr(at));
  return out;
}

std::string redact_line(std::string_view line, const std::vector<std::string>& tokens, CarriedSecrets& carried) {
  SecretView view(line);
  const std::string_view text = view.text();
  const size_t cut_end = view.end_before_cut_escape();
  std::vector<TextSpan> spans;
  std::vector<CarriedSecrets::TokenStart> starts;

  // The rest of a token whose start the lines before ended in.
  const size_t first = skip_blanks(text, 0);
  for (auto& start : carried.token_starts) {
    std::string_view rest = std::string_view(start.token).substr(start.seen);
    if (first >= cut_end) {
      starts.push_back(std::move(start));  // a blank line: still to come
      continue;
    }
    if (text.compare(first, rest.size(), rest) == 0 && first + rest.size() <= text.size()) {
      spans.push_back({first, first + rest.size()});
      continue;
    }
    std::string_view piece = text.substr(first, cut_end - first);
    if (rest.compare(0, piece.size(), piece) == 0) {
      if (start.seen + piece.size() >= kShortestCutTokenStart) spans.push_back({first, text.size()});
      start.seen += piece.size();
      starts.push_back(std::move(start));
    }
  }

  for (const auto& token : tokens) {
    for (size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, at + 1)) {
      spans.push_back({at, at + token.size()});
    }
  }

  CredentialFindings found = find_credentials(text, carried.awaited);
  spans.insert(spans.end(), found.spans.begin(), found.spans.end());
  carried.awaited = found.awaited;

  // A token's start that the line ends in.
  for (const auto& token : tokens) {
    size_t seen = token_start_at_end(text, cut_end, token);
    if (seen == 0) continue;
    if (seen >= kShortestCutTokenStart) spans.push_back({cut_end - seen, text.size()});
    starts.push_back({token, seen});
  }
  carried.token_starts = std::move(starts);

  std::vector<TextSpan> in_line;
  in_line.reserve(spans.size());
  for (const auto& span : spans) in_line.push_back(view.in_line(span));
  // A token that itself holds what reads as an escape is found as it was written.
  if (text.data() != line.data()) {
    for (const auto& token : tokens) {
      for (size_t at = line.find(token); at != std::string_view::npos; at = line.find(token, at + 1)) {
        in_line.push_back({at, at + token.size()});
      }
    }
  }
  return hidden(line, std::move(in_line));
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

std::string redact_secrets(const std::string& text) {
  std::vector<std::string> tokens;
  std::optional<uint64_t> none;
  refresh_known_tokens(tokens, none);
  CarriedSecrets carried;
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    const bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.remove_suffix(1);
    out += redact_line(line, tokens, carried);
    if (crlf) out += '\r';
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string LineRedactor::Next(std::string_view line) {
  refresh_known_tokens(tokens_, tokens_seen_);
  return redact_line(line, tokens_, carried_);
}

}  // namespace brevora
