#pragma once
// The vendor's account service played on 127.0.0.1 for tests: an App pointed at a stand-in HTTP
// service (account, Mojang profiles, public address), short request limits, helpers to sign in,
// register server folders and read what the service received.
//
//   struct MyTests : kw::test::AccountServiceTest {};
//   TEST_F(MyTests, X) {
//     sign_in();
//     service.route("GET", "/api/invites", kw::test::StandInReply::json("[]"));
//     EXPECT_TRUE(call("list_invites").ok);
//     EXPECT_EQ(service.requests().at(0).header("X-Device-Token"), "tok-1");
//   }
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/app.h"
#include "unit/support/call.h"
#include "unit/support/stand_in_http.h"
#include "unit/support/temp_dir.h"

namespace kw::test {

// Points the App's account, Mojang-profile and public-address services at `service` and shortens
// the account requests' time limits to `total_ms` (connect: the same).
void use_account_stand_in(App& app, StandInHttp& service, long total_ms = 3000);

// Adds folders to the known servers, as the page does when it registers them.
void add_known_servers(App& app, const std::vector<std::string>& folders);

// Marks the one-time relay migration as done, so that a test's servers keep the relay on.
void skip_relay_migration(App& app);

// The requests whose method and path are these, in arrival order.
std::vector<RecordedRequest> requests_to(const StandInHttp& service, const std::string& method,
                                         const std::string& path);

struct AccountServiceTest : ::testing::Test {
  TempDir dir;
  std::unique_ptr<App> app;
  StandInHttp service;

  void SetUp() override;
  // A command through the registry, as the page calls it.
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object());
  // Stores a device token, as a sign-in does.
  void sign_in(const std::string& token = "tok-1");
  // A server folder under the test's folder (created), known to the App.
  std::string make_folder(const std::string& name, bool relay_on = true);
};

}  // namespace kw::test
