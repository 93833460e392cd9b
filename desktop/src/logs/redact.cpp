#include "logs/redact.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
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

// Under g_mutex.
void forget_superseded(const std::string& token) {
  g_superseded.erase(std::remove(g_superseded.begin(), g_superseded.end(), token), g_superseded.end());
}

// Under g_mutex.
void add_superseded(const std::string& token) {
  forget_superseded(token);
  g_superseded.push_back(token);
  while (g_superseded.size() > kSupersededTokensKept) g_superseded.pop_front();
}

void replace_all(std::string& out, const std::string& token) {
  size_t at = 0;
  while ((at = out.find(token, at)) != std::string::npos) {
    out.replace(at, token.size(), kRedacted);
    at += std::string(kRedacted).size();
  }
}

bool token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~' || c == '+' ||
         c == '/' || c == '=';
}

void redact_bearer(std::string& text) {
  static const std::string bearer = "bearer ";
  size_t at = 0;
  for (;;) {
    auto it = std::search(text.begin() + static_cast<long>(at), text.end(), bearer.begin(), bearer.end(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    if (it == text.end()) return;
    size_t value = static_cast<size_t>(it - text.begin()) + bearer.size();
    size_t end = value;
    while (end < text.size() && token_char(text[end])) ++end;
    if (end > value) text.replace(value, end - value, kRedacted);
    at = value + (end > value ? std::string(kRedacted).size() : 0);
  }
}

void redact_access_token_values(std::string& text) {
  static const std::string key = "\"access_token\"";
  size_t at = 0;
  while ((at = text.find(key, at)) != std::string::npos) {
    size_t i = at + key.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] != ':') {
      at = i;
      continue;
    }
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] != '"') {
      at = i;
      continue;
    }
    size_t value = i + 1;
    size_t end = value;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    end = std::min(end, text.size());
    text.replace(value, end - value, kRedacted);
    at = value + std::string(kRedacted).size();
  }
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
  std::string out = text;
  {
    std::vector<const std::string*> tokens;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& pinned : g_pinned) tokens.push_back(&pinned.first);
    for (const auto& token : g_superseded) tokens.push_back(&token);
    // Longest first: a token that contains another must not be left half hidden.
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    for (const auto* token : tokens) replace_all(out, *token);
  }
  redact_bearer(out);
  redact_access_token_values(out);
  return out;
}

}  // namespace brevora
