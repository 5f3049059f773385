// The credential store: the three operation patterns on the in-memory store and on a real Secret
// Service (the gnome-keyring of scripts/with-test-session.sh), a keyring that asks the user first (a
// stand-in Secret Service that shows prompts, in child processes since libsecret reads its bus name
// once per process), and a real keyring restarted under the store. Without any Secret Service:
// keyring_silent_bus_test.cpp.
#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "app/command_registry.h"
#include "app/setup.h"
#include "automation/local_api.h"
#include "lib/app.h"
#include "lib/command.h"
#include "platform/process.h"
#include "platform/secret_service.h"
#include "rcon/rcon.h"
#include "settings/credentials.h"
#include "settings/server_config.h"
#include "support/call.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/keyring_child.h"
#include "support/run_task.h"
#include "support/secret_service_stand_in.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kw {
namespace {

std::string repeat_utf8(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

const char* const kTooLong = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

// The patterns every store follows.
void check_store(CredentialStore& store, const std::string& prefix) {
  const std::string a = prefix + "account_a", b = prefix + "account_b";
  ASSERT_TRUE(store.remove(a).ok());
  auto none = store.get(a);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_TRUE(store.remove(a).ok());  // removing nothing succeeds

  ASSERT_TRUE(store.set(a, "first").ok());
  ASSERT_TRUE(store.set(a, " second \xC3\xA9\xF0\x9F\x94\x91 ").ok());  // replaced; kept exactly
  ASSERT_TRUE(store.set(b, "").ok());
  EXPECT_EQ(store.get(a).value(), " second \xC3\xA9\xF0\x9F\x94\x91 ");
  EXPECT_EQ(store.get(b).value(), "");  // an empty secret is a secret

  // The length limit counts UTF-16 units: 1280 pass, 1281 do not; a character beyond the Basic
  // Multilingual Plane counts two.
  EXPECT_TRUE(store.set(a, std::string(1280, 'x')).ok());
  EXPECT_EQ(store.get(a).value(), std::string(1280, 'x'));
  EXPECT_EQ(store.set(a, std::string(1281, 'x')).error(), kTooLong);
  EXPECT_TRUE(store.set(a, repeat_utf8("\xC3\xA9", 1280)).ok());
  EXPECT_EQ(store.set(a, repeat_utf8("\xF0\x9F\x94\x91", 641)).error(), kTooLong);
  EXPECT_EQ(store.get(a).value(), repeat_utf8("\xC3\xA9", 1280));  // a refused write changes nothing

  EXPECT_TRUE(store.remove(a).ok());
  EXPECT_TRUE(store.remove(b).ok());
  EXPECT_FALSE(store.get(a).value());
  EXPECT_FALSE(store.get(b).value());
}

TEST(SettingsCredentials, MemoryStoreFollowsThePatterns) {
  auto store = make_memory_credential_store();
  check_store(*store, "");
}

TEST(SettingsCredentials, AccountNames) {
  EXPECT_EQ(anthropic_api_key_entry().account, "anthropic_api_key");
  EXPECT_EQ(openrouter_api_key_entry().account, "openrouter_api_key");
  EXPECT_EQ(device_token_entry().account, "device_token");
  EXPECT_EQ(local_api_key_entry().account, "local_api_key");
  EXPECT_EQ(rcon_password_entry("1-ab").account, "rcon_password_1-ab");
  EXPECT_EQ(s3_secret_key_entry("1-ab").account, "s3_secret_key_1-ab");
  EXPECT_EQ(duckdns_token_entry("1-ab").account, "duckdns_token_1-ab");
  EXPECT_EQ(cloudflare_api_token_entry("1-ab").account, "cf_api_token_1-ab");
}

TEST(SettingsCredentials, CommandsOfTheApplicationSecrets) {
  test::TempDir dir;
  App app{AppOptions{dir.path(), true, 1}};
  const auto& reg = command_registry();
  for (auto [get, save, clear, key] : {std::tuple{"get_api_key", "save_api_key", "clear_api_key", "key"},
                                       {"get_openrouter_key", "save_openrouter_key", "clear_openrouter_key", "key"},
                                       {"get_device_token", "save_device_token", "clear_device_token", "token"}}) {
    ASSERT_TRUE(test::call(app, reg, clear).ok);
    EXPECT_EQ(test::call(app, reg, get).payload, "null");
    EXPECT_EQ(test::call(app, reg, clear).payload, "null");
    EXPECT_EQ(test::call(app, reg, save, {{key, " sk-1 "}}).payload, "null");
    EXPECT_EQ(test::call(app, reg, save, {{key, "sk-2"}}).payload, "null");
    EXPECT_EQ(test::call(app, reg, get).payload, "\"sk-2\"");
    auto long_one = test::call(app, reg, save, {{key, std::string(1281, 'k')}});
    EXPECT_FALSE(long_one.ok);
    EXPECT_EQ(long_one.payload, kTooLong);
    ASSERT_TRUE(test::call(app, reg, clear).ok);
    EXPECT_EQ(test::call(app, reg, get).payload, "null");
  }
}

bool have_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

TEST(SettingsKeyring, RealSecretServiceFollowsThePatterns) {
  if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session (run under scripts/with-test-session.sh)";
  auto store = make_secret_service_store({.answer_timeout = std::chrono::seconds(20)});
  check_store(*store, "kw_test_" + std::to_string(::getpid()) + "_");
}

TEST(SettingsKeyring, ProgramStoreReachesTheKeyringThroughCommands) {
  if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session (run under scripts/with-test-session.sh)";
  test::TempDir dir;
  auto keyring = make_secret_service_store({.answer_timeout = std::chrono::seconds(20)});
  App app{AppOptions{dir.path(), false, 1, keyring.get()}};
  const auto& reg = command_registry();
  ASSERT_TRUE(test::call(app, reg, "save_openrouter_key", {{"key", "or-key"}}).ok);
  // Through a separate store instance: the entry really is in the Secret Service.
  auto other = make_secret_service_store({.answer_timeout = std::chrono::seconds(20)});
  EXPECT_EQ(other->get("openrouter_api_key").value(), "or-key");
  EXPECT_EQ(test::call(app, reg, "get_openrouter_key").payload, "\"or-key\"");
  ASSERT_TRUE(test::call(app, reg, "clear_openrouter_key").ok);
  EXPECT_FALSE(other->get("openrouter_api_key").value());
}

// ---- a keyring that is locked, or not made yet: the service shows a prompt first. The child
// reaches the stand-in through libsecret's SECRET_SERVICE_BUS_NAME, which it reads once per process.

using Keyring = test::StandInSecretService::Keyring;
using Answer = test::StandInSecretService::Answer;
using namespace std::chrono_literals;
using test::api_request;
using test::error_body;
using test::in_child;
using test::kApiKey;
using test::run_child;

const std::string kDismissed = "Couldn't access platform secure storage: the keyring's prompt was dismissed";
// Where there is no keyring at all, the prompt that would make one may never reach the screen.
const std::string kNoKeyring =
    "Couldn't access platform secure storage: there is no keyring, and none was made (its prompt was dismissed or "
    "could not be shown)";

int run_against(const test::StandInSecretService& keyring, const std::string& child_test) {
  return run_child("SettingsKeyringPromptChild." + child_test, {"SECRET_SERVICE_BUS_NAME=" + keyring.bus_name()});
}

#define KW_PROMPT_PARENT()      \
  if (in_child()) GTEST_SKIP(); \
  if (!test::StandInSecretService::available()) GTEST_SKIP() << "no D-Bus session"
#define KW_PROMPT_CHILD() \
  if (!in_child()) GTEST_SKIP() << "run by the SettingsKeyringPrompt test of the same name"

TEST(SettingsKeyringPromptChild, UnlockAnsweredLate) {
  KW_PROMPT_CHILD();
  // As generous as the other tests' time-outs: everything before the prompt (the child's connection
  // and the calls that lead to it) must fit in it, on a loaded machine too.
  auto store = make_secret_service_store({.answer_timeout = 20s});
  auto got = store->get("rcon_password_1");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "hunter2");
}

TEST(SettingsKeyringPrompt, UnlockAnsweredLate) {
  KW_PROMPT_PARENT();
  // The user takes longer to type the password than a silent service would be given.
  test::StandInSecretService keyring({.keyring = Keyring::Locked, .answer = Answer::Accept, .answer_after = 21s});
  keyring.put("rcon_password_1", "hunter2");
  EXPECT_EQ(run_against(keyring, "UnlockAnsweredLate"), 0);
  EXPECT_EQ(keyring.prompts_shown(), 1);
  EXPECT_FALSE(keyring.locked());
}

TEST(SettingsKeyringPromptChild, NewKeyringMade) {
  KW_PROMPT_CHILD();
  auto store = make_secret_service_store({.answer_timeout = 20s});
  // Nothing could be stored before the keyring is made: the read says so, without a prompt.
  auto none = store->get("device_token");
  ASSERT_FALSE(none.ok()) << "answered " << none->value_or("none");
  EXPECT_EQ(none.error(), kNoKeyring);
  ASSERT_TRUE(store->set("device_token", "tok").ok());
  EXPECT_EQ(store->get("device_token").value(), "tok");
}

TEST(SettingsKeyringPrompt, NewKeyringMade) {
  KW_PROMPT_PARENT();
  test::StandInSecretService keyring({.keyring = Keyring::Missing, .answer = Answer::Accept});
  EXPECT_EQ(run_against(keyring, "NewKeyringMade"), 0);
  EXPECT_EQ(keyring.secret_of("device_token"), "tok");
  EXPECT_EQ(keyring.prompts_shown(), 1);
}

TEST(SettingsKeyringPromptChild, UnlockDismissed) {
  KW_PROMPT_CHILD();
  auto store = make_secret_service_store({.answer_timeout = 20s});
  // An error, not a missing entry.
  auto got = store->get("anthropic_api_key");
  ASSERT_FALSE(got.ok()) << "answered " << (*got ? **got : "none");
  EXPECT_EQ(got.error(), kDismissed);
  EXPECT_EQ(store->set("anthropic_api_key", "sk-2").error(), kDismissed);
}

TEST(SettingsKeyringPrompt, UnlockDismissed) {
  KW_PROMPT_PARENT();
  test::StandInSecretService keyring({.keyring = Keyring::Locked, .answer = Answer::Dismiss});
  keyring.put("anthropic_api_key", "sk-1");
  EXPECT_EQ(run_against(keyring, "UnlockDismissed"), 0);
  EXPECT_EQ(keyring.secret_of("anthropic_api_key"), "sk-1");
  // The user who said no is not asked again by the write.
  EXPECT_EQ(keyring.prompts_shown(), 1);
}

TEST(SettingsKeyringPromptChild, LockedKeyringRefusesAWrite) {
  KW_PROMPT_CHILD();
  auto store = make_secret_service_store({.answer_timeout = 20s});
  auto stored = store->set("device_token", "tok");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "Couldn't access platform secure storage: The collection is locked");
}

