// The small pieces of the shell interface: state objects by type and the menu's accelerator texts.
#include <gtest/gtest.h>

#include "shell/shell.h"

namespace brevora::shell {
namespace {

// Checks two separate pieces of the shell: StateRegistry, which keeps one shared object per type,
// and parse_accelerator, which turns a menu text into a key and its modifiers or into nothing.
// Gate and Other exist only as types to register and look up.
struct Gate {
  int n = 0;
};
struct Other {};

TEST(StateRegistry, OneStatePerTypeAndTheFirstIsKept) {
  StateRegistry states;
  EXPECT_EQ(states.get<Gate>(), nullptr);
  auto first = std::make_shared<Gate>(Gate{1});
  EXPECT_TRUE(states.manage(first));
  EXPECT_FALSE(states.manage(std::make_shared<Gate>(Gate{2})));
  // Compares pointers, so this holds only if the very object registered first is still there.
  EXPECT_EQ(states.get<Gate>(), first);
  EXPECT_EQ(states.get<Other>(), nullptr);
}

TEST(Accelerators, TheMenuTableTextsReadAsKeys) {
  struct Case {
    const char* text;
    std::optional<std::string> key;
    bool primary, shift, alt;
  };
  // "Ctrl" and "CmdOrCtrl" both set primary. A single letter is lowered, "Q" to "q", while "F1"
  // keeps its case. In "Alt++" the last plus is the key, but "CmdOrCtrl+" has none and is refused.
  const Case cases[] = {
      {"CmdOrCtrl+,", ",", true, false, false},
      {"CmdOrCtrl+Q", "q", true, false, false},
      {"Ctrl+Shift+F1", "F1", true, true, false},
      {"Alt++", "+", false, false, true},
      {"F5", "F5", false, false, false},
      {"", std::nullopt, false, false, false},
      {"Hyper+X", std::nullopt, false, false, false},
      {"CmdOrCtrl+", std::nullopt, false, false, false},
      {"CmdOrCtrl+F-1", std::nullopt, false, false, false},
      {"CmdOrCtrl+\x01", std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    auto accel = parse_accelerator(c.text);
    // Must come before the key is compared: past the next line both sides are known to hold a
    // value.
    ASSERT_EQ(accel.has_value(), c.key.has_value()) << c.text;
    if (!accel) continue;
    EXPECT_EQ(accel->key, *c.key) << c.text;
    EXPECT_EQ(accel->primary, c.primary) << c.text;
    EXPECT_EQ(accel->shift, c.shift) << c.text;
    EXPECT_EQ(accel->alt, c.alt) << c.text;
  }
}

}  // namespace
}  // namespace brevora::shell
