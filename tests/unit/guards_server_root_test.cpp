// The server folder's handle at the edges of its folder: a path whose last name is ".." is refused
// by every method, and a removal whose folder is moved out from under it stops instead of going on
// in the folder it was moved to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/server_root.h"
#include "unit/support/files.h"
#include "unit/support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

TEST(ServerRootEdges, APathEndingInDotDotIsRefusedByEveryMethod) {
  test::TempDir dir;
  // The server folder and its neighbour share a folder of the test's own: "srv/.." is that one.
  const fs::path box = dir / "box", server = box / "srv", neighbour = box / "neighbour";
  test::write_file(server / "sub/keep.txt", "inside");
  test::write_file(neighbour / "sentinel.txt", "keep");
  auto opened = ServerRoot::open(server);
  ASSERT_TRUE(opened) << opened.error();
  const ServerRoot& root = *opened;
  const auto before_server = test::files_below(server), before_box = test::files_below(box);

  // Each method's answer as an error number (those answering in words: the one their text names).
  auto number = [](const auto& answer) {
    if (answer) return 0;
    return answer.error() == os_error_text(EXDEV) ? EXDEV : -1;
  };
  struct Method {
    const char* name;
    std::function<int(const std::string&)> run;
  };
  const Method methods[] = {
      {"stat_at",
       [&](const std::string& p) {
         struct stat st {};
         return root.stat_at(p, st);
       }},
      {"open_parent",
       [&](const std::string& p) {
         ParentAndName at;
         return root.open_parent(p, at);
       }},
      {"make_folder", [&](const std::string& p) { return root.make_folder(p); }},
      {"make_folders", [&](const std::string& p) { return root.make_folders(p) ? 0 : errno; }},
      {"write", [&](const std::string& p) { return number(root.write(p, "over")); }},
      {"rename from", [&](const std::string& p) { return root.rename(p, "sub/moved", false); }},
      {"rename to", [&](const std::string& p) { return root.rename("sub/keep.txt", p, true); }},
      {"remove_file", [&](const std::string& p) { return root.remove_file(p); }},
      {"open_parent_beneath", [&](const std::string& p) { return number(open_parent_beneath(root.fd(), p)); }},
  };
  for (const Method& m : methods) {
    for (const std::string path : {"..", "sub/..", "sub/../"}) {
      errno = 0;
      const int e = m.run(path);
      EXPECT_EQ(e, EXDEV) << m.name << " " << path << ": " << std::strerror(e);
      EXPECT_EQ(test::files_below(box), before_box) << m.name << " " << path;
    }
  }
  EXPECT_EQ(test::files_below(server), before_server);
}

// The folders of a removal, and what another process does while it runs: when the first of the two
// folders below "world" has been emptied, it is moved out of the tree into a folder of that
// process's own, which holds a folder named like the other one.
struct MoveAway {
  fs::path world, away;
  struct stat a {};  // the folder "a" below "world", as it was before the removal
  int moves = 0;
};
MoveAway* move_away = nullptr;

void move_emptied_folder_away(int emptied) {
  MoveAway& m = *move_away;
  struct stat st {};
  if (m.moves > 0 || ::fstat(emptied, &st) != 0) return;
  const bool is_a = st.st_dev == m.a.st_dev && st.st_ino == m.a.st_ino;
  const std::string moved = is_a ? "a" : "b", other = is_a ? "b" : "a";
  test::write_file(m.away / other / "theirs.txt", "theirs");
  fs::rename(m.world / moved, m.away / moved);
  ++m.moves;
}

TEST(ServerRootEdges, ARemovalStopsWhenTheFolderItEmptiesIsMovedAway) {
  test::TempDir dir;
  const fs::path server = dir / "srv";
  MoveAway m{server / "world", dir / "away"};
  test::write_file(m.world / "a/a.dat", "a");
  test::write_file(m.world / "b/b.dat", "b");
  fs::create_directories(m.away);
  ASSERT_EQ(::stat((m.world / "a").c_str(), &m.a), 0);
  auto root = ServerRoot::open(server);
  ASSERT_TRUE(root) << root.error();

  move_away = &m;
  set_remove_tree_up_hook_for_tests(&move_emptied_folder_away);
  const int removed = remove_tree_at(root->fd(), "world");
  set_remove_tree_up_hook_for_tests(nullptr);
  move_away = nullptr;

  ASSERT_EQ(m.moves, 1);
  // The ".." of the moved folder is no longer the folder the removal came from: it ends there,
  // and nothing in the other process's folder is touched.
  EXPECT_EQ(removed, ESTALE) << std::strerror(removed);
  const auto away = test::files_below(m.away);
  EXPECT_EQ(away.size(), 1u);
  EXPECT_TRUE(away.contains("a/theirs.txt") || away.contains("b/theirs.txt"));
  EXPECT_EQ(fs::exists(m.away / "a"), fs::exists(m.away / "b"));  // the moved folder is kept too
}

}  // namespace
}  // namespace kw
