#pragma once
// What a line says once the escapes it may carry are undone: JSON's `\/` and `\uXXXX` (at any
// depth of nesting) and up to two levels of %-encoding. Secrets are looked for in this view, so a
// token is recognised however a line carries it; each character of the view remembers the bytes of
// the line it came from, so that what is found is hidden in the line itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

// A secret's place in a text: [begin, end).
struct TextSpan {
  size_t begin = 0;
  size_t end = 0;
};

class SecretView {
 public:
  explicit SecretView(std::string_view line);

  std::string_view text() const { return decoded_ ? std::string_view(text_) : line_; }
  //! The bytes of the line that the view's [begin, end) was read from.
  TextSpan in_line(TextSpan span) const;
  //! Where a trailing escape the line end cut short (`%2`, `\u00`, a lone `\`) begins in the view;
  //! the view's size when there is none.
  size_t end_before_cut_escape() const;

 private:
  size_t from(size_t at) const;

  std::string_view line_;
  bool decoded_ = false;
  std::string text_;
  std::vector<uint32_t> from_;  // from_[i]: the first byte of the line the view's byte i came from
};

}  // namespace brevora
