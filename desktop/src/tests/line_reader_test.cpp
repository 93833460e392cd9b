#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/command.h"
#include "platform/line_reader.h"

namespace brevora::testing {
namespace {

using platform::LineReader;

// Lines up to the limit are given whole; one past it is dropped as it arrives, also without a line
// feed at the end of the input, and the lines around it are read as if it were not there.
TEST(LineReader, ALinePastTheLimitIsDroppedWholeAndReadingGoesOn) {
  const size_t limit = 64 * 1024;
  struct Case {
    std::string input;
    std::vector<std::string> lines;  // by size and first byte; "too long" for a dropped line
  };
  const std::string at_limit(limit, 'a');
  const std::string past_limit(limit + 1, '[');
  const Case cases[] = {
      {"one\n" + at_limit + "\ntwo", {"4 o", std::to_string(limit + 1) + " a", "3 t"}},
      {"one\n" + past_limit + "\ntwo\n", {"4 o", "too long", "4 t"}},
      {std::string(50 * limit, '[') + "\n" + std::string(3 * limit, '"'), {"too long", "too long"}},
  };
  for (const auto& c : cases) {
    platform::UniqueFd read_end, write_end;
    ASSERT_TRUE(platform::make_pipe(read_end, write_end));
    std::thread writer([&, fd = std::move(write_end)] {
      // Small writes, as a slow child makes them: every read adds a few bytes to a long line.
      for (size_t at = 0; at < c.input.size(); at += 4096) {
        size_t size = std::min<size_t>(4096, c.input.size() - at);
        ASSERT_EQ(::write(fd.get(), c.input.data() + at, size), static_cast<ssize_t>(size));
      }
    });
    LineReader reader(std::move(read_end), 8192, limit);
    std::vector<std::string> got;
    std::string line;
    for (;;) {
      auto result = reader.read_line(line);
      if (result == LineReader::Result::line) got.push_back(std::to_string(line.size()) + " " + line.substr(0, 1));
      else if (result == LineReader::Result::too_long) got.push_back("too long");
      else break;
    }
    writer.join();
    EXPECT_EQ(got, c.lines) << c.input.size() << " bytes";
  }
}

}  // namespace
}  // namespace brevora::testing