// A keyring still locked after the user unlocked it (locked again by another program) says the
// same to a new session: the write fails without asking the user a second time.
TEST(SettingsKeyringPrompt, LockedKeyringRefusesAWrite) {
  KW_PROMPT_PARENT();
  test::StandInSecretService keyring({.keyring = Keyring::Locked, .answer = Answer::Accept, .locks_again = true});
  EXPECT_EQ(run_against(keyring, "LockedKeyringRefusesAWrite"), 0);
  EXPECT_EQ(keyring.prompts_shown(), 1) << "the user was asked again";
  EXPECT_EQ(keyring.sessions_opened(), 1) << "the locked keyring was tried again on a new session";
  EXPECT_FALSE(keyring.secret_of("device_token"));
}

TEST(SettingsKeyringPromptChild, BrokenKeyringIsTriedOnceMore) {
  KW_PROMPT_CHILD();
  auto store = make_secret_service_store({.answer_timeout = 20s});
  auto got = store->get("device_token");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Platform secure storage failure: The keyring is broken");
  auto stored = store->set("device_token", "tok");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "Platform secure storage failure: The keyring is broken");
}

// A service that fails every call gets one new session per call (its old one may have gone stale),
// not a new one after each failure until the caller gives up.
TEST(SettingsKeyringPrompt, BrokenKeyringIsTriedOnceMore) {
  KW_PROMPT_PARENT();
  test::StandInSecretService keyring({.fails = true});
  EXPECT_EQ(run_against(keyring, "BrokenKeyringIsTriedOnceMore"), 0);
  // The first session, and at most one new one for each of the child's two calls.
  EXPECT_LE(keyring.sessions_opened(), 3) << "the failing keyring was tried again and again";
  EXPECT_EQ(keyring.prompts_shown(), 0);
}

