#include "logs/secret_rules.h"

#include <cctype>

#include "logs/credential_names.h"

namespace brevora {
namespace {

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool name_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }
bool control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }
// A character a token can begin with; a value awaited from the line before must begin with one,
// so that the next log entry's "[stamp]" is not taken for it.
bool token_start(char c) { return is_alnum(c) || std::string_view("-._~+/").find(c) != std::string_view::npos; }

size_t backslash_run(std::string_view v, size_t at) {
  size_t run = 0;
  while (at + run < v.size() && v[at + run] == '\\') ++run;
  return run;
}

// A quote, plain or escaped once or more (`"`, `'`, `\"`, `\\\"`): its length, or 0.
size_t quote_at(std::string_view v, size_t at) {
  if (at >= v.size()) return 0;
  if (v[at] == '"' || v[at] == '\'') return 1;
  if (v[at] != '\\') return 0;
  size_t run = backslash_run(v, at);
  if (at + run < v.size() && (v[at + run] == '"' || v[at + run] == '\'')) return run + 1;
  return 0;
}

size_t skip_spaces(std::string_view v, size_t at) {
  while (at < v.size()) {
    size_t n = space_at(v, at);
    if (n == 0) break;
    at += n;
  }
  return at;
}

size_t skip_blanks(std::string_view v, size_t at) {
  while (at < v.size() && (v[at] == ' ' || v[at] == '\t')) ++at;
  return at;
}

// A token runs to white space, a quote or the line end.
size_t token_end(std::string_view v, size_t at) {
  while (at < v.size() && !control(v[at]) && space_at(v, at) == 0) {
    if (v[at] == '"' || v[at] == '\'') break;
    if (v[at] == '\\') {
      size_t run = backslash_run(v, at);
      if (at + run < v.size() && (v[at + run] == '"' || v[at + run] == '\'')) break;
      at += run;
      continue;
    }
    ++at;
  }
  return at;
}

// An unquoted value of a field also ends where a query, a list or a call goes on.
size_t field_end(std::string_view v, size_t at) {
  size_t end = token_end(v, at);
  for (size_t i = at; i < end; ++i) {
    if (std::string_view("&#<>,;}])").find(v[i]) != std::string_view::npos) return i;
  }
  return end;
}

// Where the quoted text opened by a quote of `length` at `open` ends: the start of the same quote
// again (for an unescaped quote: after an even number of backslashes), or npos.
size_t quote_close(std::string_view v, size_t open, size_t length) {
  const char quote = v[open + length - 1];
  const size_t escapes = length - 1;
  for (size_t at = open + length; at < v.size(); ++at) {
    if (v[at] != quote) continue;
    size_t before = 0;
    while (before < at - (open + length) && v[at - before - 1] == '\\') ++before;
    if (escapes == 0 ? before % 2 == 0 : before == escapes) return at - escapes;
  }
  return std::string_view::npos;
}

bool has_other_than_small_letters(std::string_view v, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    if (v[i] < 'a' || v[i] > 'z') return true;
  }
  return false;
}

class Scanner {
 public:
  explicit Scanner(std::string_view v) : v_(v) {}

  CredentialFindings take() { return std::move(found_); }

  // After a scheme ("Bearer", "Basic", …): white space or quotes, then the token. A scheme that is
  // itself a field's value ("token_type=bearer max_tokens=5") is followed by the next field, not a token.
  size_t token_after_scheme(size_t pos, bool carried, bool field_value = false) {
    size_t at = pos;
    bool separated = false;
    for (;;) {
      size_t n = space_at(v_, at);
      if (n == 0) n = quote_at(v_, at);
      if (n == 0) break;
      at += n;
      separated = true;
    }
    if (at == v_.size()) {
      found_.awaited = AwaitedValue::token;
      return at;
    }
    if (!separated && !carried) return pos;
    if (!token_start(v_[at])) return at;
    if (field_value && space_at(v_, pos) && next_field_at(at)) return at;
    size_t end = token_end(v_, at);
    hide(at, end);
    return end;
  }

