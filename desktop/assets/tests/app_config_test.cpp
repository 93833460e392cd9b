/*
 * Checks that the compiled configuration builds into a context with the expected values, page
 * policy and call permissions, and that spoiled copies of it are refused. Tests of the context
 * build one from the embedded assets and inspect it; the `ConfigChecks` tests call the single
 * checks directly. Where many inputs share one expectation, rows of a local `Case` table are
 * looped over, and the failing row is printed. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_config.hpp"

using namespace brevora;

TEST(AppConfig, CompiledConfigurationBuilds) {
  auto built = build_app_context(embedded_ui_assets());
  // ASSERT rather than EXPECT: without a context the lines below would have nothing to read, and
  // the build's own error is printed instead.
  ASSERT_TRUE(built.context) << built.error;
  const AppContext& ctx = *built.context;
  EXPECT_EQ(ctx.config.version, "0.7.1");
  EXPECT_EQ(ctx.version.major, 0u);
  EXPECT_EQ(ctx.version.minor, 7u);
  EXPECT_EQ(ctx.version.patch, 1u);
  EXPECT_EQ(ctx.config.identifier, "com.brevora.desktop");
  EXPECT_EQ(ctx.config.product_name, "Brevora");
  const WindowConfig& w = ctx.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Brevora");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1180, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(880, 600));
  EXPECT_FALSE(w.create_at_start);
  // 32 by 32 pixels of four bytes each make 4096.
  EXPECT_EQ(ctx.window_icon.rgba.size(), 4096u);
  // Only the length is pinned here; `UpdaterKeys` below runs the real check on the same key.
  EXPECT_EQ(ctx.config.updater.public_key.size(), 152u);
  EXPECT_TRUE(ctx.config.updater.require_signed_version);
  EXPECT_EQ(ctx.config.updater.windows_install_mode, InstallerMode::passive);
  EXPECT_FALSE(ctx.config.updater.allow_downgrades);
  ASSERT_EQ(ctx.config.updater.endpoints.size(), 1u);
  // Looks for the path alone, so the feed's host may change without touching this test.
  EXPECT_NE(ctx.config.updater.endpoints[0].find("/desktop/latest/update.json"), std::string::npos);
}

TEST(AppConfig, PagePolicyAdmitsTheThemeScriptAndNothingInline) {
  auto built = build_app_context(embedded_ui_assets());
  ASSERT_TRUE(built.context);
  std::string policy = built.context->content_policy_for("/index.html");
  auto theme = embedded_ui_assets().page_hashes("/index.html");
  ASSERT_EQ(theme.size(), 1u);
  // The page's one script hash has to appear in the policy as it stands, or the browser would
  // refuse the inline theme script.
  EXPECT_NE(policy.find(std::string(theme[0])), std::string::npos);
  // Cuts out the script-src directive up to its semicolon, so the search for "unsafe" covers
  // script sources and ignores other directives. If the directive were missing, `substr` would
  // throw and fail the test.
  std::string scripts = policy.substr(policy.find("script-src"));
  scripts = scripts.substr(0, scripts.find(';'));
  EXPECT_EQ(scripts.find("unsafe"), std::string::npos);
  // Compares the exact text, including the order of the sources and the directive that follows;
  // reordering the policy breaks this line even when its meaning stays the same.
  EXPECT_NE(policy.find("frame-src http://127.0.0.1:* http://localhost:* blob: data:; frame-ancestors 'none';"),
            std::string::npos);
}

// Dotted names need a grant, names without a dot only a covered window and origin. So
// "updater.check" is refused although the catalogue defines it, while "start_server" passes from
// "main". The row for "main-2" shows that the window name is matched whole and not as a prefix,
// and the local server's address shows that framed content does not inherit the page's rights.
TEST(AppConfig, PageCallsAreResolvedAgainstTheGrants) {
  auto built = build_app_context(embedded_ui_assets());
  ASSERT_TRUE(built.context);
  const AppContext& ctx = *built.context;
  const std::string page = "brevora://app";
  struct Case {
    const char* command;
    const char* window;
    std::string origin;
    bool allowed;
  } cases[] = {
      {"app.version", "main", page, true},
      {"event.listen", "main", page, true},
      {"event.unlisten", "main", page, true},
      {"window.inner_size", "main", page, true},
      {"menu.popup", "main", page, true},
      {"window.set_title", "main", page, false},  // not in the read-only defaults
      {"dialog.open", "main", page, false},
      {"opener.open_url", "main", page, false},
      {"updater.download_and_install", "main", page, false},
      {"updater.check", "main", page, false},
      {"app.version", "other", page, false},
      {"event.listen", "main-2", page, false},
      {"app.version", "main", "http://127.0.0.1:8123", false},
      {"event.listen", "main", "https://example.com", false},
      {"app.nonexistent", "main", page, false},
      {"start_server", "main", page, true},
      {"update_check", "main", page, true},
      {"start_server", "other", page, false},
      {"start_server", "main", "http://127.0.0.1:8123", false},
      {"", "main", page, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ctx.command_allowed(c.command, c.window, c.origin), c.allowed) << c.command << " " << c.window << " " << c.origin;
  }
}

TEST(AppConfig, TheShellPutsItsBridgeIntoThePageBeforeThePlugins) {
  auto built = build_app_context(embedded_ui_assets());
  ASSERT_TRUE(built.context);
  std::vector<std::string> names;
  for (const auto& s : built.context->init_scripts) {
    names.emplace_back(s.name);
    // The length and the search for a zero byte catch a script that was compiled in empty, cut
    // short or with its terminator included.
    EXPECT_GT(s.source.size(), 100u) << s.name;
    EXPECT_EQ(s.source.find('\0'), std::string_view::npos) << s.name;
  }
  // Order matters as well as content: the plugin bridges come after "shell-bridge", which they
  // extend.
  EXPECT_EQ(names, (std::vector<std::string>{"shell-bridge", "dialog-bridge", "opener-bridge", "updater-bridge"}));
}

// Every row spoils one thing. "updater:default" and "dialog:allow-open" are names the shell's
// catalogue defines and must still stop the build, whereas "event:allow-everything" fails because
// no such permission exists.
TEST(AppConfig, BrokenConfigurationsStopTheBuild) {
  struct Case {
    const char* what;
    void (*spoil)(AppConfig&);
  } cases[] = {
      {"version", [](AppConfig& c) { c.version = "0.7"; }},
      {"window pattern", [](AppConfig& c) { c.capabilities[0].windows = {"ma in"}; }},
      {"window count", [](AppConfig& c) { c.windows.push_back(c.windows[0]); }},
      {"plugin granted", [](AppConfig& c) { c.capabilities[0].permissions.push_back("updater:default"); }},
      {"plugin command granted", [](AppConfig& c) { c.capabilities[0].permissions.push_back("dialog:allow-open"); }},
      {"unknown permission", [](AppConfig& c) { c.capabilities[0].permissions.push_back("event:allow-everything"); }},
      {"no catalogue", [](AppConfig& c) { c.permission_catalogue = nullptr; }},
      {"http feed", [](AppConfig& c) { c.updater.endpoints = {"http://example.test/desktop/latest/update.json"}; }},
      {"no feed", [](AppConfig& c) { c.updater.endpoints.clear(); }},
      {"key", [](AppConfig& c) { c.updater.public_key = "bm90IGEga2V5"; }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row, so the damage done by one case cannot be the reason the next one
    // fails.
    AppConfig config = compiled_app_config();
    c.spoil(config);
    auto built = build_app_context(config, embedded_ui_assets());
    EXPECT_FALSE(built.context) << c.what;
    // `rfind` with position 0 matches only at the start, so this tests for the prefix and leaves
    // the specific reason after it open.
    EXPECT_EQ(built.error.rfind("the generated application context failed during creation: ", 0), 0u) << c.what;
  }
}

// The refused texts cover a missing number ("1.2", "1..3"), leading zeros in a number or a numeric
// pre-release part ("01.2.3", "1.2.3-01"), and a "-" or "+" with nothing after it. "1.2.3-x.7"
// passes because its parts are a word and a number without a leading zero.
TEST(ConfigChecks, SemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"0.7.1", true},  {"1.2.3-rc.1+b.5", true}, {"01.2.3", false}, {"1.2", false},
               {"1.2.3-", false}, {"1.2.3-01", false},     {"1..3", false},   {"a.b.c", false},
               {"1.2.3+", false}, {"1.2.3-x.7", true}};
  for (const auto& c : cases) EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.ok) << c.text;
}

TEST(ConfigChecks, WindowPatterns) {
  EXPECT_TRUE(is_window_pattern("main"));
  EXPECT_TRUE(is_window_pattern("pop-*"));
  EXPECT_FALSE(is_window_pattern(""));
  EXPECT_FALSE(is_window_pattern("ma in"));
  EXPECT_TRUE(window_pattern_matches("main", "main"));
  // A pattern without wildcards has to equal the whole label; "*" and "?" below loosen that.
  EXPECT_FALSE(window_pattern_matches("main", "mainx"));
  EXPECT_TRUE(window_pattern_matches("pop-*", "pop-1"));
  EXPECT_TRUE(window_pattern_matches("p?p", "pop"));
}

TEST(ConfigChecks, UpdaterKeys) {
  // The compiled key's result is the baseline; the inputs below must each give something else.
  EXPECT_EQ(check_updater_public_key(compiled_app_config().updater.public_key), "");
  // The same key file whose comment names another key id.
  std::string other =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0Q1NDY4MjFGMDZBNjdDNwpSV1RHWjJyd0lXaFVmVnp2akNFOVpmUDV0Tkg4dFM1NDVpbDRvRUNiNUQrWS9Na0huU0ZWY2ZVcgo=";
  EXPECT_NE(check_updater_public_key(other), "");
  EXPECT_NE(check_updater_public_key("not base64!"), "");
  EXPECT_NE(check_updater_public_key(""), "");
}

TEST(AppConfig, BuildsOnItsOwnThreadAsDirectly) {
  auto built = build_app_context_on_own_thread(embedded_ui_assets());
  ASSERT_TRUE(built.context) << built.error;
  EXPECT_EQ(built.context->config.version, "0.7.1");
  // Builds a second context on the test's own thread and compares the policies, so the thread a
  // context is built on must not influence the text.
  EXPECT_EQ(built.context->content_policy_for("/index.html"), build_app_context(embedded_ui_assets()).context->content_policy_for("/index.html"));
}