TEST(SettingsKeyringPromptChild, NewKeyringDeclined) {
  KW_PROMPT_CHILD();
  auto store = make_secret_service_store({.answer_timeout = 20s});
  EXPECT_EQ(store->set("device_token", "tok").error(), kNoKeyring);
}

TEST(SettingsKeyringPrompt, NewKeyringDeclined) {
  KW_PROMPT_PARENT();
  test::StandInSecretService keyring({.keyring = Keyring::Missing, .answer = Answer::Dismiss});
  EXPECT_EQ(run_against(keyring, "NewKeyringDeclined"), 0);
  EXPECT_FALSE(keyring.secret_of("device_token"));
}

// Told of each prompt as it shows and goes; after a dismissal nothing is asked until the store may
// ask again, and what is held back fails in the dismissal's words.
TEST(SettingsKeyringPromptChild, DismissedAsksNoMoreUntilAllowed) {
  KW_PROMPT_CHILD();
  auto store = make_secret_service_store({.answer_timeout = 20s});
  std::mutex mu;
  std::vector<bool> heard;
  auto heard_now = [&] {
    std::lock_guard lock(mu);
    return heard;
  };
  store->watch_prompts([&](bool shown) {
    std::lock_guard lock(mu);
    heard.push_back(shown);
  });
  EXPECT_EQ(store->set("device_token", "tok").error(), kNoKeyring);
  EXPECT_EQ(heard_now(), (std::vector<bool>{true, false}));
  EXPECT_EQ(store->set("device_token", "tok").error(), kNoKeyring);
  // A read needs no prompt: a missing keyring holds nothing, and could not take anything either.
  EXPECT_EQ(store->get("device_token").error(), kNoKeyring);
  auto none = store->find("device_token");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_EQ(heard_now(), (std::vector<bool>{true, false}));
  store->ask_again();
  EXPECT_EQ(store->set("device_token", "tok").error(), kNoKeyring);
  EXPECT_EQ(heard_now(), (std::vector<bool>{true, false, true, false}));
}

