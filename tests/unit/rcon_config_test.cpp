// Each server's RCON set-up: port, password in the credential store, the keys written into the
// game server's files, the two page commands, and a whole round with the fake game server.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "app/command_registry.h"
#include "lib/app.h"
#include "lib/command.h"
#include "rcon/rcon.h"
#include "rcon_test_support.h"
#include "settings/credentials.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"
#include "support/broken_keyring.h"
#include "support/call.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// Checks what a server's folder and the credential store hold after RCON is set up, and what a
// later load then returns. The fixture's tests share one App and one temporary server folder: most
// configure first, then compare the stored password with the exact text of the settings file.
// Tests without the fixture build an App around a keyring that refuses, to show when the password
// in the settings file stands in for the stored one and when the keyring's error is reported. The
// last fixture test launches a real child process and is skipped where that can't run.
struct RconConfig : ::testing::Test {
  // Declared first because app and folder both use its path in their initialisers, and because
  // members are destroyed in reverse order, so the App ends before dir does.
  test::TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 2}};
  std::string folder = (dir.path() / "server").string();
  void SetUp() override { fs::create_directories(folder); }

  // Runs a task on the application's runtime (whose blocking pool ends before its workers do).
  template <class T>
  T run(Task<T> task) {
    return test::run_task(app.runtime().executor(), std::move(task));
  }
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
  // on.
  void make_rust() {
    ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.game_type = GameType::Rust; }).ok());
  }
  // A failed read and a password that was never stored both come back as nullopt, so tests assert
  // the result before they dereference it.
  std::optional<std::string> stored() {
    auto id = get_server_id(app, folder);
    auto s = get_rcon_password(app, *id);
    return s.ok() ? *s : std::nullopt;
  }
};

TEST(RconPort, GamePortPlusTenWithinRange) {
  EXPECT_EQ(rcon_port_for_game_port(25565), 25575);
  EXPECT_EQ(rcon_port_for_game_port(0), 10);
  EXPECT_EQ(rcon_port_for_game_port(65524), 65534);
  // The last game port whose sum still fits in 16 bits: 65525 + 10 = 65535. Above it the result
  // stays at 65535 instead of wrapping round.
  EXPECT_EQ(rcon_port_for_game_port(65525), 65535);
  EXPECT_EQ(rcon_port_for_game_port(65535), 65535);
  // An unknown game port counts as 25565, hence 25575.
  EXPECT_EQ(rcon_port_for_game_port(std::nullopt), 25575);
}

TEST(RconPassword, FortyEightLowerCaseHexDigitsFreshEachTime) {
  auto a = make_rcon_password();
  auto b = make_rcon_password();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 48u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
  // 48 hex digits can spell 16^48 values, so an equal pair would point to repeated output, not to
  // chance.
  EXPECT_NE(*a, *b);
}

TEST_F(RconConfig, NeverStartedServerIsNotSetUp) {
  test::write_file(fs::path(folder) / "server.properties", "server-port=30000\n");
  auto params = load_rcon_params_blocking(app, folder);
  ASSERT_FALSE(params.ok());
  EXPECT_EQ(params.error(), "RCON isn't set up for this server yet - start it once first");
  auto status = get_rcon_status(app, folder);
  ASSERT_TRUE(status.ok()) << status.error();
  // The status gives the port a start would use, 30000 + 10, even though there is no password yet.
  EXPECT_EQ(*status, (RconStatus{false, 30010}));
  // Only the identity was made; the game's files are untouched.
  EXPECT_EQ(test::read_file(fs::path(folder) / "server.properties"), "server-port=30000\n");
}

TEST_F(RconConfig, FirstStartMakesThePasswordLaterStartsRewriteTheSame) {
  const fs::path props = fs::path(folder) / "server.properties";
  // One text with the awkward cases together: CRLF endings, spaces around the = of rcon.port, a
  // wrong port, RCON switched off, and no line ending after the last line.
  test::write_file(
      props, "#Minecraft server properties\r\nmotd=Hi\r\nserver-port=25565\r\nrcon.port = 1\r\nenable-rcon=false");
  ASSERT_TRUE(ensure_rcon_configured_blocking(app, folder).ok());
  auto pw = stored();
  ASSERT_TRUE(pw);
  EXPECT_EQ(pw->size(), 48u);
  // Keys already in the file are rewritten where they stand, so rcon.port stays above enable-rcon;
  // the absent rcon.password is appended. Each line now ends in a bare LF.
  const std::string expected =
      "#Minecraft server properties\nmotd=Hi\nserver-port=25565\nrcon.port=25575\n"
      "enable-rcon=true\nrcon.password=" +
      *pw + "\n";
  EXPECT_EQ(test::read_file(props), expected);

  // Edited by hand, and the game port moved: the next start puts the keys back, same password.
  test::write_file(props, "server-port=30000\nrcon.password=changed\n");
  ASSERT_TRUE(ensure_rcon_configured_blocking(app, folder).ok());
  EXPECT_EQ(stored(), pw);
  // Here rcon.password is the key that keeps its place, while the two missing ones are appended,
  // enable-rcon before rcon.port. The port follows the moved game port: 30000 + 10.
  EXPECT_EQ(test::read_file(props),
            "server-port=30000\nrcon.password=" + *pw + "\nenable-rcon=true\nrcon.port=30010\n");
  auto params = load_rcon_params_blocking(app, folder);
  ASSERT_TRUE(params.ok()) << params.error();
  EXPECT_EQ(*params, (RconParams{30010, *pw}));
}

