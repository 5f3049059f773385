// read_server_log: whole lines from a byte offset of logs/latest.log, decoded leniently.
#include "server_process/server_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

// A line longer than a page comes in pieces, each ending where a character ends: joined, they are
// the line as written, with no character split into replacement characters.
TEST_F(ServerLog, PiecesOfALongLineSplitNoCharacter) {
  const std::string chars = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!";  // two, three, four and one byte
  auto line_of = [&](size_t bytes) {
    std::string line;
    while (line.size() < bytes) line += chars;
    return line;
  };
  // Reads the whole log in pages: the pieces of its first line joined, and the lines after it.
  auto read_pages = [&](auto read_at) {
    Lines lines;
    uint64_t offset = 0;
    for (int calls = 0; calls < 200; ++calls) {
      Result<LogChunk> chunk = read_at(offset);
      if (!chunk.ok() || chunk->next_offset == offset) break;
      lines.insert(lines.end(), chunk->lines.begin(), chunk->lines.end());
      offset = chunk->next_offset;
    }
    std::string first;
    while (lines.size() > 1) {
      first += lines.front();
      lines.erase(lines.begin());
    }
    return std::pair{first, lines};
  };

  const std::string long_line = line_of(2 * kLogPageBytes + 100);
  write(long_line + "\nend\n");
  EXPECT_EQ(read_pages([&](uint64_t at) { return read_server_log(folder, at); }), std::pair(long_line, Lines{"end"}));
  // Every place a page end can fall in a character, with pages barely larger than one.
  const std::string short_line = line_of(100);
  write(short_line + "\nend\n");
  for (size_t page = 4; page <= 7; ++page)
    EXPECT_EQ(read_pages([&](uint64_t at) { return read_log_page(folder, at, page); }),
              std::pair(short_line, Lines{"end"}))
        << page;
}

}  // namespace
}  // namespace kw
