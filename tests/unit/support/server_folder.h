#pragma once
// A fixture with a server folder in a temporary folder, an App that keeps secrets in memory, and
// commands called on the folder the way the page calls them.
//
//   struct MyTests : kw::test::ServerFolderTest {};
//   TEST_F(MyTests, X) { EXPECT_EQ(call("list_backups").payload, "[]"); }
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/command_registry.h"
#include "call.h"
#include "lib/command.h"
#include "temp_dir.h"

namespace kw::test {

struct ServerFolderTest : ::testing::Test {
  explicit ServerFolderTest(const std::string& name = "srv") : server(dir.path() / name), folder(server.string()) {}

  TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 2}};
  std::filesystem::path server;
  std::string folder;

  void SetUp() override { std::filesystem::create_directories(server); }

  // The command with `folder` set to this server's folder, or to `other`.
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(), const std::string& other = "") {
    args["folder"] = other.empty() ? folder : other;
    return kw::test::call(app, command_registry(), name, std::move(args));
  }
};

}  // namespace kw::test
