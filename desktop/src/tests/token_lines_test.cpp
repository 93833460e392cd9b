/*
 * Pins down the token line format in both directions, and the stricter JSON reading, clock
 * conversion and role id check that go with it. Most tests run a table of inputs against exact
 * results, so a changed rule shows up as one failing row that prints its input. Together they
 * separate what makes a whole line unusable from what merely leaves an optional field empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "session/token_lines.h"

namespace brevora {
namespace {

using nlohmann::json;

TEST(TokenLines, ReadsOnlyStrictTokenLines) {
  // A row that omits role or sign_in still asserts something: the line must be accepted with that
  // field absent.
  struct Case {
    std::string line;
    bool token;
    std::optional<uint32_t> role = std::nullopt;
    std::optional<std::string> sign_in = std::nullopt;
  };
  // Left without its closing brace so that rows can append further members before closing the
  // object.
  const std::string pre = R"({"access_token":"tok","expires_at":1700000000)";
  // The rows follow two rules. A role_id or sign_in_id of the wrong type or range is dropped and
  // the token still counts, as with role_id 0 or 5.0. A repeated key or a number too large for a
  // double refuses the whole line, even deep inside a member that is otherwise ignored.
  const Case cases[] = {
      {pre + "}", true},
      {pre + "}\r\n", true},
      {pre + "}\n", true},
      {"  " + pre + "}\t ", true},
      {pre + "} x", false},
      {"", false},
      {"[1]", false},
      {R"({"access_token":"","expires_at":1})", false},
      {R"({"access_token":"a b","expires_at":1})", false},
      {R"({"access_token":"a\tb","expires_at":1})", false},
      {"{\"access_token\":\"caf\xC3\xA9\",\"expires_at\":1}", false},
      {R"({"access_token":5,"expires_at":1})", false},
      {R"({"access_token":"tok","expires_at":"1"})", false},
      {R"({"access_token":"tok"})", false},
      {R"({"access_token":"tok","expires_at":1e400})", false},
      {R"({"access_token":"tok","expires_at":1e300})", false},  // beyond what the clock holds
      {pre + R"(,"role_id":0})", true},
      {pre + R"(,"role_id":-3})", true},
      {pre + R"(,"role_id":2147483648})", true},
      {pre + R"(,"role_id":5.0})", true},
      {pre + R"(,"role_id":1e3})", true},
      {pre + R"(,"role_id":"5"})", true},
      {pre + R"(,"role_id":2147483647})", true, 2147483647u},
      {pre + R"(,"role_id":7,"sign_in_id":"s-1"})", true, 7u, "s-1"},
      {pre + R"(,"sign_in_id":42})", true},
      {pre + R"(,"sign_in_id":null})", true},
      {pre + R"(,"access_token":"tok"})", false},
      {pre + R"(,"other":{"a":1,"a":2}})", false},
      {pre + R"(,"other":[1e999]})", false},
      {pre + R"(,"other":{"fine":[1,{"b":null}]}})", true},
      {"\xEF\xBB\xBF" + pre + "}", false},
  };
  for (const auto& c : cases) {
    // Each accepted row must yield the text "tok", which is why rows vary the surroundings and not
    // the token itself.
    auto token = parse_token_line(c.line);
    ASSERT_EQ(token.has_value(), c.token) << c.line;
    if (!token) continue;
    EXPECT_EQ(token->access_token, "tok");
    EXPECT_EQ(token->role_id, c.role) << c.line;
    EXPECT_EQ(token->sign_in_id, c.sign_in) << c.line;
  }
}

TEST(TokenLines, WritesBackWhatItRead) {
  struct Case {
    std::string read;
    std::string written;
  };
  // Writing isn't a plain echo: a whole expiry gains ".0", the access token comes first whatever
  // the input order, and sign_in_id is left out.
  const Case cases[] = {
      {R"({"access_token":"tok","expires_at":1700000000})", "{\"access_token\":\"tok\",\"expires_at\":1700000000.0}\n"},
      {R"({"expires_at":-86400.25,"access_token":"a\"b\\c"})",
       "{\"access_token\":\"a\\\"b\\\\c\",\"expires_at\":-86400.25}\n"},
      {R"({"access_token":"t","expires_at":1.5,"role_id":9,"sign_in_id":"never-written"})",
       "{\"access_token\":\"t\",\"expires_at\":1.5,\"role_id\":9}\n"},
  };
  for (const auto& c : cases) {
    auto token = parse_token_line(c.read);
    ASSERT_TRUE(token) << c.read;
    EXPECT_EQ(token_line(*token), c.written);
  }
}

TEST(TokenLines, TimeFromEpochSecondsFollowsTheClock) {
  using std::chrono::nanoseconds;
  // Flattens the time point to a nanosecond count, so that results compare as exact integers and a
  // refused time stays nullopt.
  auto ns = [](double s) {
    auto point = time_from_epoch_seconds(s);
    return point ? std::optional<int64_t>(std::chrono::duration_cast<nanoseconds>(point->time_since_epoch()).count())
                 : std::nullopt;
  };
  EXPECT_EQ(ns(0), 0);
  EXPECT_EQ(ns(-86400.25), -86400250000000);
  // The input stands for 1000000000.5 ns, halfway between two counts, and 1000000000 is the even
  // one.
  EXPECT_EQ(ns(1.0000000005), 1000000000) << "nearest nanosecond, ties to even";
  // A signed 64-bit nanosecond count ends near 9.22e18, so 9.2e9 seconds fits and 9.3e9 does not.
  EXPECT_EQ(ns(9.2e9), 9200000000000000000);
  EXPECT_EQ(ns(9.3e9), std::nullopt) << "past the clock's range";
  EXPECT_EQ(ns(-9.3e9), std::nullopt);
  EXPECT_EQ(ns(1.9e19), std::nullopt);
  EXPECT_EQ(ns(std::nan("")), std::nullopt);
}

TEST(TokenLines, StrictReadingRefusesRepeatsNonFiniteAndDeepNesting) {
  EXPECT_EQ(read_strict_value(R"({"a":{"b":1,"b":2}})").error(), "a key repeats");
  EXPECT_EQ(read_strict_value("[-1e999]").error(), "not a finite number");
  // These two texts mark the exact limit: 127 nested arrays are read, 128 are refused.
  std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  std::string too_deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(read_strict_value(deep_ok));
  EXPECT_FALSE(read_strict_value(too_deep));
  EXPECT_FALSE(read_strict_value(std::string(100000, '[')));
  // The values are 2^64-1, -2^63 and 2^64: the largest unsigned, the lowest signed, and one that
  // fits neither and so becomes a float.
  auto kinds = read_strict_value(R"([18446744073709551615,-9223372036854775808,18446744073709551616])");
  ASSERT_TRUE(kinds);
  EXPECT_TRUE(kinds.value()[0].is_number_unsigned());
  // is_number_integer is also true for unsigned values, so the second check is what shows the
  // number is held as signed.
  EXPECT_TRUE(kinds.value()[1].is_number_integer() && !kinds.value()[1].is_number_unsigned());
  EXPECT_TRUE(kinds.value()[2].is_number_float());
}

TEST(TokenLines, ReadRoleId) {
  EXPECT_EQ(read_role_id(json(5)).value(), 5u);
  EXPECT_EQ(read_role_id(json(2147483647)).value(), 2147483647u);
  EXPECT_EQ(read_role_id(json(0)).error(), "no role has that id");
  // 2^32 is one more than uint32_t can hold, so it has to be refused before any narrowing.
  EXPECT_EQ(read_role_id(json(uint64_t{4294967296})).error(), "no role has that id");
  // These aren't non-negative whole numbers, and they must fail with some other message than an id
  // that is merely out of range.
  for (const json& refused : {json(-1), json(2.5), json("5"), json(nullptr)}) {
    auto read = read_role_id(refused);
    ASSERT_FALSE(read) << refused;
    EXPECT_NE(read.error(), "no role has that id") << refused;
  }
}

}  // namespace
}  // namespace brevora
