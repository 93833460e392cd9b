/*
 * Compares the table built into the program with the page folder it was generated from. Each entry
 * is decoded and held against its file, and the script hashes are computed again from the decoded
 * bytes, so a stale table or a faulty packing step shows up as a difference. The last tests cover
 * the policy assembled for a page and the media types.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "pack/script_hash.hpp"
#include "ui_assets.hpp"

namespace fs = std::filesystem;
using brevora::embedded_ui_assets;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(EmbeddedUi, EveryEntryDecodesToItsFile) {
  const auto& table = embedded_ui_assets();
  std::set<std::string> keys;
  for (const auto& asset : table) {
    keys.insert(std::string(asset.path));
    auto bytes = table.read(asset.path);
    ASSERT_TRUE(bytes) << asset.path;
    // The leading slash is cut off because joining a folder with an absolute path would discard
    // the folder.
    EXPECT_EQ(*bytes, read_file(fs::path(BREVORA_UI_DIR) / std::string(asset.path.substr(1)))) << asset.path;
  }
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(BREVORA_UI_DIR)) {
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), BREVORA_UI_DIR).generic_string());
  }
  // Equality of the sets works both ways: a file missing from the table fails, and so does an
  // entry whose file is gone.
  EXPECT_EQ(keys, on_disk);
  EXPECT_TRUE(table.find("/index.html"));
  EXPECT_TRUE(table.find("/logo.svg"));
  // Keys begin with a slash, and a lookup without it finds nothing.
  EXPECT_FALSE(table.find("index.html"));
  EXPECT_FALSE(table.find("/missing.js"));
  EXPECT_FALSE(table.read("/missing.js"));
}

TEST(EmbeddedUi, OneHashPerModuleAndOneForTheThemeScript) {
  const auto& table = embedded_ui_assets();
  // A multiset, because two modules with the same text give the same hash twice and the table
  // keeps one per module.
  std::multiset<std::string> expected;
  for (const auto& asset : table) {
    // The length is tested first, since the subtraction on an unsigned size would wrap around for
    // a shorter path.
    if (asset.path.size() > 3 && asset.path.substr(asset.path.size() - 3) == ".js") {
      expected.insert(brevora::ui_pack::sha256_source_expression(*table.read(asset.path)));
    }
  }
  auto hashes = table.module_hashes();
  EXPECT_EQ(std::multiset<std::string>(hashes.begin(), hashes.end()), expected);
  for (auto h : hashes) EXPECT_EQ(h.size(), 53u);

  auto page = table.page_hashes("/index.html");
  ASSERT_EQ(page.size(), 1u);
  auto inline_scripts = brevora::ui_pack::inline_scripts(*table.read("/index.html"));
  // Exactly one inline script must be there before element 0 is compared.
  ASSERT_EQ(inline_scripts.size(), 1u);
  EXPECT_EQ(page[0], brevora::ui_pack::sha256_source_expression(inline_scripts[0]));
  EXPECT_TRUE(table.page_hashes("/logo.svg").empty());
}

TEST(EmbeddedUi, PagePolicyCarriesModuleAndPageHashes) {
  const auto& table = embedded_ui_assets();
  // The made-up frame-src after script-src shows where the hashes end up.
  std::string policy = table.content_policy_for("default-src 'self'; script-src 'self'; frame-src x", "/index.html");
  for (auto h : table.module_hashes()) EXPECT_NE(policy.find(std::string(h)), std::string::npos);
  // The page's hash directly before the semicolon shows that page hashes follow the module hashes
  // and stay inside script-src.
  EXPECT_NE(policy.find(std::string(table.page_hashes("/index.html")[0]) + "; frame-src x"), std::string::npos);
}

TEST(EmbeddedUi, MediaTypes) {
  EXPECT_EQ(brevora::ui_asset_media_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(brevora::ui_asset_media_type("/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(brevora::ui_asset_media_type("/styles/index.css"), "text/css; charset=utf-8");
  EXPECT_EQ(brevora::ui_asset_media_type("/logo.svg"), "image/svg+xml");
  EXPECT_EQ(brevora::ui_asset_media_type("/x.bin"), "application/octet-stream");
}
