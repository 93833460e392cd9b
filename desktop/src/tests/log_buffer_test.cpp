/*
 * Feeds lines made of a source, two spaces and a text into the log buffer and checks the entries
 * and pages that come out. A text with a bracketed stamp starts an entry; one without is joined to
 * the newest entry if the source is the same, or else becomes an entry of its own. Pages are then
 * cut from the entries by search, sort order, anchor and limit, with the sequence number as the
 * anchor.
 */
#include <gtest/gtest.h>

#include "logs/buffer.h"

namespace brevora {
namespace {

const std::string kMarker = kTruncatedMarker;

TEST(LogBuffer, TurnsLinesIntoEntries) {
  LogBuffer buffer;
  buffer.append("server  [INFO] ready");
  buffer.append("shell  [2026-01-01T10:00:00+00:00] first");
  buffer.append("shell    continued");
  // The newest entry is from "shell" by now, so this line cannot continue the earlier "server"
  // entry and starts a new one.
  buffer.append("server    not a shell line");
  buffer.append("app  [no bracket end");
  buffer.append("no two spaces");
  // Six lines give five entries. Sorting by stamp keeps the order of arrival here: "INFO" stays
  // before "2026-", though as text it would come after.
  auto page = buffer.page(std::nullopt, LogSort::stamp, false, std::nullopt, std::nullopt, 100);
  ASSERT_EQ(page.entries.size(), 5u);
  EXPECT_EQ(page.entries[0].sequence, 0u);
  EXPECT_EQ(page.entries[0].source, "server");
  EXPECT_EQ(page.entries[0].stamp, "INFO");
  EXPECT_EQ(page.entries[0].message, "ready");
  EXPECT_EQ(page.entries[1].message, "first\n  continued") << "a continuation keeps its two spaces";
  EXPECT_EQ(page.entries[2].source, "server");
  EXPECT_EQ(page.entries[2].stamp, "INFO") << "inherits the source's last stamp";
  EXPECT_EQ(page.entries[2].message, "  not a shell line");
  EXPECT_EQ(page.entries[3].source, "app");
  EXPECT_EQ(page.entries[3].message, "[no bracket end");
  EXPECT_EQ(page.entries[4].source, "");
  EXPECT_EQ(page.entries[4].message, "no two spaces");
}

TEST(LogBuffer, CapsOneEntryAt256KiBWithOneMarker) {
  struct Case {
    size_t start;
    size_t expected_size;
  };
  // A message of 262,100 bytes takes LF and 43 bytes of a 100-byte continuation, then the marker;
  // one of exactly 262,143 or 262,144 bytes takes only the marker.
  const Case cases[] = {{262100, 262100 + 1 + 43 + kMarker.size()},
                        {262143, 262143 + kMarker.size()},
                        {262144, 262144 + kMarker.size()}};
  for (const auto& c : cases) {
    LogBuffer buffer;
    // The size counts the message alone, without the source and the stamp.
    buffer.append("app  [s] " + std::string(c.start, 'm'));
    buffer.append("app  " + std::string(100, 'c'));
    // Comes after the marker is set, and must add neither text nor a second marker.
    buffer.append("app  more");
    auto page = buffer.page(std::nullopt, LogSort::stamp, false, std::nullopt, std::nullopt, 10);
    ASSERT_EQ(page.entries.size(), 1u);
    const std::string& message = page.entries[0].message;
    EXPECT_EQ(message.size(), c.expected_size) << c.start;
    EXPECT_EQ(message.compare(message.size() - kMarker.size(), kMarker.size(), kMarker), 0);
    // The first place where the marker is found is also the end of the message, so there is no
    // earlier one.
    EXPECT_EQ(message.find(kMarker), message.size() - kMarker.size()) << "the marker stands there once";
  }
}

TEST(LogBuffer, TrimsByBytesAndKeepsNumbering) {
  LogBuffer buffer;
  std::string big(1024 * 1024, 'x');
  for (int i = 0; i < 6; ++i) buffer.append("app  [s] " + big);
  auto page = buffer.page(std::nullopt, LogSort::stamp, false, std::nullopt, std::nullopt, 100);
  EXPECT_EQ(page.total, 4u);
  EXPECT_LE(buffer.byte_total(), kLogBudgetBytes);
  buffer.append("app  [s] small");
  page = buffer.page(std::nullopt, LogSort::stamp, false, std::nullopt, std::nullopt, 100);
  // Seven entries were appended, so the last is number 6, although only four of the first six were
  // kept: trimming does not renumber, and a sequence number stays usable as an anchor.
  EXPECT_EQ(page.entries.back().sequence, 6u);
}

class LogPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every line has a stamp, so none is joined to another and the sequence number equals i. The
    // sources take turns: 334 entries for "shell", 333 each for "server" and "app". Only entry 500
    // contains "ERROR".
    for (int i = 0; i < 1000; ++i) {
      const char* source = i % 3 == 0 ? "shell" : (i % 3 == 1 ? "server" : "app");
      buffer.append(std::string(source) + "  [" + std::to_string(i) + "] message " + std::to_string(i) +
                    (i == 500 ? " ERROR here" : ""));
    }
  }
  LogBuffer buffer;
};

