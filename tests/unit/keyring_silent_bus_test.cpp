// The credential store and the local API where no Secret Service answers: none on the bus, or a bus
// that takes the connection and never says a word. Each case runs in a child process of the test
// program (the session bus is connected once per process), where a keyring that never answers
// holds up only what asked it: neither the window's loop nor another command's thread.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "automation/local_api.h"
#include "lib/app.h"
#include "lib/command.h"
#include "platform/secret_service.h"
#include "rcon/rcon.h"
#include "settings/credentials.h"
#include "settings/server_config.h"
#include "support/call.h"
#include "support/keyring_child.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kw {
namespace {

using namespace std::chrono_literals;
using test::api_request;
using test::error_body;
using test::in_child;
using test::kApiKey;
using test::run_child;

TEST(SettingsKeyringChild, NoServiceAtAll) {
  if (!in_child()) GTEST_SKIP() << "run by SettingsKeyring.NoSecretService";
  auto store = make_secret_service_store({.answer_timeout = std::chrono::seconds(20)});
  auto got = store->get("a");
  ASSERT_FALSE(got.ok());
  for (const std::string& r : {got.error(), store->set("a", "s").error(), store->remove("a").error()})
    EXPECT_EQ(r.rfind("Couldn't access platform secure storage: ", 0), 0u) << r;
}

TEST(SettingsKeyringChild, ServiceThatNeverAnswers) {
  if (!in_child()) GTEST_SKIP() << "run by SettingsKeyring.NoSecretService";
  auto store = make_secret_service_store({.answer_timeout = std::chrono::milliseconds(300)});
  auto started = std::chrono::steady_clock::now();
  auto r = store->get("a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't access platform secure storage: the Secret Service did not answer within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(8));  // not the 10 s of the program's store
  EXPECT_FALSE(store->set("a", "s").ok());
}

// Behind a bus that never answers, the first keyed request of the local API waits for the answer
// time-out; the ones after it, of every route, are answered at once that the keyring can't be read.
TEST(SettingsKeyringChild, ApiRequestsBehindASilentBus) {
  if (!in_child()) GTEST_SKIP() << "run by SettingsKeyring.NoSecretService";
  auto store = make_secret_service_store({.answer_timeout = std::chrono::seconds(1), .retry_after = 10min});
  test::TempDir dir;
  App app{AppOptions{dir.path(), false, 2, store.get()}};
  const std::string away = error_body(keyring_unreachable_words(
      "Couldn't access platform secure storage: the Secret Service did not answer within 1000 ms"));
  for (const char* target : {"/status", "/nope", "/status"}) {
    const LocalApiReply r = api_request(app, target);
    EXPECT_EQ(r.status, 503u) << target;
    EXPECT_EQ(r.body, away) << target;
  }
}

Task<void> keyed_request(App& app, std::mutex& mu, std::vector<LocalApiReply>& replies) {
  LocalApiReply r = co_await answer_local_api_request(app, LocalApiRequest{"GET", "/status", "Bearer " + kApiKey, ""});
  std::lock_guard lock(mu);
  replies.push_back(std::move(r));
}

// Keyed requests behind a bus that never answers, more than the blocking pool has threads, hold none
// of the threads the page's commands need: a command is answered while they still wait, and they
// are then answered that the keyring can't be read.
TEST(SettingsKeyringChild, ApiRequestsBehindASilentBusHoldNoWorker) {
  if (!in_child()) GTEST_SKIP() << "run by SettingsKeyring.NoSecretService";
  auto store = make_secret_service_store({.answer_timeout = std::chrono::seconds(30), .retry_after = 10min});
  test::TempDir dir;
  App app{AppOptions{dir.path(), false, 2, store.get()}};
  constexpr int kRequests = 24;
  std::mutex mu;
  std::vector<LocalApiReply> replies;
  for (int i = 0; i < kRequests; ++i) app.runtime().spawn(keyed_request(app, mu, replies));
  test::PendingCall platform;
  CommandRequest req;
  req.name = "get_platform";
  req.answer = platform.channel();
  dispatch(app, command_registry(), std::move(req));
  // Long enough for a command of a few milliseconds on the busiest machine, shorter than the
  // keyring's time-out that requests holding the command's thread would make it wait for.
  const auto answer = platform.wait(std::chrono::seconds(15));
  size_t answered_before = 0;
  {
    std::lock_guard lock(mu);
    answered_before = replies.size();
  }
  ASSERT_TRUE(answer) << "the command waited for the keyring's time-out";
  EXPECT_EQ(answer->payload, "\"linux\"");
  EXPECT_EQ(answered_before, 0u) << "the command waited for the keyring's time-out";
  ASSERT_TRUE(test::wait_until(
      [&] {
        std::lock_guard lock(mu);
        return replies.size() == size_t(kRequests);
      },
      std::chrono::seconds(120)));
  const std::string away = error_body(keyring_unreachable_words(
      "Couldn't access platform secure storage: the Secret Service did not answer within 30000 ms"));
  for (const LocalApiReply& r : replies) {
    EXPECT_EQ(r.status, 503u);
    EXPECT_EQ(r.body, away);
  }
}

Task<void> rcon_for_start(App& app, std::string folder, std::mutex& mu, std::vector<std::string>& outcomes) {
  Result<RconParams> p = co_await ensure_rcon_configured(app, std::move(folder), ServerConfig{}, 25565);
  std::lock_guard lock(mu);
  outcomes.push_back(p.ok() ? "ok" : p.error());
}

// The page's keyring reads (its API keys, a server's console password at a start) behind a bus that
// never answers, more than the blocking pool has threads, hold none of them: a command that needs
// one is answered while they all still wait; they then answer the keyring's time-out.
TEST(SettingsKeyringChild, PageKeyringReadsBehindASilentBusHoldNoThread) {
  if (!in_child()) GTEST_SKIP() << "run by SettingsKeyring.NoSecretService";
  auto store = make_secret_service_store({.answer_timeout = std::chrono::seconds(30), .retry_after = 10min});
  test::TempDir dir;
  App app{AppOptions{dir.path() / "data", false, 2, store.get()}};
  const std::string timed_out =
      "Couldn't access platform secure storage: the Secret Service did not answer within 30000 ms";
  std::vector<std::unique_ptr<test::PendingCall>> reads;
  for (int i = 0; i < 4; ++i) {
    for (const char* name : {"get_api_key", "get_openrouter_key", "get_local_api_key"}) {
      reads.push_back(std::make_unique<test::PendingCall>());
      CommandRequest req;
      req.name = name;
      req.answer = reads.back()->channel();
      dispatch(app, command_registry(), std::move(req));
    }
  }
  // Starts' reads of the console password, each for a server folder of its own.
  std::mutex mu;
  std::vector<std::string> rcon;
  for (int i = 0; i < 4; ++i) {
    const std::filesystem::path folder = dir.path() / ("server-" + std::to_string(i));
    std::filesystem::create_directories(folder);
    app.runtime().spawn(rcon_for_start(app, folder.string(), mu, rcon));
  }
  test::PendingCall servers;
  CommandRequest req;
  req.name = "get_known_servers";
  req.answer = servers.channel();
  dispatch(app, command_registry(), std::move(req));
  // Long enough for a command of a few milliseconds on the busiest machine, shorter than the
  // keyring's time-out that reads holding its thread would make it wait for.
  const auto answer = servers.wait(std::chrono::seconds(15));
  size_t answered_before = 0;
  for (auto& r : reads) answered_before += r->answered_now() ? 1 : 0;
  ASSERT_TRUE(answer) << "the command waited for the keyring's time-out";
  EXPECT_TRUE(answer->ok) << answer->payload;
  EXPECT_EQ(answered_before, 0u);
  for (auto& r : reads) {
    auto a = r->wait(std::chrono::seconds(120));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->payload, timed_out);
  }
  // Without the keyring, a start still gets a password (kept in the server's own files).
  ASSERT_TRUE(test::wait_until(
      [&] {
        std::lock_guard lock(mu);
        return rcon.size() == 4;
      },
      std::chrono::seconds(120)));
  for (const std::string& r : rcon) EXPECT_EQ(r, "ok");
}

// The window's main thread dispatches a keyring command and goes on: its loop keeps running (the
// window repaints) and other commands are answered while the keyring has not answered; the keyring
// command then gets the store's own answer.
TEST(SettingsKeyringChild, ASilentKeyringHoldsUpOnlyItsOwnCommand) {
  if (!in_child()) GTEST_SKIP() << "run by SettingsKeyring.NoSecretService";
  auto store = make_secret_service_store({.answer_timeout = std::chrono::seconds(2)});
  test::TempDir dir;
  App app{AppOptions{dir.path(), false, 2, store.get()}};
  const auto& reg = command_registry();
  struct Run {
    App& app;
    const CommandRegistry& reg;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    test::PendingCall keyring, platform, servers;
    int ticks_while_waiting = 0;
    bool others_answered_while_waiting = false;
  } run{.app = app, .reg = reg};
  auto send = [&](const char* name, test::PendingCall& call) {
    CommandRequest req;
    req.name = name;
    req.answer = call.channel();
    dispatch(app, reg, std::move(req));
  };
  // Each tick stands for a repaint of the window.
  g_timeout_add(
      20,
      [](gpointer p) -> gboolean {
        auto& r = *static_cast<Run*>(p);
        if (r.keyring.answered_now()) {
          g_main_loop_quit(r.loop);
          return G_SOURCE_REMOVE;
        }
        ++r.ticks_while_waiting;
        if (r.platform.answered_now() && r.servers.answered_now()) r.others_answered_while_waiting = true;
        return G_SOURCE_CONTINUE;
      },
      &run);
  g_idle_add(
      [](gpointer p) -> gboolean {
        std::unique_ptr<std::function<void()>> first(static_cast<std::function<void()>*>(p));
        (*first)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>([&] {
        send("get_api_key", run.keyring);
        send("get_platform", run.platform);
        send("get_known_servers", run.servers);
      }));
  g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);

  EXPECT_GE(run.ticks_while_waiting, 5);
  EXPECT_TRUE(run.others_answered_while_waiting);
  EXPECT_EQ(run.platform.wait()->payload, "\"linux\"");
  auto keyring = run.keyring.wait();
  ASSERT_TRUE(keyring);
  EXPECT_FALSE(keyring->ok);
  EXPECT_EQ(keyring->payload,
            "Couldn't access platform secure storage: the Secret Service did not answer within 2000 ms");
}

TEST(SettingsKeyring, NoSecretService) {
  if (in_child()) GTEST_SKIP();
  test::TempDir dir;
  EXPECT_EQ(run_child("SettingsKeyringChild.NoServiceAtAll",
                      {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir.path() / "no-bus").string()}),
            0);

  // A socket that takes connections but never says a word.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir.path() / "silent-bus").string();
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + path;
  EXPECT_EQ(run_child("SettingsKeyringChild.ServiceThatNeverAnswers", {bus}), 0);
  EXPECT_EQ(run_child("SettingsKeyringChild.ASilentKeyringHoldsUpOnlyItsOwnCommand", {bus}), 0);
  EXPECT_EQ(run_child("SettingsKeyringChild.ApiRequestsBehindASilentBus", {bus}), 0);
  EXPECT_EQ(run_child("SettingsKeyringChild.ApiRequestsBehindASilentBusHoldNoWorker", {bus}), 0);
  EXPECT_EQ(run_child("SettingsKeyringChild.PageKeyringReadsBehindASilentBusHoldNoThread", {bus}), 0);
  ::close(fd);
}

}  // namespace
}  // namespace kw