TEST_F(RconConfig, MissingPropertiesFileGetsTheThreeLines) {
  // Uses the Task forms of the two calls, which have to be run on the application's runtime; the
  // test above covers their _blocking forms.
  auto s = run(ensure_rcon_configured(app, folder));
  ASSERT_TRUE(s.ok()) << s.error();
  auto params = run(load_rcon_params(app, folder));
  ASSERT_TRUE(params.ok()) << params.error();
  EXPECT_EQ(params->port, 25575);
  EXPECT_EQ(test::read_file(fs::path(folder) / "server.properties"),
            "enable-rcon=true\nrcon.port=25575\nrcon.password=" + params->password + "\n");
}

TEST_F(RconConfig, RustServerGetsItsCfgFile) {
  // The game type has to be saved before the set-up runs, since it decides which settings file is
  // written.
  make_rust();
  ASSERT_TRUE(ensure_rcon_configured_blocking(app, folder).ok());
  auto pw = stored();
  ASSERT_TRUE(pw);
  EXPECT_EQ(test::read_file(fs::path(folder) / "cfg/server.cfg"),
            "rcon.port \"25575\"\nrcon.password \"" + *pw + "\"\nrcon.web \"true\"\n");
  // The game port comes from the cfg file for a Rust server.
  test::write_file(fs::path(folder) / "cfg/server.cfg", "server.port \"28015\"\n  rcon.port 28016\n");
  ASSERT_TRUE(ensure_rcon_configured_blocking(app, folder).ok());
  // The indented, unquoted rcon.port line is replaced in place and loses its indent; 28015 + 10 =
  // 28025 takes over from 28016. The password is the one from the first start.
  EXPECT_EQ(test::read_file(fs::path(folder) / "cfg/server.cfg"),
            "server.port \"28015\"\nrcon.port \"28025\"\nrcon.password \"" + *pw + "\"\nrcon.web \"true\"\n");
}

TEST_F(RconConfig, RegenerateReplacesStoresAndWrites) {
  ASSERT_TRUE(ensure_rcon_configured_blocking(app, folder).ok());
  auto old_pw = stored();
  ASSERT_TRUE(regenerate_rcon_password(app, folder).ok());
  auto new_pw = stored();
  ASSERT_TRUE(new_pw);
  EXPECT_NE(new_pw, old_pw);
  // The line ending in the searched text makes the value match to its end, not just as the start
  // of a longer one.
  EXPECT_NE(test::read_file(fs::path(folder) / "server.properties").find("rcon.password=" + *new_pw + "\n"),
            std::string::npos);
}

TEST_F(RconConfig, FileThatCannotBeReadIsLeftAlone) {
  // A folder in the place of the file: reading it fails, so nothing is written over it.
  fs::create_directories(fs::path(folder) / "server.properties");
  auto s = ensure_rcon_configured_blocking(app, folder);
  ASSERT_FALSE(s.ok());
  // The caller gets the error of the failed read itself; 21 is Linux's number for EISDIR.
  EXPECT_EQ(s.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(fs::path(folder) / "server.properties"));
}

using test::BrokenKeyring;