TEST(SettingsKeyringPrompt, DismissedAsksNoMoreUntilAllowed) {
  KW_PROMPT_PARENT();
  test::StandInSecretService keyring({.keyring = Keyring::Missing, .answer = Answer::Dismiss});
  EXPECT_EQ(run_against(keyring, "DismissedAsksNoMoreUntilAllowed"), 0);
  EXPECT_EQ(keyring.prompts_shown(), 2);
  EXPECT_FALSE(keyring.secret_of("device_token"));
}

TEST(SettingsKeyringPromptChild, PromptNeverAnswered) {
  KW_PROMPT_CHILD();
  // The service never answers this prompt: a Completed signal from it is its end by withdrawal.
  const char* service = std::getenv("SECRET_SERVICE_BUS_NAME");
  ASSERT_NE(service, nullptr);
  test::PromptCompletions completions(service);
  auto store = make_secret_service_store({.answer_timeout = 20s, .prompt_limit = 1s});
  auto got = store->get("a");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Couldn't access platform secure storage: the keyring's prompt was not answered within 1 s");
  // The process lives until the withdrawal has reached the service.
  EXPECT_TRUE(completions.wait()) << "the service never saw the prompt withdrawn";
}

TEST(SettingsKeyringPrompt, PromptNeverAnswered) {
  KW_PROMPT_PARENT();
  test::StandInSecretService keyring({.keyring = Keyring::Locked, .answer = Answer::Never});
  keyring.put("a", "s");
  EXPECT_EQ(run_against(keyring, "PromptNeverAnswered"), 0);
  // The prompt does not stay on the user's screen once nobody waits for its answer.
  EXPECT_EQ(keyring.prompts_withdrawn(), 1);
}

