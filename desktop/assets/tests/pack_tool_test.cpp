// Runs the build step on a small page folder of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pack/script_hash.hpp"

namespace fs = std::filesystem;

namespace {

// The parent folders are made first because an output stream does not create them, and the test
// writes into folders that do not exist yet.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(PackTool, HashesNormalisedModulesAndInlineScriptsAndSkipsHiddenFiles) {
  // The process id keeps test runs that overlap apart, and the removal clears what an earlier run
  // with the same id may have left behind.
  fs::path dir = fs::temp_directory_path() / ("ui-pack-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::string lf = "export const x = 1;\nexport const y = 2;\n";
  std::string crlf = "export const x = 1;\r\nexport const y = 2;\r\n";
  write(dir / "ui/a/lf.js", lf);
  write(dir / "ui/b/crlf.js", crlf);
  write(dir / "ui/index.html", "<html><head><script>\r\ntheme();\r\n</script></head></html>");
  write(dir / "ui/.hidden/x.js", "secret()");

  std::string cmd = std::string(BREVORA_UI_PACK) + " " + (dir / "ui").string() + " " + (dir / "out.cpp").string() +
                    " " + (dir / "out.json").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  std::string cpp = read(dir / "out.cpp");
  std::string json = read(dir / "out.json");
  // The two module files differ only in their line endings, so both must give the hash of the LF
  // text. A count of 2 in each output shows one hash per module, with equal hashes not merged.
  std::string module_hash = brevora::ui_pack::sha256_source_expression(lf);
  EXPECT_EQ(count(cpp, module_hash), 2u);
  EXPECT_EQ(count(json, module_hash), 2u);
  // The page holds "\r\ntheme();\r\n"; the hash is taken over the text between the tags, line
  // breaks included, after each CRLF has become one LF.
  EXPECT_NE(json.find(brevora::ui_pack::sha256_source_expression("\ntheme();\n")), std::string::npos);
  EXPECT_NE(cpp.find("\"/a/lf.js\""), std::string::npos);
  EXPECT_NE(cpp.find("\"/b/crlf.js\""), std::string::npos);
  EXPECT_EQ(cpp.find("hidden"), std::string::npos);
  EXPECT_EQ(cpp.find("secret"), std::string::npos);

  std::string missing = std::string(BREVORA_UI_PACK) + " " + (dir / "nothing").string() + " " +
                        (dir / "o2.cpp").string() + " " + (dir / "o2.json").string() + " 2>/dev/null";
  // A page folder that does not exist must end in a non-zero exit status, so that a build stops
  // there.
  EXPECT_NE(std::system(missing.c_str()), 0);
  fs::remove_all(dir);
}
