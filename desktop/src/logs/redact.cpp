#include "logs/redact.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

namespace brevora {
namespace {

constexpr const char* kRedacted = "REDACTED";

std::mutex g_mutex;
std::set<std::string, std::greater<>> g_tokens;  // longest-first order is not needed; any order works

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

void remember_handed_token(const std::string& token) {
  if (token.size() < 4) return;  // too short to hide without mangling ordinary words
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tokens.insert(token);
}

std::string redact_secrets(const std::string& text) {
  std::string out = text;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& token : g_tokens) {
      size_t at = 0;
      while ((at = out.find(token, at)) != std::string::npos) {
        out.replace(at, token.size(), kRedacted);
        at += std::string(kRedacted).size();
      }
    }
  }
  redact_bearer(out);
  redact_access_token_values(out);
  return out;
}

}  // namespace brevora
