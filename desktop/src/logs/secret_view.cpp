#include "logs/secret_view.h"

#include <limits>

namespace brevora {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex_at(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    if (hex_value(text[at + i]) < 0) return false;
  }
  return true;
}

unsigned hex_number(std::string_view text, size_t at, size_t count) {
  unsigned value = 0;
  for (size_t i = 0; i < count; ++i) value = value * 16 + static_cast<unsigned>(hex_value(text[at + i]));
  return value;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One decoding pass: `in` with the places its bytes came from, to `out` with theirs.
struct Pass {
  std::string out;
  std::vector<uint32_t> from;
  void emit(char c, uint32_t where) {
    out += c;
    from.push_back(where);
  }
  void emit_text(const std::string& bytes, uint32_t first, uint32_t rest) {
    for (size_t i = 0; i < bytes.size(); ++i) emit(bytes[i], i == 0 ? first : rest);
  }
};

// `\/` and `\uXXXX`, behind any number of backslashes (a JSON text inside a JSON string escapes its
// escapes). Quotes and backslashes stay escaped: they are what tells where a quoted value ends.
bool json_pass(std::string_view in, const std::vector<uint32_t>& from, Pass& pass) {
  if (in.find('\\') == std::string_view::npos) return false;
  bool changed = false;
  for (size_t i = 0; i < in.size();) {
    if (in[i] != '\\') {
      pass.emit(in[i], from[i]);
      ++i;
      continue;
    }
    size_t run = 0;
    while (i + run < in.size() && in[i + run] == '\\') ++run;
    size_t next = i + run;
    if (next < in.size() && in[next] == '/') {
      pass.emit('/', from[i]);
      i = next + 1;
      changed = true;
      continue;
    }
    if (next < in.size() && in[next] == 'u' && hex_at(in, next + 1, 4)) {
      char32_t c = hex_number(in, next + 1, 4);
      size_t end = next + 5;
      if (c >= 0xD800 && c <= 0xDBFF && end + 1 < in.size() && in[end] == '\\') {
        size_t low_run = 0;
        while (end + low_run < in.size() && in[end + low_run] == '\\') ++low_run;
        size_t low = end + low_run;
        if (low < in.size() && in[low] == 'u' && hex_at(in, low + 1, 4)) {
          char32_t second = hex_number(in, low + 1, 4);
          if (second >= 0xDC00 && second <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (second - 0xDC00);
            end = low + 5;
          }
        }
      }
      // Controls, quotes and backslashes stay as written; so does half a surrogate pair.
      if (c >= 0x20 && c != '"' && c != '\'' && c != '\\' && (c < 0xD800 || c > 0xDFFF)) {
        std::string bytes;
        append_utf8(bytes, c);
        pass.emit_text(bytes, from[i], end < in.size() ? from[end] : from[end - 1] + 1);
        i = end;
        changed = true;
        continue;
      }
    }
    for (size_t k = 0; k < run; ++k) pass.emit('\\', from[i + k]);
    i = next;
  }
  return changed;
}

bool percent_pass(std::string_view in, const std::vector<uint32_t>& from, Pass& pass) {
  if (in.find('%') == std::string_view::npos) return false;
  bool changed = false;
  for (size_t i = 0; i < in.size();) {
    if (in[i] == '%' && hex_at(in, i + 1, 2)) {
      pass.emit(static_cast<char>(hex_number(in, i + 1, 2)), from[i]);
      i += 3;
      changed = true;
      continue;
    }
    pass.emit(in[i], from[i]);
    ++i;
  }
  return changed;
}

}  // namespace

SecretView::SecretView(std::string_view line) : line_(line) {
  // Escapes are rare in log lines: a line without any is its own view, at no cost.
  if (line.find_first_of("\\%") == std::string_view::npos) return;
  if (line.size() >= std::numeric_limits<uint32_t>::max()) return;
  std::string current(line);
  std::vector<uint32_t> from(line.size());
  for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<uint32_t>(i);
  // JSON inside a URL and a URL inside JSON: each order, and %-encoding up to two levels deep.
  using PassFn = bool (*)(std::string_view, const std::vector<uint32_t>&, Pass&);
  const PassFn passes[] = {json_pass, percent_pass, percent_pass, json_pass};
  for (PassFn pass_fn : passes) {
    Pass pass;
    pass.out.reserve(current.size());
    pass.from.reserve(current.size());
    if (!pass_fn(current, from, pass)) continue;
    current = std::move(pass.out);
    from = std::move(pass.from);
    decoded_ = true;
  }
  if (!decoded_) return;
  text_ = std::move(current);
  from_ = std::move(from);
}

size_t SecretView::from(size_t at) const {
  if (!decoded_) return at;
  return at < from_.size() ? from_[at] : line_.size();
}

TextSpan SecretView::in_line(TextSpan span) const {
  if (span.end <= span.begin) return {from(span.begin), from(span.begin)};
  return {from(span.begin), from(span.end)};
}

size_t SecretView::end_before_cut_escape() const {
  std::string_view view = text();
  // `%` or `%h`, and `\`, `\u`, `\uh`, `\uhh` or `\uhhh`, at the very end; what an escape of one
  // encoding cut short leaves of another's (`\%2` from `%5C%2F`) is cut short too.
  for (size_t end = view.size();;) {
    size_t before = end;
    for (size_t back = 1; back <= 2 && back <= end && before == end; ++back) {
      size_t at = end - back;
      if (view[at] == '%' && hex_at(view.substr(0, end), at + 1, back - 1)) before = at;
    }
    for (size_t back = 1; back <= 5 && back <= end && before == end; ++back) {
      size_t at = end - back;
      if (view[at] != '\\') continue;
      if (back == 1 || (view[at + 1] == 'u' && hex_at(view.substr(0, end), at + 2, back - 2))) {
        while (at > 0 && view[at - 1] == '\\') --at;
        before = at;
      }
    }
    if (before == end) return end;
    end = before;
  }
}

}  // namespace brevora