// ---- the local API's reads of its key: a script's request never waits for the user at a keyring
// prompt, nor on a keyring known to be away; it is answered at once, 503, with what to do.

const std::string kNoServerSelected = error_body("No server folder selected in the app.");

// Nothing a request sends brings the keyring's prompt up: behind a locked keyring, every keyed
// request, of every route, is answered at once that the keyring is locked. Once the user has
// unlocked it from the window (the page's own read asks them), the key is read.
TEST(SettingsKeyringPromptChild, ApiRequestsNeverBringThePromptUp) {
  KW_PROMPT_CHILD();
  auto store = make_secret_service_store({.answer_timeout = 20s, .prompt_limit = 120s, .retry_after = 0s});
  test::TempDir dir;
  App app{AppOptions{dir.path(), false, 2, store.get()}};
  connect_subsystems(app);
  std::atomic<int> prompts{0};
  store->watch_prompts([&](bool shown) { prompts += shown ? 1 : 0; });
  const std::string locked =
      error_body(keyring_unreachable_words("Couldn't access platform secure storage: the keyring is locked"));
  for (const char* target : {"/status", "/nope", "/status"}) {
    const LocalApiReply r = api_request(app, target);
    EXPECT_EQ(r.status, 503u) << target;
    EXPECT_EQ(r.body, locked) << target;
  }
  EXPECT_EQ(prompts, 0) << "a request brought the keyring's prompt up";
  // The window's read asks the user, who unlocks the keyring.
  auto got = store->get("local_api_key");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(prompts, 1);
  LocalApiReply r;
  EXPECT_TRUE(test::wait_until(
      [&] {
        r = api_request(app, "/status");
        return r.status != 503;
      },
      60s));
  EXPECT_EQ(r.body, kNoServerSelected);
}

TEST(SettingsKeyringPrompt, ApiRequestsNeverBringThePromptUp) {
  KW_PROMPT_PARENT();
  test::StandInSecretService keyring({.keyring = Keyring::Locked, .answer = Answer::Accept, .answer_after = 1s});
  keyring.put("local_api_key", kApiKey);
  EXPECT_EQ(run_against(keyring, "ApiRequestsNeverBringThePromptUp"), 0);
  EXPECT_EQ(keyring.prompts_shown(), 1) << "a request asked the user";
}

// A request without a key of the right form is refused before the keyring is asked: it neither
// waits for the user nor brings the keyring's prompt up on their screen.
TEST(SettingsKeyringPromptChild, RequestsWithoutAKeyNeverAskForIt) {
  KW_PROMPT_CHILD();
  auto store = make_secret_service_store({.answer_timeout = 20s, .prompt_limit = 120s});
  test::TempDir dir;
  App app{AppOptions{dir.path(), false, 2, store.get()}};
  connect_subsystems(app);
  const std::string refused = error_body("Missing or invalid Authorization header.");
  for (const std::optional<std::string>& authorization :
       {std::optional<std::string>(), std::optional<std::string>("Bearer k"),
        std::optional<std::string>("Bearer " + kApiKey.substr(1)), std::optional<std::string>(kApiKey)}) {
    for (const char* target : {"/status", "/nope"}) {
      const LocalApiReply r = api_request(app, target, authorization);
      EXPECT_EQ(r.status, 401u) << target << " " << authorization.value_or("(none)");
      EXPECT_EQ(r.body, refused) << target;
    }
  }
}

TEST(SettingsKeyringPrompt, RequestsWithoutAKeyNeverAskForIt) {
  KW_PROMPT_PARENT();
  test::StandInSecretService keyring({.keyring = Keyring::Locked, .answer = Answer::Accept, .answer_after = 1s});
  keyring.put("local_api_key", kApiKey);
  EXPECT_EQ(run_against(keyring, "RequestsWithoutAKeyNeverAskForIt"), 0);
  EXPECT_EQ(keyring.prompts_shown(), 0) << "a request without the key brought the keyring's prompt up";
}

