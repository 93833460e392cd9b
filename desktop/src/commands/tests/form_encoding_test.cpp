// Form encoding of queries and decoding of the file-name header.
#include "commands/form_encoding.h"

#include <gtest/gtest.h>

namespace brevora {
namespace {

// Pairs are joined in the order given, and no pairs at all give an empty string.
TEST(FormEncoding, WritesPairsAsPagesDo) {
  EXPECT_EQ(form_encode({}), "");
  EXPECT_EQ(form_encode({{"project", "a b&c=d"}, {"name", "*-._~/"}}), "project=a+b%26c%3Dd&name=*-._%7E%2F");
  EXPECT_EQ(form_encode({{"branch", ""}}), "branch=");
  // Text is escaped byte by byte, so the two bytes of é become %C3%A9.
  EXPECT_EQ(form_encode({{"q", "\xc3\xa9+%"}}), "q=%C3%A9%2B%25");
}

TEST(FormEncoding, ReadsOneValue) {
  struct Case {
    const char* value;
    const char* decoded;
  };
  // Decoding ends at & or #, malformed escapes stay as written, and the invalid byte FF becomes
  // U+FFFD.
  const Case cases[] = {
      {"report%20final.pdf", "report final.pdf"},
      {"a+b.txt", "a b.txt"},
      {"a&b=c", "a"},
      {"a#b", "a"},
      {"%zz%4", "%zz%4"},
      {"%C3%A9", "\xc3\xa9"},
      {"%FF", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_decode_value(c.value), c.decoded) << c.value;
}

}  // namespace
}  // namespace brevora
