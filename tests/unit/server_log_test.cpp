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

}  // namespace
}  // namespace kw
