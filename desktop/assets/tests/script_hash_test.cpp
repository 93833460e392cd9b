/*
 * Checks the helpers that prepare pages for packing: line ending normalisation, script hashes, the
 * search for inline scripts, the edit of the content policy and the Brotli codec. They form a
 * chain, in which inline_scripts yields raw script text, sha256_source_expression normalises and
 * hashes it, and with_script_sources puts the result into the policy. A browser compares these
 * hashes with its own, so a difference of one byte would block a script.
 */
#include <gtest/gtest.h>

#include "pack/brotli_codec.hpp"
#include "pack/content_policy.hpp"
#include "pack/script_hash.hpp"

using namespace brevora::ui_pack;

TEST(ScriptHash, LineEndingsNormaliseToLf) {
  // A CRLF pair becomes one LF and a lone CR becomes one LF. So "a\r\r\nb" gives two line breaks,
  // one from the lone CR and one from the pair.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a\r\nb", "a\nb"}, {"a\rb", "a\nb"}, {"a\r\r\nb", "a\n\nb"}, {"a\n\rb\r", "a\n\nb\n"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(normalise_line_endings(c.in), c.out) << c.in;
}

TEST(ScriptHash, CrLfModuleHashesLikeItsLfTwin) {
  std::string lf = "export const a = 1;\nexport const b = 2;\n";
  std::string crlf = "export const a = 1;\r\nexport const b = 2;\r\n";
  EXPECT_EQ(sha256_source_expression(crlf), sha256_source_expression(lf));
  // Only line endings are normalised; one trailing space must still change the hash.
  EXPECT_NE(sha256_source_expression(lf), sha256_source_expression(lf + " "));
}

TEST(ScriptHash, SourceExpressionIsTheBase64DigestInQuotes) {
  // SHA-256 of "abc", standard base64.
  EXPECT_EQ(sha256_source_expression("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // The length is fixed: 32 digest bytes make 44 base64 characters, "sha256-" adds 7 and the two
  // quotes add 2, which gives 53.
  EXPECT_EQ(sha256_source_expression("anything").size(), 53u);
}

TEST(ScriptHash, InlineScriptsSkipSourcedAndCommentedOnes) {
  std::string html =
      "<head><script>one()</script><SCRIPT type=\"module\" src=\"main.js\"></SCRIPT>"
      "<!-- <script>hidden()</script> --><script data-x>two()\r\n</script><scripts></scripts>"
      "<script nosrc=\"1\">three()</script></head>";
  auto found = inline_scripts(html);
  // The uppercase tag with src, the script inside the comment and the scripts element are left
  // out. An attribute that merely ends in "src", such as nosrc, does not make a script a sourced
  // one.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], "one()");
  // The text comes back with its CRLF untouched, since normalising is the work of the hash
  // function.
  EXPECT_EQ(found[1], "two()\r\n");
  EXPECT_EQ(found[2], "three()");
}

TEST(ContentPolicy, HashesJoinTheScriptSourcesOnly) {
  std::string p = with_script_sources(base_content_policy(), {"'sha256-a'", "'sha256-b'"});
  EXPECT_NE(p.find("script-src 'self' 'sha256-a' 'sha256-b'; frame-src"), std::string::npos) << p;
  EXPECT_EQ(p.find("'unsafe-eval'"), std::string::npos);
  // The search starts at connect-src, so a hash added to that directive or a later one would be
  // found.
  EXPECT_EQ(p.find("sha256", p.find("connect-src")), std::string::npos);
  EXPECT_EQ(with_script_sources("default-src 'self'; script-src 'self'", {"'x'"}), "default-src 'self'; script-src 'self' 'x'");
  // A policy without script-src is refused with an exception, because returning it unchanged would
  // silently drop the hashes.
  EXPECT_THROW(with_script_sources("default-src 'self'", {"'x'"}), std::invalid_argument);
}

TEST(ContentPolicy, BasePolicyKeepsItsDirectives) {
  std::string p = base_content_policy();
  // rfind with position 0 can match only at the start, so this is a prefix test that lets further
  // directives follow.
  EXPECT_EQ(p.rfind("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
                    "frame-src http://127.0.0.1:* http://localhost:* blob: data:; frame-ancestors 'none'; connect-src 'self'",
                    0),
            0u);
}

TEST(BrotliCodec, RoundTripsAndRefusesDamage) {
  std::string text(5000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  std::string packed = brotli_compress(text);
  auto data = reinterpret_cast<const std::uint8_t*>(packed.data());
  EXPECT_EQ(brotli_decompress(data, packed.size(), text.size()), text);
  // The expected size must be exact: a stream that decodes to one byte more than stated yields no
  // value.
  EXPECT_FALSE(brotli_decompress(data, packed.size(), text.size() - 1));
  EXPECT_FALSE(brotli_decompress(data, packed.size() / 2, text.size()));
  std::string empty = brotli_compress("");
  // An empty text decodes to an optional that holds an empty string, which differs from the empty
  // optional that stands for damage.
  EXPECT_EQ(brotli_decompress(reinterpret_cast<const std::uint8_t*>(empty.data()), empty.size(), 0), "");
}