TEST(RconConfigWithoutKeyring, StartGoesOnWithThePasswordInTheServersFiles) {
  struct Case {
    const char* name;
    bool rust;
    // True: reading from the keyring fails. False: it answers that it holds no password, and the
    // failure comes when the new one is stored.
    bool reads_fail;
    const char* settings;       // the game's settings file before the start ("" for none)
    const char* kept_password;  // the password the start must keep; null: a new one is made
  };
  // The password in the file counts only when the keyring can't be read. In the last row the read
  // succeeds and finds none, so "old" is replaced by a new password even though storing that one
  // is refused.
  const Case cases[] = {
      {"minecraft, keyring locked, password in server.properties", false, true,
       "server-port=25565\nenable-rcon=true\nrcon.password=abc123\n", "abc123"},
      {"rust, keyring locked, password in cfg/server.cfg", true, true, "rcon.password \"xyz\"\n", "xyz"},
      {"keyring locked, no password yet", false, true, "", nullptr},
      {"keyring answers none but refuses the new password", false, false, "rcon.password=old\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Declared before app, which is given a pointer to it, so that it outlives the App.
    BrokenKeyring keyring;
    keyring.reads_fail = c.reads_fail;
    App app{AppOptions{dir.path() / "data", false, 1, &keyring}};
    std::vector<nlohmann::json> events;
    app.events().add_listener([&](const std::string& name, const nlohmann::json& payload) {
      if (name == kKeyringUnavailableEvent) events.push_back(payload);
    });
    const std::string folder = (dir.path() / "server").string();
    const fs::path settings = fs::path(folder) / (c.rust ? "cfg/server.cfg" : "server.properties");
    // For a Rust row this makes both the server folder and cfg inside it; for the others
    // parent_path() is the server folder itself.
    fs::create_directories(settings.parent_path());
    if (c.rust) ASSERT_TRUE(update_server_config(folder, [](ServerConfig& k) { k.game_type = GameType::Rust; }).ok());
    if (*c.settings) test::write_file(settings, c.settings);

    auto started = test::run_task(app.runtime().executor(), ensure_rcon_configured(app, folder));
    ASSERT_TRUE(started.ok()) << started.error();
    if (c.kept_password) {
      EXPECT_EQ(started->password, c.kept_password);
    } else {
      EXPECT_EQ(started->password.size(), 48u);
    }
    // The game server is given that password, and later RCON calls find it there.
    const std::string text = test::read_file(settings);
    // The closing quote or the line ending is part of the search, so a longer value that merely
    // starts with the password doesn't pass.
    EXPECT_NE(
        text.find(c.rust ? "rcon.password \"" + started->password + "\"" : "rcon.password=" + started->password + "\n"),
        std::string::npos)
        << text;
    auto later = load_rcon_params_blocking(app, folder);
    ASSERT_TRUE(later.ok()) << later.error();
    // The keyring is still broken, so this load can only have found the password in the settings
    // file. The comparison covers the port as well.
    EXPECT_EQ(*later, *started);
    // One notice for the page, naming the server and the keyring's error.
    ASSERT_EQ(events.size(), 1u);
    // The events are counted after the second load, so a single one also shows that the load sent
    // no notice of its own.
    EXPECT_EQ(events[0], (nlohmann::json{{"folder", folder}, {"error", BrokenKeyring::kError}}));
  }
}

// A keyring whose prompt the user dismissed: nothing can be kept in it until it may ask again.
struct DeclinedKeyring final : CredentialStore {
  // Real storage behind the refusals, so that what is set after ask_again() can be read back.
  std::unique_ptr<CredentialStore> inner = make_memory_credential_store();
  // Atomic because the test reads it directly while the application's runtime threads may be using
  // the store.
  std::atomic<bool> may_ask = false;
  SecretResult get(std::string_view account) override {
    if (!may_ask) return err(std::string(BrokenKeyring::kError));
    return inner->get(account);
  }
  Status set(std::string_view account, std::string_view secret) override {
    // Refuses before inner is touched: a password offered too early leaves no trace that a later
    // get() could find.
    if (!may_ask) return err(std::string(BrokenKeyring::kError));
    return inner->set(account, secret);
  }
  Status remove(std::string_view account) override {
    if (!may_ask) return err(std::string(BrokenKeyring::kError));
    return inner->remove(account);
  }
  // Only lifts the refusal. Nothing refused earlier is repeated, so the caller has to set the
  // password again.
  void ask_again() override { may_ask = true; }
};

TEST(RconConfigWithoutKeyring, RetryKeepsThePasswordTheServerWasStartedWith) {
  test::TempDir dir;
  DeclinedKeyring keyring;
  App app{AppOptions{dir.path() / "data", false, 1, &keyring}};
  const std::string folder = (dir.path() / "server").string();
  const std::string fresh = (dir.path() / "fresh").string();
  fs::create_directories(folder);
  fs::create_directories(fresh);
  test::write_file(fs::path(folder) / "server.properties", "rcon.password=abc123\n");
  // The keyring refuses both the read and the write here, so after this start abc123 is in the
  // settings file alone.
  auto started = test::run_task(app.runtime().executor(), ensure_rcon_configured(app, folder));
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_EQ(started->password, "abc123");

  // The command has two jobs: to call ask_again(), seen in the flag, and to carry the password
  // from the settings file into the store, seen in the read after it.
  auto retried = test::call(app, command_registry(), "retry_keyring", {{"folder", folder}});
  ASSERT_TRUE(retried.ok) << retried.payload;
  EXPECT_TRUE(keyring.may_ask);
  // Asks the store directly; load_rcon_params could have taken the password from the file and
  // would prove nothing about the retry.
  EXPECT_EQ(get_rcon_password(app, get_server_id(app, folder).value()).value(), "abc123");
  // A server never started has no password yet: nothing is kept, nothing fails.
  auto none = test::call(app, command_registry(), "retry_keyring", {{"folder", fresh}});
  ASSERT_TRUE(none.ok) << none.payload;
  // The first value() needs the read to succeed; the optional inside it must be empty.
  EXPECT_FALSE(get_rcon_password(app, get_server_id(app, fresh).value()).value());
  EXPECT_FALSE(fs::exists(fs::path(fresh) / "server.properties"));
}

TEST(RconConfigWithoutKeyring, CommandsStillReportTheKeyring) {
  test::TempDir dir;
  BrokenKeyring keyring;
  App app{AppOptions{dir.path() / "data", false, 1, &keyring}};
  const std::string folder = (dir.path() / "server").string();
  fs::create_directories(folder);
  // Nothing in the server's files to fall back on: the keyring's error, unchanged.
  auto params = load_rcon_params_blocking(app, folder);
  ASSERT_FALSE(params.ok());
  EXPECT_EQ(params.error(), BrokenKeyring::kError);
  // The page's own keyring actions say what went wrong rather than working around it.
  EXPECT_EQ(regenerate_rcon_password(app, folder).error(), BrokenKeyring::kError);
  // Regeneration stops at the keyring's error before the file is written, so the game server never
  // gets a password that the page was told had failed.
  EXPECT_FALSE(fs::exists(fs::path(folder) / "server.properties"));
  EXPECT_EQ(get_rcon_status(app, folder).error(), BrokenKeyring::kError);
}

TEST_F(RconConfig, PageCommands) {
  const auto& reg = command_registry();
  auto before = test::call(app, reg, "get_rcon_status", {{"folder", folder}});
  ASSERT_TRUE(before.ok) << before.payload;
  // Payloads are compared as text, so the order of the keys and the lack of spaces matter too.
  EXPECT_EQ(before.payload, R"({"configured":false,"port":25575})");
  auto regen = test::call(app, reg, "regenerate_rcon_password", {{"folder", folder}});
  ASSERT_TRUE(regen.ok) << regen.payload;
  // The answer carries no password; the page learns only that the call succeeded.
  EXPECT_EQ(regen.payload, "null");
  auto after = test::call(app, reg, "get_rcon_status", {{"folder", folder}});
  // Regenerating alone is enough to turn configured to true, without a start before it.
  EXPECT_EQ(after.payload, R"({"configured":true,"port":25575})");
}

TEST_F(RconConfig, WholeRoundWithTheFakeServer) {
  test::FakeServer server(folder);
  if (!server.available()) GTEST_SKIP() << server.why_unavailable();
  // A free port is picked rather than the default, so the test doesn't depend on 25565 and 25575
  // being unused on the machine.
  test::write_file(fs::path(folder) / "server.properties",
                   "server-port=" + std::to_string(test::FakeServer::free_game_port()) + "\n");
  // Has to come before launch(): the server is started with the folder's files as they are at that
  // moment.
  ASSERT_TRUE(run(ensure_rcon_configured(app, folder)).ok());
  ASSERT_TRUE(server.launch()) << server.log();

  auto params = run(load_rcon_params(app, folder));
  ASSERT_TRUE(params.ok()) << params.error();
  EXPECT_EQ(params->port, server.rcon_port());
  auto list = run(run_rcon_command(params->port, params->password, "list"));
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(*list, "There are 0 of a max of 20 players online: ");

  // A new password takes effect only at the next start: until then the server refuses it.
  ASSERT_TRUE(regenerate_rcon_password(app, folder).ok());
  // This already returns the new password, while the running process still holds the one it was
  // started with.
  auto fresh = run(load_rcon_params(app, folder));
  ASSERT_TRUE(fresh.ok());
  auto refused = run(run_rcon_command(fresh->port, fresh->password, "list"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "RCON authentication failed");
  // stop() waits until the process has gone, so the second launch doesn't compete with it for the
  // same ports.
  server.stop();
  ASSERT_TRUE(server.launch()) << server.log();
  // Same port and password as in the refused call, so the restart is the only difference.
  auto again = run(run_rcon_command(fresh->port, fresh->password, "list"));
  EXPECT_TRUE(again.ok()) << again.error();
}

}  // namespace
}  // namespace kw
