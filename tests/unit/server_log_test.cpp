// read_server_log: whole lines from a byte offset of logs/latest.log, decoded leniently, a line
// longer than the limit cut.
#include "server_process/server_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "lib/line_reader.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct ServerLog : ::testing::Test {
  test::TempDir dir;
  std::string folder = dir.path().string();
  void write(const std::string& bytes, bool append = false) {
    fs::create_directories(dir.path() / "logs");
    std::ofstream(dir.path() / "logs/latest.log", append ? std::ios::binary | std::ios::app : std::ios::binary)
        << bytes;
  }
  LogChunk read(uint64_t offset) {
    auto r = read_server_log(folder, offset);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : LogChunk{};
  }
};

TEST_F(ServerLog, NoLogIsAnEmptyChunk) {
  EXPECT_EQ(read(0), (LogChunk{{}, 0}));
  EXPECT_EQ(read(123), (LogChunk{{}, 0}));
  EXPECT_EQ(read_server_log("/no/such/folder", 5)->next_offset, 0u);
}

TEST_F(ServerLog, LinesFromAnOffset) {
  struct Case {
    std::string file;
    uint64_t offset;
    Lines lines;
    uint64_t next;
  } cases[] = {
      {"a\r\nb\n", 0, {"a", "b"}, 5},
      {"a\r\nb\n", 5, {}, 5},  // at the end
      {"a\r\nb\n", 3, {"b"}, 5},
      {"one\ntwo\n", 100, {"one", "two"}, 8},  // beyond the end: a rotated, shorter file from its start
      {"x\n\ny\n", 0, {"x", "", "y"}, 5},      // two line feeds make an empty line, the last makes none
      {"a\rb\n", 0, {"a\rb"}, 4},              // a carriage return not before a line feed stays
      {"bad\xff\xfe\n", 0, {"bad\xEF\xBF\xBD\xEF\xBF\xBD"}, 6},  // offsets count bytes
  };
  for (const auto& c : cases) {
    write(c.file);
    EXPECT_EQ(read(c.offset), (LogChunk{c.lines, c.next})) << ::testing::PrintToString(c.file) << " @" << c.offset;
  }
}

TEST_F(ServerLog, ALineBeingWrittenIsNeitherSplitNorRepeated) {
  write("[12:00:00] Done\n[12:00:01] Pla");
  LogChunk first = read(0);
  EXPECT_EQ(first.lines, Lines{"[12:00:00] Done"});
  EXPECT_EQ(first.next_offset, 16u);
  // Nothing new but the same unfinished line: nothing yet, same offset.
  EXPECT_EQ(read(first.next_offset), (LogChunk{{}, 16}));
  write("yer joined\n[12:00:02] ne", true);
  LogChunk second = read(first.next_offset);
  EXPECT_EQ(second.lines, Lines{"[12:00:01] Player joined"});
  write("xt\n", true);
  EXPECT_EQ(read(second.next_offset).lines, Lines{"[12:00:02] next"});
}

// A line longer than the limit is answered at once as its first part, cut where a character ends
// and followed by the note; the rest of it is skipped, and the next call goes on after it.
TEST_F(ServerLog, ALongLineIsCutBetweenCharacters) {
  const std::string chars = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!";  // two, three, four and one byte
  auto line_of = [&](size_t bytes) {
    std::string line;
    while (line.size() < bytes) line += chars;
    return line;
  };
  // The kept part of a cut line, checked to be a start of `line` ending where a character does.
  auto kept_of = [](const std::string& shown, const std::string& line, size_t limit) {
    EXPECT_TRUE(shown.ends_with(kCutLineNote)) << shown;
    const std::string kept = shown.substr(0, shown.size() - std::min(shown.size(), kCutLineNote.size()));
    EXPECT_TRUE(kept.size() <= limit && kept.size() + 4 > limit) << kept.size() << " of " << limit;
    EXPECT_EQ(kept, line.substr(0, kept.size()));
  };

  const std::string long_line = line_of(2 * kLogPageBytes + 100);
  write(long_line + "\nend\n");
  LogChunk first = read(0);
  ASSERT_EQ(first.lines.size(), 1u);
  kept_of(first.lines[0], long_line, kMaxLineBytes);
  EXPECT_EQ(first.next_offset, long_line.size() + 1);
  EXPECT_EQ(read(first.next_offset), (LogChunk{{"end"}, long_line.size() + 5}));
  // Every place the limit can fall in a character, with limits barely larger than one.
  const std::string short_line = line_of(100);
  write(short_line + "\nend\n");
  for (size_t limit = 4; limit <= 7; ++limit) {
    auto chunk = read_log_page(folder, 0, kLogPageBytes, limit);
    ASSERT_TRUE(chunk.ok()) << chunk.error();
    ASSERT_EQ(chunk->lines.size(), 2u) << limit;
    kept_of(chunk->lines[0], short_line, limit);
    EXPECT_EQ(chunk->lines[1], "end");
  }
}

// A cut line still being written is answered once; its rest is skipped as it grows, and the lines
// after its end come as usual.
TEST_F(ServerLog, ACutLineStillBeingWrittenIsAnsweredOnce) {
  write("a\n" + std::string(kMaxLineBytes + 10, 'x'));
  LogChunk first = read(0);
  EXPECT_EQ(first.lines, (Lines{"a", std::string(kMaxLineBytes, 'x') + std::string(kCutLineNote)}));
  EXPECT_EQ(first.next_offset, kMaxLineBytes + 12);
  write("yyy", true);
  EXPECT_EQ(read(first.next_offset), (LogChunk{{}, kMaxLineBytes + 15}));
  write("z\nnext\n", true);
  EXPECT_EQ(read(kMaxLineBytes + 15), (LogChunk{{"next"}, kMaxLineBytes + 22}));
}

}  // namespace
}  // namespace kw
