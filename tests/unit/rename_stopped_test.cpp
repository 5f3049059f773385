// A rename of a server folder stopped at either of its moments (a forked child that ends there, as a
// kill would end the program), then the program started again: the known list and the selection
// name the folder where it is, and a folder the user made meanwhile at the old name is not taken
// for the server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/setup.h"
#include "lib/app.h"
#include "settings/known_servers.h"
#include "settings/settings_store.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

int g_stop_at = -1;

TEST(RenameStopped, TheNextStartFinishesOrTakesBackARenameCutShort) {
  struct Case {
    const char* name;
    int stop_at;  // the rename's step at which its process ends; -1: it ends after the rename
    std::vector<std::string> listed;
    std::string selected;
  };
  const Case cases[] = {
      {"stopped before the folder moved", 0, {"alpha"}, "alpha"},
      {"stopped after the folder moved", 1, {"beta"}, "beta"},
      // Nothing is left for the start to redo: the user's new folder at the old name stays theirs.
      {"not stopped", -1, {"beta", "alpha"}, "alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path data = dir / "data", alpha = dir / "alpha";
    test::write_file(alpha / "server.properties", "motd=server\n");
    g_stop_at = c.stop_at;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      App app{AppOptions{data, true, 1}};
      connect_subsystems(app);
      if (!set_saved_server_folder(app, alpha.string())) ::_exit(2);
      set_rename_hook_for_tests([](int step) {
        if (step == g_stop_at) ::_exit(0);
      });
      if (!rename_server_folder(app, alpha.string(), "beta")) ::_exit(3);
      test::write_file(alpha / "server.properties", "motd=the user's own\n");
      ::_exit(set_saved_server_folder(app, alpha.string()) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The user makes a folder of their own at the old name while the program is not running.
    if (c.stop_at == 1) test::write_file(alpha / "server.properties", "motd=the user's own\n");

    App app{AppOptions{data, true, 1}};
    connect_subsystems(app);
    ASSERT_TRUE(finish_interrupted_rename(app).ok());
    std::vector<std::string> listed;
    for (const std::string& name : c.listed) listed.push_back((dir / name).string());
    EXPECT_EQ(known_servers_from_value(settings_store(app).get("known_servers")), listed);
    auto selected = get_saved_server_folder(app);
    ASSERT_TRUE(selected.ok());
    EXPECT_EQ(selected->value_or(""), (dir / c.selected).string());
    EXPECT_EQ(test::read_file(dir / (c.stop_at == 0 ? "alpha" : "beta") / "server.properties"), "motd=server\n");
  }
}

}  // namespace
}  // namespace kw
