#include <gtest/gtest.h>

#include <string>

#include "web_url.h"

namespace brevora {
namespace {

// Each row is a text as a tool, a page or an environment variable might give it, and how it reads.
TEST(WebUrl, ReadsAndNormalisesAsBrowsersDo) {
  struct Case {
    const char* text;
    const char* serialized;  // nullptr: refused
    bool userinfo = false;
  };
  const Case cases[] = {
      {"HTTPS://Brevora.EXAMPLE", "https://brevora.example/"},
      {"https://brevora.example:443/a", "https://brevora.example/a"},
      {"http://brevora.example:80", "http://brevora.example/"},
      {"http://brevora.example:0443/x?y#z", "http://brevora.example:443/x?y#z"},
      {"https://brevora.example:99999/", nullptr},
      {"https://brevora.example:8x/", nullptr},
      // A backslash is a slash: the host ends before it, whatever follows.
      {"https://evil.example\\@brevora.example/", "https://evil.example/@brevora.example/"},
      {"https:\\\\brevora.example\\a\\b", "https://brevora.example/a/b"},
      // The user part runs to the last "@" of the authority.
      {"https://user:pw@brevora.example/", "https://user:pw@brevora.example/", true},
      {"https://brevora.example@evil.example/", "https://brevora.example@evil.example/", true},
      {"https://a@b@evil.example", "https://a%40b@evil.example/", true},
      {"https://brevora.example/path@not-user", "https://brevora.example/path@not-user"},
      // IPv6 hosts in brackets, written compressed.
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[::1/", nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      // Hosts are percent-decoded and brought to their ASCII form; numbers become IPv4 addresses.
      {"https://brev%6Fra.example/", "https://brevora.example/"},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
      {"https://%E2%80%8B/", nullptr},
      {"https://ex%00ample/", nullptr},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://256.256.256.256/", nullptr},
      // No host: refused, not half normalised.
      {"https://", nullptr},
      {"https:///path", "https://path/"},  // extra slashes before the host are skipped
      {"https://:443/", nullptr},
      {"https://user@/", nullptr},
      {"https://?q", nullptr},
      // Other schemes and relative texts.
      {"ftp://brevora.example/", nullptr},
      {"javascript:alert(1)", nullptr},
      {"//brevora.example/", nullptr},
      {"brevora.example", nullptr},
      // Paths: dot segments resolved, unsafe characters encoded, tabs and line breaks dropped.
      {"https://brevora.example/a/./b/../c", "https://brevora.example/a/c"},
      {"https://brevora.example/a b\"<>", "https://brevora.example/a%20b%22%3C%3E"},
      {"  https://brevora.ex\tample/\n ", "https://brevora.example/"},
  };
  for (const auto& c : cases) {
    auto url = parse_web_url(c.text);
    if (!c.serialized) {
      EXPECT_FALSE(url) << c.text << " read as " << url.value().serialize();
      continue;
    }
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url.value().serialize(), c.serialized) << c.text;
    EXPECT_EQ(url.value().has_userinfo(), c.userinfo) << c.text;
  }
}

}  // namespace
}  // namespace brevora