// While the window's prompt is on the screen, requests are answered at once that it waits for the
// user; once it went unanswered (withdrawn at its limit), that the keyring can't be read, at once,
// and the keyring is not tried again before the back-off has passed.
TEST(SettingsKeyringPromptChild, ApiRequestsAfterAPromptNobodyAnswered) {
  KW_PROMPT_CHILD();
  const char* service = std::getenv("SECRET_SERVICE_BUS_NAME");
  ASSERT_NE(service, nullptr);
  test::TempDir dir;
  const std::string away = error_body(keyring_unreachable_words(
      "Couldn't access platform secure storage: the keyring's prompt was not answered within 1 s"));
  test::PromptCompletions completions(service);
  std::atomic<int> prompts{0};
  auto store = make_secret_service_store({.answer_timeout = 20s, .prompt_limit = 1s, .retry_after = 10min});
  App app{AppOptions{dir.path(), false, 2, store.get()}};
  connect_subsystems(app);
  std::promise<std::string> shown;
  store->watch_prompts([&](bool on) {
    if (on && prompts++ == 0) shown.set_value("shown");
  });
  // The window's read, which asks the user and waits for them.
  std::thread window([&] { EXPECT_FALSE(store->get("local_api_key").ok()); });
  ASSERT_EQ(shown.get_future().wait_for(60s), std::future_status::ready);
  LocalApiReply r = api_request(app, "/status");
  // (The prompt may already have gone at its limit on a slow machine.)
  if (r.body != away) EXPECT_EQ(r.body, error_body(kKeyringPromptWaiting));
  ASSERT_TRUE(completions.wait()) << "the prompt stayed on the screen";
  window.join();
  EXPECT_TRUE(test::wait_until(
      [&] {
        r = api_request(app, "/status");
        return r.body != error_body(kKeyringPromptWaiting);
      },
      30s));
  for (const char* target : {"/status", "/nope", "/status"}) {
    r = api_request(app, target);
    EXPECT_EQ(r.status, 503u) << target;
    EXPECT_EQ(r.body, away) << target;
  }
  EXPECT_EQ(prompts, 1);
}

TEST(SettingsKeyringPrompt, ApiRequestsAfterAPromptNobodyAnswered) {
  KW_PROMPT_PARENT();
  test::StandInSecretService keyring({.keyring = Keyring::Locked, .answer = Answer::Never});
  keyring.put("local_api_key", kApiKey);
  EXPECT_EQ(run_against(keyring, "ApiRequestsAfterAPromptNobodyAnswered"), 0);
  EXPECT_EQ(keyring.prompts_shown(), 1);
}

// A keyed request that starts, stops or restarts the server reads (and a start may write) its RCON
// password: behind a locked keyring that fails at once, as a locked keyring's read, and brings no
// prompt up. The window's own start still asks the user to unlock it.
TEST(SettingsKeyringPromptChild, ApiServerCommandsNeverBringThePromptUp) {
  KW_PROMPT_CHILD();
  auto store = make_secret_service_store({.answer_timeout = 20s, .prompt_limit = 120s, .retry_after = 0s});
  test::TempDir dir;
  App app{AppOptions{dir.path(), false, 2, store.get()}};
  connect_subsystems(app);
  std::atomic<int> prompts{0};
  store->watch_prompts([&](bool shown) { prompts += shown ? 1 : 0; });
  // Servers on ports nobody uses: one whose password the keyring holds (the parent put it), and a
  // new one whose start writes a password of its own.
  const auto make = [&](const std::string& id) {
    const std::string f = (dir.path() / id).string();
    std::filesystem::create_directories(f);
    ServerConfig config;
    config.server_id = id;
    EXPECT_TRUE(save_server_config(f, config).ok());
    test::write_file(std::filesystem::path(f) / "server.properties",
                     "server-port=" + std::to_string(test::free_port_pair()) + "\n");
    return f;
  };
  const std::string f = make("apikeyring"), fresh = make("apinew");
  keep_local_api_key(app, kApiKey);
  for (const auto& [folder, target] : {std::pair(fresh, "/start"), std::pair(f, "/stop"), std::pair(f, "/start"),
                                       std::pair(f, "/restart"), std::pair(f, "/command")}) {
    ASSERT_TRUE(test::call(app, command_registry(), "set_saved_server_folder", {{"folder", folder}}).ok);
    const LocalApiReply r = test::run_task(
        app, answer_local_api_request(app, {"POST", target, "Bearer " + kApiKey, R"({"command":"list"})"}));
    EXPECT_NE(r.status, 200u) << target << " " << r.body;
    EXPECT_EQ(prompts, 0) << target << " brought the keyring's prompt up: " << r.body;
  }
  // The window's start asks the user, who unlocks the keyring.
  (void)test::call(app, command_registry(), "start_server", {{"folder", f}});
  EXPECT_EQ(prompts, 1) << "the window's start did not reach the keyring";
}