  // The value after a credential name and its ":" or "=" (or, for a name awaited, the line start).
  size_t value(CredentialName kind, size_t pos, bool carried, bool header) {
    size_t at = skip_spaces(v_, pos);
    if (at == v_.size()) {
      found_.awaited = kind == CredentialName::authorization ? AwaitedValue::authorization
                       : kind == CredentialName::cookie      ? AwaitedValue::cookie
                                                             : AwaitedValue::key;
      return at;
    }
    if (size_t quote = quote_at(v_, at)) {
      size_t begin = at + quote;
      size_t close = quote_close(v_, at, quote);
      size_t end = close == std::string_view::npos ? v_.size() : close;
      if (kind == CredentialName::authorization) begin = after_scheme_in(begin, end);
      hide(begin, end);
      return close == std::string_view::npos ? end : close + quote;
    }
    if (carried && !token_start(v_[at])) return at;
    if (v_[at] == '{' || v_[at] == '[') return at;  // an object or a list: its own members are looked at
    if (kind == CredentialName::authorization) {
      size_t word = at;
      while (word < v_.size() && (is_alpha(v_[word]) || v_[word] == '-')) ++word;
      bool scheme = word > at && (word == v_.size() || space_at(v_, word) || quote_at(v_, word));
      if (scheme) return token_after_scheme(word, false);
    }
    size_t end = header && kind == CredentialName::cookie ? v_.size() : field_end(v_, at);
    hide(at, end);
    return end;
  }

  // The name v[begin, end) is a credential name: its value in whichever form the line gives it.
  size_t after_name(CredentialName kind, size_t begin, size_t end) {
    if (kind == CredentialName::bearer) return token_after_scheme(end, false, begin > 0 && v_[begin - 1] == '=');
    if (size_t quote = quote_before(begin)) {
      if (same_quote_at(end, begin - quote, quote)) {
        size_t at = skip_blanks(v_, end + quote);
        if (at < v_.size() && (v_[at] == ':' || v_[at] == '=')) return value(kind, at + 1, false, false);
        // A pair in a tuple: ('Authorization', 'Basic …').
        if (at < v_.size() && v_[at] == ',') {
          size_t next = skip_blanks(v_, at + 1);
          if (quote_at(v_, next)) return value(kind, next, false, false);
        }
        return end + quote;
      }
    }
    size_t at = skip_blanks(v_, end);
    if (at < v_.size() && v_[at] == '=' && (at + 1 == v_.size() || v_[at + 1] != '=')) {
      return value(kind, at + 1, false, false);
    }
    if (kind == CredentialName::bare_token) return end;  // "took no token: …" is prose
    if (end < v_.size() && v_[end] == ':' && (end + 1 == v_.size() || (v_[end + 1] != ':' && v_[end + 1] != '/'))) {
      return value(kind, end + 1, false, true);
    }
    // "refresh_token SEC40aaaa": a name written as an identifier, then a value that is no word.
    if (kind == CredentialName::key && at > end && at < v_.size() &&
        fold_name(v_.substr(begin, end - begin)).find('_') != std::string::npos && token_start(v_[at])) {
      size_t value_end = field_end(v_, at);
      if (has_other_than_small_letters(v_, at, value_end)) {
        hide(at, value_end);
        return value_end;
      }
    }
    return end;
  }

  void awaited(AwaitedValue kind, size_t& at) {
    switch (kind) {
      case AwaitedValue::none:
        return;
      case AwaitedValue::token:
        at = token_after_scheme(0, true);
        return;
      case AwaitedValue::key:
        at = value(CredentialName::key, 0, true, false);
        return;
      case AwaitedValue::cookie:
        at = value(CredentialName::cookie, 0, true, true);
        return;
      case AwaitedValue::authorization:
        at = value(CredentialName::authorization, 0, true, true);
        return;
    }
  }

