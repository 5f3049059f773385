// The configuration history's folder name taken by something that is not the program's folder (a
// link to someone else's folder, a file) never stops a save, whoever saves: the assistant's
// server.properties or the website's file write through the relay. Nothing is written through
// the link or over the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "command_relay/remote_commands.h"
#include "lib/program_files.h"
#include "support/files.h"
#include "support/run_task.h"
#include "support/server_folder.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

struct HistoryNameTaken : test::ServerFolderTest {
  fs::path outside = dir.path() / "outside";
  fs::path history = server / std::string(kHistoryFolderName);

  void SetUp() override {
    ServerFolderTest::SetUp();
    test::write_file(server / "server.properties", "motd=old\n");
    test::write_file(outside / "index.json", "[]");
  }
};

TEST_F(HistoryNameTaken, TheAssistantsAndTheRelaysSavesGoOn) {
  struct Saver {
    const char* name;
    std::function<std::string(const std::string& text)> save;  // "" when saved, else why not
  };
  const Saver savers[] = {
      {"assistant",
       [&](const std::string& text) {
         auto a = call("write_generated_file", {{"filename", "server.properties"}, {"contents", text}});
         return a.ok ? std::string() : a.payload;
       }},
      {"relay",
       [&](const std::string& text) {
         const std::string payload = nlohmann::json{{"path", "server.properties"}, {"content", text}}.dump();
         CommandOutcome o = test::run_task(app, run_remote_command(app, folder, {1, "write_file", payload}));
         return o.status == "done" ? std::string() : o.result;
       }},
  };
  const auto outside_files = test::files_below(outside);
  for (const bool link : {true, false}) {
    fs::remove_all(history);
    if (link) fs::create_directory_symlink(outside, history);
    else test::write_file(history, "a file of the user's");
    for (const Saver& s : savers) {
      const std::string text = std::string("motd=") + s.name + (link ? " past a link" : " past a file") + "\n";
      EXPECT_EQ(s.save(text), "") << s.name << " " << link;
      EXPECT_EQ(test::read_file(server / "server.properties"), text) << s.name << " " << link;
      EXPECT_EQ(test::files_below(outside), outside_files) << s.name << " " << link;
      if (link) EXPECT_TRUE(fs::is_symlink(history)) << s.name;
      else EXPECT_EQ(test::read_file(history), "a file of the user's") << s.name;
    }
  }
}

}  // namespace
}  // namespace kw
