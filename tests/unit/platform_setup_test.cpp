// Set-up: the headless decision, the task table, the tray and second-launch handlers, and what
// set-up says when the tray cannot be had.
#include <gtest/gtest.h>

#include "app/setup.h"
#include "lib/app.h"
#include "lib/data_folder_lock.h"
#include "platform/deep_links.h"
#include "platform_fakes.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

using Json = nlohmann::json;

// The flag is compared as a whole argument at whatever position it stands, so `--headless=1` and
// `--headless ` with its trailing space do not count. The environment value turns headless on only
// when it is exactly `1`, and it cannot turn the flag off: `--headless` with `0` is still
// headless.
TEST(Headless, ArgumentFirstThenTheEnvironmentExactly) {
  struct Case {
    std::vector<std::string> args;
    const char* env;  // null: unset
    bool headless;
  };
  const Case cases[] = {
      {{"kettleway"}, nullptr, false},
      {{"kettleway", "--headless"}, nullptr, true},
      {{"kettleway", "kettleway://x", "--headless"}, nullptr, true},
      {{"--headless"}, nullptr, true},  // the program path counts too
      {{"kettleway", "--headless"}, "0", true},
      {{"kettleway", "--Headless"}, nullptr, false},
      {{"kettleway", "--headless "}, nullptr, false},
      {{"kettleway", "--headless=1"}, nullptr, false},
      {{"kettleway", "-headless"}, nullptr, false},
      {{"kettleway"}, "1", true},
      {{"kettleway"}, "true", false},
      {{"kettleway"}, "0", false},
      {{"kettleway"}, "", false},
      {{"kettleway"}, " 1", false},
      {{"kettleway"}, "01", false},
      {{"kettleway"}, "1\n", false},
  };
  for (const auto& c : cases) {
    // The brackets make stray spaces visible in a failure message, as in `[--headless ]`.
    std::string desc;
    for (const auto& a : c.args) desc += "[" + a + "]";
    // Streaming a null `char*` is undefined behaviour, hence the `(unset)` text for the null
    // cases.
    EXPECT_EQ(is_headless(c.args, c.env), c.headless) << desc << " env=" << (c.env ? c.env : "(unset)");
  }
}

// Pins the table's order as well as its contents. `count()` is compared as a bare number, so
// changing the unit of `period` would break these values even if the real intervals stayed equal.
TEST(BackgroundTasks, ElevenInOrderWithTheirPeriods) {
  const std::vector<std::pair<std::string, long>> expected = {
      {"backup_loop", 900},
      {"metrics_sampler_loop", 10},
      {"scheduled_restart_loop", 900},
      {"plugin_update_digest_loop", 21600},
      {"temp_ban_and_schedule_loop", 900},
      {"duckdns_update_loop", 300},
      {"cloudflare_update_loop", 300},
      {"relay_loop", 5},
      {"automation_loop", 60},
      {"migrate_farlink_default_off", 0},
      {"shutdown_on_ctrl_c", 0},
  };
  auto tasks = background_tasks();
  // Must stop the test here: the loop below indexes `expected` by the task table's size and would
  // run past its end if the table grew.
  ASSERT_EQ(tasks.size(), expected.size());
  for (size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ(tasks[i].name, expected[i].first);
    EXPECT_EQ(tasks[i].period.count(), expected[i].second) << expected[i].first;
  }
  // Checks that the last entry, `shutdown_on_ctrl_c`, carries a body to run, although its period
  // is 0.
  EXPECT_NE(tasks.back().body, nullptr);
}

class ActivationTest : public ::testing::Test {
 protected:
  // Declared before `app`, whose initializer reads `dir.path()`; members are built in declaration
  // order.
  test::TempDir dir;
  // The local API on a port of its own choosing: tests beside this one set up apps too.
  App app{[this] {
    // The options are built in a lambda called on the spot because `local_api_port` has to be
    // changed before the `App` is constructed.
    AppOptions o{dir.path()};
    o.local_api_port = 0;
    return o;
  }()};
  test::FakeWindow win;
  DeepLinks links;
  std::vector<std::pair<std::string, Json>> events;
  // Connects the app to the fake window and records emitted events by name and payload, so a test
  // can check both what was announced and what was done to the window.
  void SetUp() override {
    app.set_window(&win);
    app.events().add_listener([this](const std::string& e, const Json& p) { events.emplace_back(e, p); });
  }
  // The full sequence for bringing the window forward. Tests compare it by order as well as
  // content, so a missing, extra or reordered call fails.
  const std::vector<std::string> kFocus = {"show", "unminimize", "set_focus"};
};

