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
  // What the user did before the rename, and after it while the program was not running.
  enum class User {
    Nothing,
    ListedTheNewNameBefore,
    MovedTheFolderOnAndPutAnotherAtTheOldName,
    MovedTheFolderOnAndPutOthersAtBothNames,
  };
  struct Case {
    const char* name;
    int stop_at;  // the rename's step at which its process ends; -1: it ends after the rename
    User user;
    std::vector<std::string> listed;
    std::string selected;  // "" for none
    std::string server;    // where the server's folder is in the end
  };
  const Case cases[] = {
      {"stopped before the folder moved", 0, User::Nothing, {"alpha"}, "alpha", "alpha"},
      // The new name was listed before the rename (a folder since gone): the take-back leaves it.
      {"stopped before the folder moved, the new name listed",
       0,
       User::ListedTheNewNameBefore,
       {"beta", "alpha"},
       "alpha",
       "alpha"},
      {"stopped after the folder moved", 1, User::Nothing, {"beta"}, "beta", "beta"},
      // Neither name holds the folder the rename recorded: the folder now at the old name is
      // another server's, never taken for this one, and the server stays listed under its new name
      // (shown again once its folder is back there).
      {"stopped after the folder moved, which the user moved on",
       1,
       User::MovedTheFolderOnAndPutAnotherAtTheOldName,
       {"beta"},
       "",
       "gamma"},
      // ... and another at the new name too: no name is left that the server may be shown under.
      {"stopped after the folder moved, which the user moved on and replaced at both names",
       1,
       User::MovedTheFolderOnAndPutOthersAtBothNames,
       {},
       "",
       "gamma"},
      // Nothing is left for the start to redo: the user's new folder at the old name stays theirs.
      {"not stopped", -1, User::Nothing, {"beta", "alpha"}, "alpha", "beta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path data = dir / "data", alpha = dir / "alpha", beta = dir / "beta";
    test::write_file(alpha / "server.properties", "motd=server\n");
    g_stop_at = c.stop_at;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      App app{AppOptions{data, true, 1}};
      connect_subsystems(app);
      if (c.user == User::ListedTheNewNameBefore) {
        test::write_file(beta / "server.properties", "motd=gone since\n");
        if (!set_saved_server_folder(app, beta.string())) ::_exit(5);
        fs::remove_all(beta);
      }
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
    // While the program is not running the user makes a folder of their own at the old name, or
    // moves the renamed folder on and puts another server's folder at the old name.
    if (c.user == User::MovedTheFolderOnAndPutAnotherAtTheOldName ||
        c.user == User::MovedTheFolderOnAndPutOthersAtBothNames)
      fs::rename(beta, dir / "gamma");
    if (c.user == User::MovedTheFolderOnAndPutOthersAtBothNames)
      test::write_file(beta / "server.properties", "motd=a third\n");
    if (c.stop_at == 1) test::write_file(alpha / "server.properties", "motd=the user's own\n");

    App app{AppOptions{data, true, 1}};
    connect_subsystems(app);
    ASSERT_TRUE(finish_interrupted_rename(app).ok());
    std::vector<std::string> listed;
    for (const std::string& name : c.listed) listed.push_back((dir / name).string());
    EXPECT_EQ(known_servers_from_value(settings_store(app).get("known_servers")), listed);
    auto selected = get_saved_server_folder(app);
    ASSERT_TRUE(selected.ok());
    EXPECT_EQ(selected->value_or(""), c.selected.empty() ? "" : (dir / c.selected).string());
    EXPECT_EQ(test::read_file(dir / c.server / "server.properties"), "motd=server\n");
  }
}

}  // namespace
}  // namespace kw
