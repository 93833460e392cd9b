// The program's scheme as plain logic: which URLs name stored files, what they are served with,
// and which raw-bytes calls are taken.
#include <gtest/gtest.h>

#include "shell/page_requests.h"
#include "shell_channel.hpp"

namespace brevora::shell {
namespace {

namespace channel = brevora::shell_channel;

// Checks how requests on the program's scheme are read and answered, without opening a window.
// URLs are first split into origin and stored file, then files are served with their content
// policy, and then POSTs under /.bridge/ are turned into a CommandCall or refused with a status.
// The last test looks at the relay script that carries the secret those POSTs must show. The
// context is built once and shared by the tests that serve files.
const AppContext& compiled_context() {
  static AppContext context = *build_app_context(embedded_ui_assets()).context;
  return context;
}

TEST(PageRequests, OriginsAndStoredFiles) {
  struct Case {
    const char* url;
    const char* origin;
    std::optional<std::string> file;
  };
  // The file is empty when the URL names none, while the origin can still be known. "/" becomes
  // "/index.html", the query and fragment are dropped, and "%20" is decoded to a space. A broken
  // escape such as "%zz" or a cut-off "%4" gives no file. The scheme of an origin is lowered, and
  // a URL with user information has no origin at all.
  const Case cases[] = {
      {"brevora://app/", "brevora://app", "/index.html"},
      {"brevora://app/index.html?x=1#top", "brevora://app", "/index.html"},
      {"brevora://app/components/popover.js", "brevora://app", "/components/popover.js"},
      {"brevora://app/a%20b.css", "brevora://app", "/a b.css"},
      {"brevora://app/bad%zz", "brevora://app", std::nullopt},
      {"brevora://app/cut%4", "brevora://app", std::nullopt},
      {"brevora://other/index.html", "brevora://other", std::nullopt},
      {"brevora://app.evil/index.html", "brevora://app.evil", std::nullopt},
      {"HTTP://127.0.0.1:4100/app/", "http://127.0.0.1:4100", std::nullopt},
      {"http://user@127.0.0.1/", "", std::nullopt},
      {"data:text/html,hi", "", std::nullopt},
      {"about:blank", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
    EXPECT_EQ(page_file_of(c.url), c.file) << c.url;
  }
}

TEST(PageRequests, StoredFilesComeWithTheirPolicy) {
  const AppContext& context = compiled_context();
  SchemeAnswer page = serve_page_file(context, "brevora://app/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body, *context.assets->read("/index.html"));
  // Compares only the start, so a charset after the type is accepted.
  EXPECT_EQ(page.media_type.rfind("text/html", 0), 0u) << page.media_type;
  std::string policy;
  // If the header were absent, policy would stay empty and the search for the script hash below
  // would fail.
  for (const auto& [name, value] : page.headers) {
    if (name == "Content-Security-Policy") policy = value;
  }
  EXPECT_EQ(policy, context.content_policy_for("/index.html"));
  EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;

  // An unknown name, a parent step written plainly and in escapes, and an escaped NUL after a real
  // name all end in 404.
  for (const char* missing : {"brevora://app/no-such-file.js", "brevora://app/../index.html", "brevora://app/%2e%2e/index.html",
                              "brevora://app/index.html%00"}) {
    EXPECT_EQ(serve_page_file(context, missing).status, 404) << missing;
  }
  // "/index.html" is stored, but another origin's URL for it is not served.
  EXPECT_EQ(serve_page_file(context, "http://127.0.0.1:4100/index.html").status, 404);
}

// Builds a request that read_byte_call accepts when given the same secret; the refusal cases each
// start from a fresh one.
SchemeRequest byte_request(std::string secret) {
  SchemeRequest r;
  r.uri = "brevora://app/.bridge/save_app_file";
  r.method = "POST";
  r.headers = {{"X-Brevora-File-Name", "r%C3%A9sum%C3%A9.csv"},
               {"Content-Type", "application/octet-stream"},
               {"User-Agent", "the engine's own"},
               {"x-brevora-bridge-headers", "x-brevora-file-name,content-type"}};
  // Added last on purpose: the cases below reach the secret through headers.back() and pop_back(),
  // so a header added after it would break them. An empty secret leaves the header out.
  if (!secret.empty()) r.headers.emplace_back("X-Brevora-Bridge-Secret", std::move(secret));
  // The length is given because the body starts with a NUL byte, where a plain C string would end.
  r.body = std::string("\0\1\2\xff", 4);
  r.window = "main";
  r.page_uri = "brevora://app/index.html";
  return r;
}

TEST(PageRequests, ByteCallsAreTakenOnlyFromTheRelayOfTheMainPage) {
  const std::string secret = new_bridge_secret();
  ASSERT_EQ(secret.size(), 64u);
  // Two calls give different values, so the secret is made anew each time.
  EXPECT_NE(secret, new_bridge_secret());

  auto taken = read_byte_call(byte_request(secret), secret);
  ASSERT_TRUE(std::holds_alternative<CommandCall>(taken));
  const CommandCall& call = std::get<CommandCall>(taken);
  EXPECT_EQ(call.command, "save_app_file");
  EXPECT_EQ(call.window, "main");
  EXPECT_EQ(call.origin, "brevora://app");
  EXPECT_EQ(call.body, std::string("\0\1\2\xff", 4));
  // The page's headers only, names in lower case; the secret never handed on.
  EXPECT_EQ(call.headers, (Headers{{"x-brevora-file-name", "r%C3%A9sum%C3%A9.csv"}, {"content-type", "application/octet-stream"}}));

  struct Case {
    const char* what;
    std::function<void(SchemeRequest&)> change;
    int status;
  };
  // Each row spoils one thing in an otherwise accepted request. Flipping a bit keeps the secret's
  // length, and the longer one keeps the right beginning, so both length and content must match.
  // "%0A" and "%2F" are refused as a control byte and a slash, which shows the command is checked
  // after decoding.
  const Case refused[] = {
      {"no secret", [](SchemeRequest& r) { r.headers.pop_back(); }, 403},
      {"a wrong secret", [](SchemeRequest& r) { r.headers.back().second[0] ^= 1; }, 403},
      {"a longer secret", [](SchemeRequest& r) { r.headers.back().second += "0"; }, 403},
      {"the print window", [](SchemeRequest& r) { r.window = "print"; }, 403},
      {"no known window", [](SchemeRequest& r) { r.window.clear(); }, 403},
      {"the main window on another page", [](SchemeRequest& r) { r.page_uri = "http://127.0.0.1:4100/app/"; }, 403},
      {"a GET", [](SchemeRequest& r) { r.method = "GET"; }, 405},
      {"no command", [](SchemeRequest& r) { r.uri = "brevora://app/.bridge/"; }, 400},
      {"a control byte in the command", [](SchemeRequest& r) { r.uri = "brevora://app/.bridge/a%0Ab"; }, 400},
      {"a slash in the command", [](SchemeRequest& r) { r.uri = "brevora://app/.bridge/a%2Fb"; }, 400},
      {"another path", [](SchemeRequest& r) { r.uri = "brevora://app/index.html"; }, 404},
  };
  for (const Case& c : refused) {
    SchemeRequest r = byte_request(secret);
    c.change(r);
    auto answer = read_byte_call(r, secret);
    // Stops here if the call was taken, since std::get on the wrong alternative would throw.
    ASSERT_TRUE(std::holds_alternative<SchemeAnswer>(answer)) << c.what;
    EXPECT_EQ(std::get<SchemeAnswer>(answer).status, c.status) << c.what;
  }
  // Without a secret of its own the shell takes no byte call at all.
  EXPECT_TRUE(std::holds_alternative<SchemeAnswer>(read_byte_call(byte_request(""), "")));
}

// The placeholder must be gone from the script and the secret must stand in it between single
// quotes, as a JavaScript string.
TEST(PageRequests, TheRelayCarriesThisRunsSecret) {
  const std::string secret = new_bridge_secret();
  std::string relay = relay_source(secret);
  EXPECT_EQ(relay.find(channel::kSecretPlaceholder), std::string::npos);
  EXPECT_NE(relay.find("'" + secret + "'"), std::string::npos);
}

}  // namespace
}  // namespace brevora::shell