// The payload is an array even for a single link, and the link keeps its percent-encoding
// (`a%40b.c`). The same link must also become the current one in `links`.
TEST_F(ActivationTest, SecondLaunchWithOneLinkEmitsItAndComesForward) {
  on_second_instance(app, links, {"kettleway", "kettleway://connect?state=s&email=a%40b.c"},
                     "/tmp");  // path-check: text only
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "deep-link://new-url");
  EXPECT_EQ(events[0].second, Json::array({"kettleway://connect?state=s&email=a%40b.c"}));
  EXPECT_EQ(win.calls, kFocus);
  EXPECT_EQ(links.current(), std::vector<std::string>{"kettleway://connect?state=s&email=a%40b.c"});
}

// A link followed by a further argument, as in the `--headless` row, is not taken as a link;
// neither is another scheme or plain text. Events and links are checked after the loop, so one
// stray link from any of the launches fails the test.
TEST_F(ActivationTest, SecondLaunchWithoutALinkOnlyComesForward) {
  const std::vector<std::vector<std::string>> launches = {
      {"kettleway"},
      {"kettleway", "kettleway://connect", "--headless"},
      {"kettleway", "https://example.com/"},
      {"kettleway", "not a url"},
  };
  for (const auto& argv : launches) {
    // Without clearing, the second launch would be compared with six recorded calls instead of
    // three.
    win.calls.clear();
    on_second_instance(app, links, argv, "/");
    EXPECT_EQ(win.calls, kFocus);
  }
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(links.current().has_value());
}

TEST_F(ActivationTest, TrayMenuAndIconEvents) {
  // A value that quitting does not produce, so "not called" can be told from the exit code 0
  // expected below.
  int exit_code = -1;
  app.set_exit_handler([&](int c) { exit_code = c; });
  // Menu ids are case-sensitive: `Show` is ignored just like an unknown id.
  on_tray_menu_event(app, "Show");
  on_tray_menu_event(app, "other");
  EXPECT_TRUE(win.calls.empty());
  on_tray_menu_event(app, "show");
  EXPECT_EQ(win.calls, kFocus);
  EXPECT_EQ(exit_code, -1);
  on_tray_menu_event(app, "quit");
  EXPECT_EQ(exit_code, 0);

  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  // Only the release of the left button in a plain click brings the window forward. The press
  // (`button_up` false), other buttons, double clicks and pointer entry do nothing, so one click
  // does not act twice.
  const std::pair<TrayIconEvent, bool> clicks[] = {
      {{K::Click, B::Left, true}, true},        {{K::Click, B::Left, false}, false},
      {{K::Click, B::Right, true}, false},      {{K::Click, B::Middle, true}, false},
      {{K::DoubleClick, B::Left, true}, false}, {{K::Enter, B::Left, true}, false},
  };
  for (const auto& [ev, focuses] : clicks) {
    win.calls.clear();
    on_tray_icon_event(app, ev);
    EXPECT_EQ(!win.calls.empty(), focuses) << int(ev.kind) << "/" << int(ev.button) << "/" << ev.button_up;
  }
}

// The link event must still go out when there is no window to bring forward; the two steps do not
// depend on each other.
TEST_F(ActivationTest, ASecondLaunchWithoutAWindowIsHarmless) {
  app.set_window(nullptr);
  on_second_instance(app, links, {"kettleway", "kettleway://connect?x=1"}, "/");
  EXPECT_EQ(events.size(), 1u);
}

// Keeps the menu and handlers that set-up passes in, so a test can fire tray events itself. They
// are recorded even when `result` is an error.
class FakeTray : public TrayFactory {
 public:
  bool icon = true;
  Status result = ok();
  std::vector<TrayMenuItem> built;
  TrayHandlers handlers;
  bool has_icon() const override { return icon; }
  Status build(const std::vector<TrayMenuItem>& menu, TrayHandlers h) override {
    built = menu;
    handlers = std::move(h);
    return result;
  }
};