  // The user part of a URL ("https://user:password@host/…" keeps "https://" and "@host/…").
  void url_users() {
    for (size_t at = v_.find("://"); at != std::string_view::npos; at = v_.find("://", at + 3)) {
      if (at == 0 || !is_alpha(v_[at - 1])) continue;
      static constexpr std::string_view kAuthorityEnds = "/?#\"'<>\\";
      size_t begin = at + 3, end = begin;
      while (end < v_.size() && space_at(v_, end) == 0 && kAuthorityEnds.find(v_[end]) == std::string_view::npos) ++end;
      size_t user_end = v_.substr(begin, end - begin).rfind('@');
      if (user_end != std::string_view::npos && user_end > 0) hide(begin, begin + user_end);
      at = end > at + 3 ? end - 3 : at;
    }
  }

 private:
  void hide(size_t begin, size_t end) {
    if (end > begin) found_.spans.push_back({begin, end});
  }

  // "name=value" begins at `at`.
  bool next_field_at(size_t at) const {
    size_t end = at;
    while (end < v_.size() && name_char(v_[end])) ++end;
    return end > at && end + 1 < v_.size() && v_[end] == '=' && v_[end + 1] != '=';
  }

  // The quote just before a name: its length, or 0.
  size_t quote_before(size_t begin) const {
    if (begin == 0 || (v_[begin - 1] != '"' && v_[begin - 1] != '\'')) return 0;
    size_t run = 0;
    while (run + 1 < begin && v_[begin - 2 - run] == '\\') ++run;
    return run + 1;
  }

  bool same_quote_at(size_t at, size_t other, size_t length) const {
    return at + length <= v_.size() && v_.compare(at, length, v_.substr(other, length)) == 0;
  }

  // Inside a quoted Authorization value: "Basic abc" hides "abc", a value of one word hides it all.
  size_t after_scheme_in(size_t begin, size_t end) const {
    size_t word = begin;
    while (word < end && (is_alpha(v_[word]) || v_[word] == '-')) ++word;
    if (word == begin || word >= end || space_at(v_, word) == 0) return begin;
    size_t value = skip_spaces(v_, word);
    return value < end ? value : begin;
  }

  std::string_view v_;
  CredentialFindings found_;
};

}  // namespace

size_t space_at(std::string_view v, size_t at) {
  if (at >= v.size()) return 0;
  const auto c = static_cast<unsigned char>(v[at]);
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return 1;
  if (c < 0x80) return 0;
  auto byte = [&](size_t k) { return at + k < v.size() ? static_cast<unsigned char>(v[at + k]) : 0; };
  if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;             // U+0085, U+00A0
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;               // U+1680
  if (c == 0xE2 && byte(1) == 0x80) {
    unsigned b = byte(2);
    if ((b >= 0x80 && b <= 0x8B) || b == 0xA8 || b == 0xA9 || b == 0xAF) return 3;  // U+2000-200B, 2028, 2029, 202F
  }
  if (c == 0xE2 && byte(1) == 0x81 && (byte(2) == 0x9F || byte(2) == 0xA0)) return 3;  // U+205F, U+2060
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;               // U+3000
  if (c == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return 3;               // U+FEFF
  return 0;
}

CredentialFindings find_credentials(std::string_view v, AwaitedValue awaited) {
  Scanner scanner(v);
  size_t at = 0;
  scanner.awaited(awaited, at);
  while (at < v.size()) {
    if (!name_char(v[at]) || (at > 0 && name_char(v[at - 1]))) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < v.size() && name_char(v[end])) ++end;
    CredentialName kind = credential_name(v.substr(at, end - at));
    at = kind == CredentialName::none ? end : std::max(end, scanner.after_name(kind, at, end));
  }
  scanner.url_users();
  return scanner.take();
}

}  // namespace brevora
