#include <gtest/gtest.h>

#include "handshake.h"

namespace brevora {
namespace {

TEST(Handshake, AcceptsAFullLineAndIgnoresExtraKeys) {
  auto raw = check_handshake(
      R"({"port":8123,"control_token":"c","catalog":null,"endpoint":"https://e","log":"/l/apps-server.log",)"
      R"("cache":"/c","status":"ready","progress":{"x":1}}   )");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw.value().port, 8123);
  EXPECT_EQ(raw.value().control_token, "c");
  EXPECT_EQ(raw.value().catalog, std::nullopt);
  EXPECT_EQ(raw.value().directories.cache, std::optional<std::string>("/c"));
  EXPECT_EQ(raw.value().directories.spill, std::nullopt);

  Handshake handshake = handshake_from(raw.value(), "asked");
  EXPECT_EQ(handshake.profile, std::optional<std::string>("asked")) << "no announced profile: the asked one";
  EXPECT_EQ(to_json(handshake).dump(),
            R"({"base_url":"http://127.0.0.1:8123","port":8123,"catalog":null,"log":"/l/apps-server.log",)"
            R"("endpoint":"https://e","profile":"asked"})");
  EXPECT_FALSE(to_json(handshake).contains("control_token"));
}

TEST(Handshake, RefusesWithTheTwoTextForms) {
  struct Case {
    const char* line;
    const char* prefix;
  };
  const Case cases[] = {
      {R"({"port":70000,"control_token":"c","endpoint":"e"})", "unexpected handshake: "},
      {R"({"port":1,"endpoint":"e"})", "unexpected handshake: missing field `control_token`"},
      {R"({"port":1,"port":2,"control_token":"c","endpoint":"e"})", "unexpected handshake: duplicate field `port`"},
      {R"({"port":"1","control_token":"c","endpoint":"e"})", "unexpected handshake: "},
      {R"({"port":1,"control_token":"c","endpoint":"e"} trailing)", "unexpected handshake: "},
      {R"([1,2])", "unexpected handshake "},
      {"listening on 8080", "unexpected handshake \"listening on 8080\": "},
  };
  for (const auto& c : cases) {
    auto raw = check_handshake(c.line);
    ASSERT_FALSE(raw) << c.line;
    EXPECT_EQ(raw.error().rfind(c.prefix, 0), 0u) << c.line << " gave " << raw.error();
  }
}

TEST(Handshake, AnnouncedProfileWins) {
  auto raw = check_handshake(R"({"port":1,"control_token":"c","endpoint":"e","profile":"work"})");
  ASSERT_TRUE(raw);
  EXPECT_EQ(handshake_from(raw.value(), "asked").profile, std::optional<std::string>("work"));
}

}  // namespace
}  // namespace brevora