TEST_F(LogPageTest, PagingAnchorsAndLimits) {
  struct Case {
    const char* name;
    std::optional<uint64_t> before, after, limit;
    bool descending;
    size_t count;
    // Left empty where the page has no entries, so that the check does not index into an empty
    // array.
    std::optional<uint64_t> first_sequence;
    bool more_before, anchor_lost;
  };
  // Without an anchor the page is taken from the newest end: 300 of 1000 gives 700 to 999, and
  // descending order only turns that page round. Anchors are exclusive: before 400 gives 100 to
  // 399, after 900 gives the 99 entries from 901. more_before tells whether older entries exist,
  // so it is true even for a limit of zero. An anchor that is not found gives an empty page marked
  // as lost.
  const Case cases[] = {
      {"latest page", std::nullopt, std::nullopt, 300, false, 300, 700, true, false},
      {"latest page descending", std::nullopt, std::nullopt, 300, true, 300, 999, true, false},
      {"default limit", std::nullopt, std::nullopt, std::nullopt, false, 300, 700, true, false},
      {"limit capped at 2000", std::nullopt, std::nullopt, 5000, false, 1000, 0, false, false},
      {"limit zero", std::nullopt, std::nullopt, 0, false, 0, std::nullopt, true, false},
      {"before the first", 0, std::nullopt, 300, false, 0, std::nullopt, false, false},
      {"before 400", 400, std::nullopt, 300, false, 300, 100, true, false},
      {"before 200", 200, std::nullopt, 300, false, 200, 0, false, false},
      {"after the last", std::nullopt, 999, 300, false, 0, std::nullopt, true, false},
      {"after 900", std::nullopt, 900, 300, false, 99, 901, true, false},
      {"lost anchor", 5000, std::nullopt, 300, false, 0, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    auto answer = read_log_page(buffer, "/logs", std::nullopt, std::nullopt, c.descending, c.before, c.after, c.limit);
    EXPECT_EQ(answer["entries"].size(), c.count) << c.name;
    if (c.first_sequence) EXPECT_EQ(answer["entries"][0]["sequence"], *c.first_sequence) << c.name;
    EXPECT_EQ(answer["more_before"], c.more_before) << c.name;
    EXPECT_EQ(answer["anchor_lost"], c.anchor_lost) << c.name;
    // Both counts cover the whole buffer and do not change with the anchor or the limit.
    EXPECT_EQ(answer["matching"], 1000u) << c.name;
    EXPECT_EQ(answer["total"], 1000u) << c.name;
    EXPECT_EQ(answer["directory"], "/logs");
  }
}

TEST_F(LogPageTest, SearchAndSort) {
  // Matches only if the outer spaces are cut and case is ignored: the message has a single space
  // before "ERROR".
  auto found = read_log_page(buffer, "", std::string("  Error "), std::nullopt, false, std::nullopt, std::nullopt, 10);
  ASSERT_EQ(found["entries"].size(), 1u);
  EXPECT_EQ(found["entries"][0]["sequence"], 500u);
  EXPECT_EQ(found["matching"], 1u);

  auto blank = read_log_page(buffer, "", std::string("   "), std::nullopt, false, std::nullopt, std::nullopt, 10);
  EXPECT_EQ(blank["matching"], 1000u) << "a search of spaces filters nothing";

  // Entry 10 exists but does not contain "error", so the anchor is looked up among the matching
  // entries only.
  auto excluded = read_log_page(buffer, "", std::string("error"), std::nullopt, false, 10, std::nullopt, 10);
  EXPECT_TRUE(excluded["anchor_lost"]) << "an anchor the search excludes is lost";

  // Sources sort by name and keep the order of arrival within each: "app" fills places 0 to 332
  // starting with entry 2, "server" 333 to 665, and "shell" the rest up to entry 999.
  auto by_source = read_log_page(buffer, "", std::nullopt, LogSort::source, false, std::nullopt, std::nullopt, 2000);
  const auto& entries = by_source["entries"];
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries[0]["source"], "app");
  EXPECT_EQ(entries[0]["sequence"], 2u);
  EXPECT_EQ(entries[333]["source"], "server");
  EXPECT_EQ(entries[999]["source"], "shell");
  EXPECT_EQ(entries[999]["sequence"], 999u);

  // The order of the keys is part of the check; an object that sorted its keys would begin with
  // "anchor_lost".
  std::string keys;
  for (const auto& item : found.items()) keys += item.key() + ",";
  EXPECT_EQ(keys, "directory,entries,matching,total,more_before,anchor_lost,");
}

TEST(LogEntry, MatchesWithUnicodeLowerCasing) {
  LogEntry entry{0, "shell", "S", "Ärger mit ΣΊΣΥΦΟΣ"};
  EXPECT_TRUE(entry.matches(std::string("ärger")));
  // substr counts bytes, and these Greek letters take two each in UTF-8, so six bytes are the
  // first three letters. That leaves out the last letter, where Greek writes a different small
  // sigma.
  EXPECT_TRUE(entry.matches(std::string("σίσυφος").substr(0, 6)));
  EXPECT_FALSE(entry.matches(std::string("nope")));
  EXPECT_TRUE(entry.matches(std::nullopt));
}

}  // namespace
}  // namespace brevora