TEST(SettingsKeyringPrompt, ApiServerCommandsNeverBringThePromptUp) {
  KW_PROMPT_PARENT();
  test::StandInSecretService keyring({.keyring = Keyring::Locked, .answer = Answer::Accept, .answer_after = 1s});
  keyring.put("rcon_password_apikeyring", "from the keyring");
  EXPECT_EQ(run_against(keyring, "ApiServerCommandsNeverBringThePromptUp"), 0);
  EXPECT_EQ(keyring.prompts_shown(), 1) << "a request asked the user";
}

// ---- a real keyring that restarts under a running store, in a private bus of the test's own

// Starts a gnome-keyring (its secrets only) on the session bus of this process's environment,
// unlocked with a password of the test's (or, unless `unlocked`, with no keyring at all: none is made
// before a write asks the user for one), and waits until it answers a store of its own.
std::unique_ptr<ChildProcess> start_keyring(bool unlocked = true) {
  SpawnOptions o;
  o.program = "gnome-keyring-daemon";
  o.args = {"--foreground", "--components=secrets"};
  if (unlocked) o.args.push_back("--unlock");
  o.pipe_stdin = unlocked;
  o.pipe_stdout = o.pipe_stderr = false;
  auto child = spawn_process(o);
  if (!child) return nullptr;
  if (unlocked) {
    Fd in = (*child)->take_stdin();
    (void)write_all(in.get(), "kettleway-test");
  }
  // Removing nothing succeeds wherever the service answers, keyring or not.
  auto probe = make_secret_service_store({.answer_timeout = std::chrono::seconds(5)});
  for (int i = 0; i < 200 && !probe->remove("probe").ok(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return std::move(*child);
}

// Locks the default keyring, as a screen lock or the user would (the service asks nobody).
bool lock_default_keyring() {
  SpawnOptions o;
  o.program = "gdbus";
  o.args = {"call",
            "--session",
            "--dest",
            "org.freedesktop.secrets",
            "--object-path",
            "/org/freedesktop/secrets",
            "--method",
            "org.freedesktop.Secret.Service.Lock",
            "['/org/freedesktop/secrets/aliases/default']"};
  o.pipe_stdin = o.pipe_stdout = o.pipe_stderr = false;
  auto child = spawn_process(o);
  if (!child) return false;
  auto status = (*child)->wait();
  return status.ok() && *status == 0;
}

TEST(SettingsKeyringChild, KeyringRestartedUnderTheStore) {
  if (!in_child()) GTEST_SKIP() << "run by SettingsKeyring.AKeyringRestartedUnderTheStoreIsFoundAgain";
  auto keyring = start_keyring();
  ASSERT_TRUE(keyring);
  auto store = make_secret_service_store({.answer_timeout = std::chrono::seconds(20)});
  ASSERT_TRUE(store->set("a", "before").ok());
  (void)keyring->kill();
  (void)keyring->wait();
  // Gone: the store says so.
  EXPECT_EQ(store->get("a").error().rfind("Couldn't access platform secure storage: ", 0), 0u);
  keyring = start_keyring();
  ASSERT_TRUE(keyring);
  // The same store, without a restart of the program, reaches the new keyring.
  Status saved = store->set("a", "after");
  EXPECT_TRUE(saved.ok()) << saved.error();
  auto got = store->get("a");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->value_or("none"), "after");
  (void)keyring->kill();
  (void)keyring->wait();
}

// Runs the child test on a private session bus of its own.
void run_on_private_bus(const std::string& child_test) {
  test::TempDir dir;
  const std::filesystem::path run = dir.path() / "run", data = dir.path() / "data";
  std::filesystem::create_directories(run);
  std::filesystem::create_directories(data);
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  const std::string bus = (dir.path() / "bus").string();
  // A bus that starts nothing by itself: the keyring runs only when the test starts it.
  test::write_file(dir.path() / "bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:path=" +
                       bus +
                       "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  SpawnOptions o;
  o.program = "dbus-daemon";
  o.args = {"--config-file=" + (dir.path() / "bus.conf").string(), "--nofork"};
  o.pipe_stdin = o.pipe_stdout = o.pipe_stderr = false;
  auto daemon = spawn_process(o);
  ASSERT_TRUE(daemon.ok()) << daemon.error();
  for (int i = 0; i < 200 && !std::filesystem::exists(bus); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(
      run_child(child_test, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus, "XDG_RUNTIME_DIR=" + run.string(),
                             "XDG_DATA_HOME=" + data.string(), "GNOME_KEYRING_CONTROL=" + (run / "keyring").string()}),
      0);
  (void)(*daemon)->kill();
  (void)(*daemon)->wait();
}

bool have_private_keyring() {
  const char* path = std::getenv("PATH") ? std::getenv("PATH") : "";
  return find_program("dbus-daemon", path) && find_program("gnome-keyring-daemon", path) && find_program("gdbus", path);
}

TEST(SettingsKeyring, AKeyringRestartedUnderTheStoreIsFoundAgain) {
  if (in_child()) GTEST_SKIP();
  if (!have_private_keyring()) GTEST_SKIP() << "no dbus-daemon, gnome-keyring-daemon or gdbus";
  run_on_private_bus("SettingsKeyringChild.KeyringRestartedUnderTheStore");
}

// A key that was never stored is "none" only where it could be: a keyring that is locked, or none
// at all, answers the read as it would answer the write. Whether there is an entry (find) is still
// answered, and nobody is asked to unlock anything.
TEST(SettingsKeyringChild, NoEntryWhereNoneCouldBeStored) {
  if (!in_child()) GTEST_SKIP() << "run by SettingsKeyring.NoEntryIsNoAnswerWhereNoneCouldBeStored";
  const std::string locked = "Couldn't access platform secure storage: the keyring is locked";
  auto store = make_secret_service_store({.answer_timeout = std::chrono::seconds(20)});
  for (const bool has_keyring : {false, true}) {
    SCOPED_TRACE(has_keyring ? "locked keyring" : "no keyring");
    auto keyring = start_keyring(has_keyring);
    ASSERT_TRUE(keyring);
    if (has_keyring) {
      ASSERT_TRUE(store->set("device_token", "tok").ok());
      ASSERT_TRUE(lock_default_keyring());
    }
    for (const char* account : {"anthropic_api_key", "openrouter_api_key"}) {
      auto got = store->get(account);
      ASSERT_FALSE(got.ok()) << account << " answered " << got->value_or("none");
      EXPECT_EQ(got.error(), has_keyring ? locked : kNoKeyring) << account;
      auto found = store->find(account);
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_FALSE(*found) << account;
      auto now = store->get_now(account);
      ASSERT_TRUE(now.result.ok()) << now.result.error();
      EXPECT_FALSE(*now.result) << account;
    }
    (void)keyring->kill();
    (void)keyring->wait();
  }
}

TEST(SettingsKeyring, NoEntryIsNoAnswerWhereNoneCouldBeStored) {
  if (in_child()) GTEST_SKIP();
  if (!have_private_keyring()) GTEST_SKIP() << "no dbus-daemon, gnome-keyring-daemon or gdbus";
  run_on_private_bus("SettingsKeyringChild.NoEntryWhereNoneCouldBeStored");
}

}  // namespace
}  // namespace kw