TEST_F(ActivationTest, SetUpShowsTheWindowUnlessHeadlessAndBuildsTheTray) {
  // A value inherited from the shell running the tests could make the `normal` launches headless.
  unsetenv("KETTLEWAY_HEADLESS");
  FakeTray tray;
  const std::vector<std::string> normal = {"kettleway"}, headless = {"kettleway", "--headless"};
  // The tidy and the background work run only for the holder of the data folder.
  const Status unheld = setup_app(app, headless, &tray);
  ASSERT_FALSE(unheld.ok());
  // The refusal has to name the data folder, and it comes before the tray is built.
  EXPECT_NE(unheld.error().find(dir.path().string()), std::string::npos) << unheld.error();
  EXPECT_TRUE(tray.built.empty());
  // The claim stays in scope to the end of the test, because each `setup_app` call below needs the
  // folder held.
  const DataFolderClaim held = claim_data_folder(dir.path(), {});
  ASSERT_TRUE(held.lock) << held.error;
  // Capture spans the three set-ups that follow. The expected text holds two messages only, so the
  // first, successful one must print nothing.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(setup_app(app, headless, &tray).ok());
  // Headless suppresses the window but not the tray, which is still built with both items.
  EXPECT_TRUE(win.calls.empty());
  ASSERT_EQ(tray.built.size(), 2u);
  EXPECT_EQ(tray.built[0].id, "show");
  EXPECT_EQ(tray.built[0].text, "Show Kettleway");
  EXPECT_EQ(tray.built[1].id, "quit");
  EXPECT_EQ(tray.built[1].text, "Quit");
  // The tray's events reach set-up's handlers.
  tray.handlers.on_menu("show");
  EXPECT_EQ(win.calls, kFocus);
  win.calls.clear();
  // A default-constructed event brings the window forward, so its default fields must count as a
  // left-button release.
  tray.handlers.on_icon(TrayIconEvent{});
  EXPECT_EQ(win.calls, kFocus);
  win.calls.clear();

  // A tray that fails to build is reported but does not fail set-up. A normal start calls `show`
  // alone, not the whole focus sequence.
  tray.result = err("Name \"org.kde.StatusNotifierWatcher\" does not exist");
  ASSERT_TRUE(setup_app(app, normal, &tray).ok());
  EXPECT_EQ(win.calls, std::vector<std::string>{"show"});
  // `result` still holds the error from above, yet only the missing icon is reported: the icon is
  // checked before a build error could be printed.
  tray.icon = false;
  ASSERT_TRUE(setup_app(app, normal, &tray).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tray icon unavailable, continuing without it: Name \"org.kde.StatusNotifierWatcher\" does not exist\n"
            "tray icon unavailable: missing default window icon\n");
}

// An accepted link comes back with its scheme in lower case and outer whitespace removed,
// otherwise unchanged. A right scheme is not enough: a space in the host, an unclosed `[` or port
// 99999, above the limit of 65535, is refused.
TEST(DeepLinkParse, AcceptsOurSchemeOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"kettleway://connect?state=abc&email=a%40b.c&deviceToken=t",
       "kettleway://connect?state=abc&email=a%40b.c&deviceToken=t"},
      {"KETTLEWAY://connect", "kettleway://connect"},
      {"kettleway:connect", "kettleway:connect"},
      {"  kettleway://connect\n", "kettleway://connect"},
      {"kettleway://host:8080/p", "kettleway://host:8080/p"},
      {"https://connect", nullptr},
      {"kettlewayx://connect", nullptr},
      {"kettleway", nullptr},
      {"not a url", nullptr},
      {"kettleway://bad host/", nullptr},
      {"kettleway://[::1/", nullptr},
      {"kettleway://h:99999/", nullptr},
      {"", nullptr},
  };
  for (const auto& [in, out] : cases) {
    auto got = parse_deep_link(in);
    // `out` is a C string, so it is wrapped to compare text rather than pointers; null marks an
    // input that must be refused.
    if (out) EXPECT_EQ(got, std::optional<std::string>(out)) << in;
    else EXPECT_FALSE(got.has_value()) << in;
  }
}

}  // namespace
}  // namespace kw
