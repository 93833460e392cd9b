#include <gtest/gtest.h>

#include "session/profiles.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

TEST(ProfileListing, ReadsObjectAndArrayRowsAndRefusesTheRest) {
  struct Case {
    const char* output;
    const char* rows;  // the rows written back for the window, or nullptr when refused
  };
  const Case cases[] = {
      {" []\n", "[]"},
      {R"([{"name":"a","endpoint":"https://x","token_store":"session","default":true,"terminal_signed_in":false,"extra":1}])",
       R"([{"name":"a","endpoint":"https://x","token_store":"session","default":true,"terminal_signed_in":false}])"},
      {R"([{"name":"b"}])", R"([{"name":"b","endpoint":null,"token_store":"","default":false,"terminal_signed_in":null}])"},
      {R"([["p",null,"session",true,null]])",
       R"([{"name":"p","endpoint":null,"token_store":"session","default":true,"terminal_signed_in":null}])"},
      // Keys the listing's reader does not know are dropped unread, whatever they hold.
      {R"([{"name":"c","extra":{"k":1,"k":2},"size":1e400,"deep":[[[-2e999]]],"again":0,"again":"x"}])",
       R"([{"name":"c","endpoint":null,"token_store":"","default":false,"terminal_signed_in":null}])"},
      {"", nullptr},
      {R"([{"name":"a","default":1e400}])", nullptr},
      {R"([{"name":"a","token_store":"s","x":1,"token_store":"s"}])", nullptr},
      {"[] []", nullptr},
      {R"({"name":"a"})", nullptr},
      {R"([{"name":"a","name":"b"}])", nullptr},
      {R"([{"endpoint":"https://x"}])", nullptr},
      {R"([{"name":"a","default":"yes"}])", nullptr},
      {R"([["p",null,"session",true]])", nullptr},
      {R"([5])", nullptr},
  };
  for (const auto& c : cases) {
    auto rows = read_profile_listing(c.output);
    if (!c.rows) {
      ASSERT_FALSE(rows) << c.output;
      EXPECT_EQ(rows.error().rfind("unexpected profile listing: ", 0), 0u) << rows.error();
      continue;
    }
    ASSERT_TRUE(rows) << c.output << ": " << rows.error();
    nlohmann::ordered_json written = nlohmann::ordered_json::array();
    for (const auto& row : rows.value()) written.push_back(profile_row_json(row));
    EXPECT_EQ(written.dump(), c.rows);
  }
}

// Rename, forget and the choice of the profile to resume, through the fake tool's own profile state.
TEST(Profiles, RenameForgetAndResumeThroughTheTool) {
  TempDir config;
  write_scenario(config.path(), {{"profiles",
                                  {{{"name", "work"}, {"token_store", "session"}, {"default", true}},
                                   {{"name", "ci"}, {"token_store", "Session"}, {"default", false}}}}});
  ResolvedCli cli = fake_cli(config.path());
  auto gate = LaunchGate::create();
  std::vector<std::string> logged;
  ProfileTool tool{*gate, &cli, [&](const std::string& line) { logged.push_back(line); }};

  auto chosen = profile_to_resume(tool, std::nullopt);
  ASSERT_TRUE(chosen);
  ASSERT_TRUE(std::holds_alternative<BrowserSession>(chosen.value()));
  EXPECT_EQ(std::get<BrowserSession>(chosen.value()).name, "work");
  chosen = profile_to_resume(tool, std::string("ci"));
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(std::holds_alternative<OtherStore>(chosen.value())) << "only \"session\" exactly is resumable";

  size_t runs = read_records(config.path(), "auth").size();
  EXPECT_TRUE(rename_profile(tool, "work", std::nullopt));
  EXPECT_EQ(read_records(config.path(), "auth").size(), runs) << "no new name: nothing runs";
  Done renamed = rename_profile(tool, "work", std::string("job"));
  ASSERT_TRUE(renamed) << renamed.error();
  Done missing = rename_profile(tool, "work", std::string("other"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no profile named work");

  Done used = use_profile(tool, "ci");
  ASSERT_TRUE(used) << used.error();
  chosen = profile_to_resume(tool, std::nullopt);
  ASSERT_TRUE(chosen);
  ASSERT_TRUE(std::holds_alternative<OtherStore>(chosen.value()));
  EXPECT_EQ(std::get<OtherStore>(chosen.value()).name, "ci") << "the profile in use is the default now";

  Done forgotten = remove_profile(tool, "job");
  ASSERT_TRUE(forgotten) << forgotten.error();
  auto rows = list_profile_rows(tool);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows.value().size(), 1u);
  EXPECT_EQ(rows.value()[0].name, "ci");
  chosen = profile_to_resume(tool, std::string("job"));
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(std::holds_alternative<NoProfile>(chosen.value()));

  // Names from the page never reach the tool as options.
  size_t before = read_records(config.path(), "auth").size();
  EXPECT_EQ(remove_profile(tool, "--all").error(), "a profile name may not begin with \"-\": --all");
  EXPECT_EQ(rename_profile(tool, "ci", std::string("-x")).error(), "a new profile name may not begin with \"-\": -x");
  EXPECT_FALSE(use_profile(tool, "-h"));
  EXPECT_EQ(read_records(config.path(), "auth").size(), before);
}

}  // namespace
}  // namespace brevora::testing
