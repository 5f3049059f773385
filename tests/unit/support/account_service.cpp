#include "unit/support/account_service.h"

#include "account_client/client.h"
#include "app/command_registry.h"
#include "app/setup.h"
#include "lib/command.h"
#include "settings/credentials.h"
#include "settings/server_config.h"
#include "settings/settings_store.h"

namespace kw::test {

void use_account_stand_in(App& app, StandInHttp& service, long total_ms) {
  app.endpoints().set("account", service.url());
  app.endpoints().set("mojang_profiles", service.url("/mojang"));
  app.endpoints().set("public_ip", service.url("/ip"));
  auto& limits = app.part<AccountLimits>();
  limits.connect = std::chrono::milliseconds(total_ms);
  limits.total = std::chrono::milliseconds(total_ms);
}

// ASSERT_TRUE leaves only this helper, so the caller runs on after a failed write. Nothing here
// looks for duplicates: a folder passed twice is pushed twice.
void add_known_servers(App& app, const std::vector<std::string>& folders) {
  ASSERT_TRUE(settings_store(app).update([&](json::Value& all) {
    for (const auto& f : folders) all["known_servers"].push_back(f);
  }));
}

void skip_relay_migration(App& app) {
  ASSERT_TRUE(settings_store(app).update([](json::Value& all) { all["farlink_default_off_migration_done"] = true; }));
}

std::vector<RecordedRequest> requests_to(const StandInHttp& service, const std::string& method,
                                         const std::string& path) {
  std::vector<RecordedRequest> out;
  for (auto& r : service.requests())
    if (r.method == method && r.path() == path) out.push_back(std::move(r));
  return out;
}

void AccountServiceTest::SetUp() {
  std::filesystem::create_directories(dir.path() / "data");
  app = std::make_unique<App>(AppOptions{dir.path() / "data", true, 2});
  connect_subsystems(*app);  // composed as the program's: the relay reaches commands through the dispatcher
  // Must come before a test's first command, or requests would go to the endpoints the App was
  // made with.
  use_account_stand_in(*app, service);
  service.route("GET", "/ip", StandInReply{200, {{"Content-Type", "text/plain"}}, "203.0.113.7\n"});
}

Answer AccountServiceTest::call(const std::string& name, nlohmann::json args) {
  return test::call(*app, command_registry(), name, std::move(args));
}

void AccountServiceTest::sign_in(const std::string& token) { ASSERT_TRUE(save_device_token(*app, token)); }

std::string AccountServiceTest::make_folder(const std::string& name, bool relay_on) {
  const auto folder = dir.path() / "servers" / name;
  std::filesystem::create_directories(folder);
  const std::string f = folder.string();
  // EXPECT and not ASSERT, which can't be used in a function that returns a value. With relay_on
  // false nothing is written here, so the config's default applies.
  if (relay_on) EXPECT_TRUE(update_server_config(f, [](ServerConfig& c) { c.farlink_enabled = true; }));
  add_known_servers(*app, {f});
  return f;
}

}  // namespace kw::test
