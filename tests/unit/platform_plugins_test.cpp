// The plugin router: the permission set, the opener's URL rule (with a stand-in xdg-open on
// PATH), path operations, file reading on real files, and the calls that reach the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "app/setup.h"
#include "lib/app.h"
#include "platform/deep_links.h"
#include "platform/plugins.h"
#include "platform_fakes.h"
#include "support/call.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

using Json = nlohmann::json;

// Dialogs that choose at once: `chosen` (all of it when several may be chosen; its first entry
// otherwise and for saving).
class ChoosingDialogs : public Dialogs {
 public:
  // Must hold at least one entry before a single choice or a save, since both take front(). An
  // open that allows several passes the list on as it stands, even when empty.
  std::vector<std::string> chosen;
  // Calls done before returning, so a test needs no main loop to turn for its answer.
  void open(const OpenDialogOptions& o, std::function<void(std::optional<std::vector<std::string>>)> done) override {
    done(o.multiple ? chosen : std::vector<std::string>{chosen.front()});
  }
  void save(const SaveDialogOptions&, std::function<void(std::optional<std::string>)> done) override {
    done(chosen.front());
  }
  void message(const std::string&, const std::string&, const std::string&, std::function<void(bool)> done) override {
    done(true);
  }
};

// Gives the router pointers to its own members and keeps the names it is told to listen to. The
// fields are public so that a test can read them back, or take the window or dialogs away, between
// two calls.
class RecordingHost : public PluginHost {
 public:
  test::FakeWindow win;
  DeepLinks links;
  std::vector<std::string> listened, unlistened;
  // Set to false, it makes window() return null, which the router answers with "window main not
  // found".
  bool has_window = true;
  // Borrowed, not owned: what a test puts here has to live until its last plugin call. While null,
  // dialog calls answer as if the user had cancelled.
  Dialogs* dialogs_ = nullptr;
  PluginWindow* window() override { return has_window ? &win : nullptr; }
  Dialogs* dialogs() override { return dialogs_; }
  DeepLinks* deep_links() override { return &links; }
  void listen(const std::string& e) override { listened.push_back(e); }
  void unlisten(const std::string& e) override { unlistened.push_back(e); }
};

// Each TEST_F gets a fresh object of this class, so window calls, links and listens recorded by
// one test are not seen by the next.
class PluginsTest : public ::testing::Test {
 protected:
  // Declared before app so that it is destroyed after it: the app's data folder lies inside this
  // one.
  test::TempDir dir;
  App app{AppOptions{dir.path() / "data"}};
  RecordingHost host;

  PluginsTest() { connect_subsystems(app); }  // as the program composes it: the updater's calls served

  // Sends one call through the router and waits for its answer. The payload of a successful answer
  // is JSON text (null, [137,80]), that of a refusal the bare message without quotes. If no answer
  // comes, a failed one with a readable payload stands in, so comparisons fail with words instead
  // of reading an empty result.
  test::Answer plugin(const std::string& name, Json args = Json::object()) {
    test::PendingCall p;
    CommandRequest req{name, std::move(args), false, p.channel()};
    // True means the router took the call, not that it succeeded: a refused plugin call is also
    // taken and is answered through the channel. False would leave the name to another dispatcher.
    EXPECT_TRUE(handle_plugin_call(app, std::move(req), host));
    auto a = p.wait();
    return a ? *a : test::Answer{false, "<no answer>"};
  }
};

TEST(PluginPermissions, AdmitsWhatThePageUsesAndRefusesTheRest) {
  struct Case {
    const char* plugin;
    const char* op;
    bool admitted;
  };
  // Admission goes by plugin and operation together: fs.read_file passes while fs.write_file does
  // not. The last two rows fix exact matching, with an empty operation and a capital letter both
  // refused.
  const Case cases[] = {
      {"window", "is_maximized", true},
      {"window", "toggle_maximize", true},
      {"window", "minimize", true},
      {"window", "close", true},
      {"window", "destroy", true},
      {"window", "start_dragging", true},
      {"dialog", "open", true},
      {"dialog", "save", true},
      {"fs", "read_file", true},
      {"fs", "read_text_file", true},
      {"fs", "size", true},
      {"opener", "open_url", true},
      {"opener", "open_path", true},
      {"path", "resolve_directory", true},
      {"path", "join", true},
      {"event", "listen", true},
      {"event", "unlisten", true},
      {"deep-link", "get_current", true},
      {"updater", "check", true},
      {"updater", "download_and_install", true},
      {"process", "restart", true},
      // outside the set
      {"window", "set_title", false},
      {"window", "set_size", false},
      {"window", "show", false},
      {"fs", "write_file", false},
      {"fs", "remove", false},
      {"fs", "read_dir", false},
      {"store", "get", false},
      {"shell", "execute", false},
      {"deep-link", "register", false},
      {"process", "kill", false},
      {"window", "", false},
      {"Window", "minimize", false},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin_call_permitted(c.plugin, c.op), c.admitted) << c.plugin << "." << c.op;
}

TEST(PluginPermissions, OpenerOpensOnlyMailTelAndWebUrls) {
  const std::pair<const char*, bool> cases[] = {
      {"https://modrinth.com/mod/x", true},
      {"http://127.0.0.1:8080/", true},
      {"mailto:a@b.c", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},  // path-check: text only
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},
      {"ftp://x", false},
      {" https://x", false},
      {"/usr/bin/xterm", false},  // path-check: text only
      {"", false},
      {"https:", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(opener_url_permitted(url), ok) << url;
}

TEST_F(PluginsTest, RefusesCallsOutsideTheSetWithAClearMessage) {
  auto a = plugin("plugin:window|set_title", {{"title", "x"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "window.set_title not allowed on window main");
  // A plugin that does not exist gets a message of its own, unlike an operation outside the set.
  a = plugin("plugin:nope|thing");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "plugin nope not found");
  // With no "|" there is no operation to look up. The router still takes the name because of its
  // prefix, but answers as for an unknown command.
  a = plugin("plugin:window");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "Command plugin:window not found");
  // The file is never made: the refusal has to be about the URL, not about something missing on
  // disk.
  const std::string local = "file://" + (dir.path() / "local.txt").string();
  a = plugin("plugin:opener|open_url", {{"url", local}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "Not allowed to open url " + local);
  // The operation itself is permitted, so this refusal comes from reading the arguments, and the
  // message names both the field and the full command.
  a = plugin("plugin:updater|download_and_install", Json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "invalid args `id` for command `plugin:updater|download_and_install`: missing field `id`");
  a = plugin("plugin:fs|read_file", Json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "invalid args `path` for command `plugin:fs|read_file`: missing field `path`");
}

TEST_F(PluginsTest, NonPluginNamesAreLeftToTheDispatcher) {
  // No channel is needed because the router must not answer this request.
  CommandRequest req{"get_platform", Json::object(), false, nullptr};
  EXPECT_FALSE(handle_plugin_call(app, std::move(req), host));
  // std::move only permits the router to take the request. When it returns false it must have left
  // the request whole, or the caller would pass on an empty name.
  EXPECT_EQ(req.name, "get_platform");
}

TEST_F(PluginsTest, WindowCallsReachTheWindow) {
  // The fake window keeps its state between calls, so the order matters: false, one toggle, then
  // true.
  EXPECT_EQ(plugin("plugin:window|is_maximized").payload, "false");
  EXPECT_TRUE(plugin("plugin:window|toggle_maximize").ok);
  EXPECT_EQ(plugin("plugin:window|is_maximized").payload, "true");
  for (const char* op : {"minimize", "close", "destroy", "start_dragging"})
    EXPECT_EQ(plugin(std::string("plugin:window|") + op).payload, "null") << op;
  // Questions such as is_maximized leave no entry here. The close operation arrives as
  // request_close, apart from destroy, which is a call of its own.
  EXPECT_EQ(host.win.calls,
            (std::vector<std::string>{"toggle_maximize", "minimize", "request_close", "destroy", "start_dragging"}));
  // The JSON library sorts object keys, hence height before width.
  EXPECT_EQ(plugin("plugin:window|inner_size").payload, R"({"height":600,"width":800})");
  // The theme of the window's native parts: the page's, or the system's for null.
  host.win.calls.clear();
  // Clearing the record above leaves just the three theme calls for the comparison below.
  for (const Json& value : {Json("dark"), Json("light"), Json(nullptr)})
    EXPECT_EQ(plugin("plugin:window|set_theme", {{"value", value}}).payload, "null") << value;
  EXPECT_EQ(host.win.calls, (std::vector<std::string>{"set_theme dark", "set_theme light", "set_theme system"}));
  auto odd = plugin("plugin:window|set_theme", {{"value", "blue"}});
  EXPECT_FALSE(odd.ok);
  EXPECT_EQ(odd.payload,
            R"(invalid args `value` for command `plugin:window|set_theme`: expected "dark", "light" or null)");
  // The operation stays permitted. What fails now is finding the window, and that is an error, not
  // a silent null.
  host.has_window = false;
  auto a = plugin("plugin:window|minimize");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "window main not found");
}

TEST_F(PluginsTest, EventsListenBookkeepingAndEmit) {
  std::vector<std::pair<std::string, Json>> seen;
  // Sees what the app emits, whichever way it was caused. The single entry expected below also
  // shows that listen and unlisten emit nothing themselves.
  app.events().add_listener([&](const std::string& e, const Json& p) { seen.emplace_back(e, p); });
  EXPECT_TRUE(plugin("plugin:event|listen", {{"event", "kettleway://close-requested"}}).ok);
  // This event was never listened to, yet the host is still told: the router does not pair the two
  // calls.
  EXPECT_TRUE(plugin("plugin:event|unlisten", {{"event", "download-progress"}}).ok);
  EXPECT_TRUE(plugin("plugin:event|emit", {{"event", "x"}, {"payload", {{"a", 1}}}}).ok);
  EXPECT_EQ(host.listened, std::vector<std::string>{"kettleway://close-requested"});
  EXPECT_EQ(host.unlistened, std::vector<std::string>{"download-progress"});
  // Read without waiting, so emit must have reached the listeners by the time the call is
  // answered.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second, (Json{{"a", 1}}));
}

TEST_F(PluginsTest, DialogsWithoutAHostAnswerCancelled) {
  EXPECT_EQ(plugin("plugin:dialog|open", {{"directory", true}}).payload, "null");
  EXPECT_EQ(plugin("plugin:dialog|save", {{"defaultPath", "x.json"}}).payload, "null");
  // Refused although there are no dialogs to show: the arguments are checked before the missing
  // host turns the answer into null.
  auto bad = plugin("plugin:dialog|open", {{"filters", "png"}});
  EXPECT_FALSE(bad.ok);
}

TEST_F(PluginsTest, DeepLinkGetCurrentAndProcessExit) {
  EXPECT_EQ(plugin("plugin:deep-link|get_current").payload, "null");
  // The program's own name, the first argument, is not a link and does not appear in the reply.
  host.links.take_launch_args({"kettleway", "kettleway://connect?state=1"});
  EXPECT_EQ(plugin("plugin:deep-link|get_current").payload, R"(["kettleway://connect?state=1"])");

  // Starts at a value the call does not send, so 3 can only come from the handler.
  int code = -1;
  app.set_exit_handler([&](int c) { code = c; });
  EXPECT_TRUE(plugin("plugin:process|exit", {{"code", 3}}).ok);
  EXPECT_EQ(code, 3);
  // The permission set admits restart, so this failure arises after that check.
  auto r = plugin("plugin:process|restart");
  EXPECT_FALSE(r.ok);
}

TEST_F(PluginsTest, ReadsFilesAsBytesTextSizeAndMetadata) {
  const auto bin = dir / "icon.png";
  // The length is given because the third byte is zero, where a plain string write would stop. The
  // bytes 0x89, 'P', 0 and 0xff are the 137, 80, 0 and 255 expected below.
  std::ofstream(bin, std::ios::binary).write("\x89P\0\xff", 4);
  const auto text = dir / "log.txt";
  // Holds a valid two-byte character, which must survive, and a lone 0xff, which can occur in no
  // UTF-8 text.
  std::ofstream(text, std::ios::binary) << "line \xc3\xa9\n\xff end";

  EXPECT_EQ(plugin("plugin:fs|read_file", {{"path", bin.string()}}).payload, "[137,80,0,255]");
  auto t = plugin("plugin:fs|read_text_file", {{"path", text.string()}});
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(Json::parse(t.payload), "line \xc3\xa9\n\xef\xbf\xbd end");  // invalid UTF-8 replaced
  EXPECT_EQ(plugin("plugin:fs|size", {{"path", bin.string()}}).payload, "4");
  auto st = Json::parse(plugin("plugin:fs|stat", {{"path", dir.path().string()}}).payload);
  EXPECT_EQ(st["isDirectory"], true);
  EXPECT_EQ(st["isFile"], false);

  auto missing = plugin("plugin:fs|read_file", {{"path", (dir / "none").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.payload.find("No such file or directory"), std::string::npos) << missing.payload;
  auto relative = plugin("plugin:fs|size", {{"path", "icon.png"}});
  EXPECT_FALSE(relative.ok);
}

// A stand-in xdg-open on PATH records its arguments, one per line.
class OpenerTest : public PluginsTest {
 protected:
  // Builds the script and puts its folder first on PATH, so it is found before a real xdg-open.
  // PATH belongs to the whole process, which is why TearDown has to put it back.
  void SetUp() override {
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    // Set before the script is written, since the path becomes part of its text. It stands there
    // in single quotes, so it must not contain one.
    record = dir / "opened";
    // "$@" keeps each argument whole, so one with spaces still gives one line, while a split one
    // would give several. The output is appended, never replaced.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                                    << record.string() << "'\n";
    // Without the execute permission the PATH search would pass over the script.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  }
  // GoogleTest runs this even after a failed ASSERT in the body, so the changed PATH does not
  // reach later tests.
  void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
  // The script runs in a process of its own and may write after the call was answered, so this
  // looks up to 100 times, 20 ms apart, about two seconds in all. It returns everything recorded
  // since SetUp, and an empty text when nothing came.
  std::string opened() {
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(record);
      // While the file does not exist yet the stream yields no characters, so a missing record
      // counts as an empty one and the loop goes on.
      std::string s((std::istreambuf_iterator<char>(in)), {});
      if (!s.empty()) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
  std::filesystem::path record;
  std::string old_path;
};

TEST_F(OpenerTest, OpensAUrlAsOneArgumentWithoutAShell) {
  // A shell would run the $(...) and the backquotes and cut the text at &, ; and the space. The
  // record must instead show it unchanged on one line.
  const std::string url = "https://example.com/?q=$(touch pwned)&a=b;c `id`";
  EXPECT_TRUE(plugin("plugin:opener|open_url", {{"url", url}}).ok);
  EXPECT_EQ(opened(), url + "\n");
  // A relative name, as the touch in the URL would have made it in the working directory.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(OpenerTest, OpensPathsAndRevealsTheFolderOfAnItem) {
  const auto file = dir / "server" / "logs" / "latest.log";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  // The file is named but its folder is opened.
  EXPECT_TRUE(plugin("plugin:opener|reveal_item_in_dir", {{"path", file.string()}}).ok);
  EXPECT_EQ(opened(), file.parent_path().string() + "\n");
  auto missing = plugin("plugin:opener|open_path", {{"path", (dir / "nothing").string()}});
  EXPECT_FALSE(missing.ok);
}

// Every plugin call the page makes, with exactly the argument objects it sends (the table the
// page's own test checks its calls against), answered with the kind of reply the page relies on.
TEST_F(OpenerTest, AnswersThePagesCallsWithTheRepliesItExpects) {
  // Found from the source folder, so the test does not depend on the directory it is started in.
  std::ifstream in(std::string(KW_SOURCE_DIR) + "/tests/unit/fixtures/page_plugin_calls.json");
  const Json table = Json::parse(in)["calls"];
  // Guards the loops below, which would pass without checking anything if the table were empty.
  ASSERT_GT(table.size(), 20u);

  const auto folder = dir / "server";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "server-icon.png", std::ios::binary).write("\x89PNG", 4);
  std::ofstream(folder / "latest.log") << "[12:00:00] Done\n";
  ChoosingDialogs dialogs;
  // The order counts: the first entry is what a single choice and a save return. Both files exist,
  // so a path chosen here can also be read.
  dialogs.chosen = {(folder / "latest.log").string(), (folder / "server-icon.png").string()};
  host.dialogs_ = &dialogs;
  host.links.take_launch_args({"kettleway", "kettleway://connect?state=1"});
  // Does nothing with the code, so a row that asks for an exit leaves the test program running.
  app.set_exit_handler([](int) {});

  // "@dir" in any text of the arguments names the folder above.
  std::function<void(Json&)> place = [&](Json& v) {
    // Only a leading "@dir" is replaced, and its four characters are cut off: "@dir/latest.log"
    // becomes the folder followed by "/latest.log". Objects and arrays are walked down to their
    // texts.
    if (v.is_string() && v.get<std::string>().starts_with("@dir")) v = folder.string() + v.get<std::string>().substr(4);
    else if (v.is_structured())
      for (auto& e : v) place(e);
  };
  // An unknown kind is false, so a misspelt one in the table fails instead of passing. An empty
  // array counts as both texts and bytes.
  auto is_kind = [](const Json& v, const std::string& kind) {
    if (kind == "null") return v.is_null();
    if (kind == "boolean") return v.is_boolean();
    if (kind == "number") return v.is_number();
    if (kind == "text") return v.is_string();
    if (kind == "texts")
      return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
    if (kind == "bytes")
      return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) {
               // Parsed numbers are unsigned only when whole and not negative, so -1 or 1.5 is
               // refused before the range is looked at.
               return e.is_number_unsigned() && e.get<unsigned>() <= 255;
             });
    return false;
  };

  // All rows share one app and host, so what a call changes is still there for the rows after it.
  for (const auto& [page_function, calls] : table.items()) {
    for (const auto& row : calls) {
      const std::string name = row["cmd"];
      const std::string kind = row["reply"];
      Json args = row["args"];
      place(args);
      auto a = plugin(name, args);
      // For these rows even a refusal is accepted. That the router took the call is still checked,
      // inside plugin().
      if (kind == "any") continue;
      ASSERT_TRUE(a.ok) << page_function << ": " << name << " " << args.dump() << " -> " << a.payload;
      // Without exceptions, text that is not JSON gives a discarded value, which matches no kind
      // and so fails with the message below.
      Json reply = Json::parse(a.payload, nullptr, false);
      EXPECT_TRUE(is_kind(reply, kind)) << page_function << ": " << name << " answered " << a.payload << ", not "
                                        << kind;
    }
  }
  // The listens reached the host, and the bytes are the file's.
  EXPECT_NE(std::find(host.listened.begin(), host.listened.end(), "kettleway://close-requested"), host.listened.end());
  EXPECT_EQ(plugin("plugin:fs|read_file", {{"path", (folder / "server-icon.png").string()}}).payload, "[137,80,78,71]");
  // The page's report of its first view names the event the program waits for to start its
  // background work: under another name that work would wait for its time limit at every start.
  EXPECT_EQ(table["appWindow.firstViewShown"][0]["args"]["event"], std::string(kFirstViewShownEvent));
}

TEST(PathOps, BasenameDirnameExtnameNormalizeJoin) {
  EXPECT_EQ(*path_ops::basename("/srv/mc/server.jar", ""), "server.jar");
  // The suffix is given without its dot, and the dot goes too. PathCallsReadTheirArguments gives
  // it with the dot and gets the same kind of result.
  EXPECT_EQ(*path_ops::basename("/srv/mc/server.jar", "jar"), "server");
  EXPECT_EQ(*path_ops::basename("/srv/mc/", ""), "mc");
  // The root has no last part, which is an error and not an empty name.
  EXPECT_FALSE(path_ops::basename("/", "").ok());
  EXPECT_EQ(*path_ops::dirname("/srv/mc/server.jar"), "/srv/mc");
  EXPECT_EQ(*path_ops::dirname("/srv"), "/");
  EXPECT_FALSE(path_ops::dirname("/").ok());
  EXPECT_EQ(*path_ops::extname("/a/b.tar.gz"), "gz");
  // A leading dot marks a hidden file and starts no extension.
  EXPECT_FALSE(path_ops::extname("/a/.bashrc").ok());
  EXPECT_FALSE(path_ops::extname("/a/b").ok());
  EXPECT_TRUE(path_ops::is_absolute("/a"));
  EXPECT_FALSE(path_ops::is_absolute("a/b"));

  // ".." cancels the part before it, so "/a/./b/../c/" gives "/a/c". With nothing to cancel it
  // stays in a relative path and vanishes at the root. A path left with no parts becomes ".".
  const std::pair<const char*, const char*> norm[] = {
      {"/a/./b/../c/", "/a/c"}, {"a//b", "a/b"}, {"../x", "../x"}, {"/../x", "/x"}, {"", "."}, {"a/..", "."},
  };
  for (const auto& [in, out] : norm) EXPECT_EQ(path_ops::normalize(in), out) << in;
  EXPECT_EQ(path_ops::join({"/home/u/Documents", "Kettleway Servers", "survival"}),  // path-check: text only
            "/home/u/Documents/Kettleway Servers/survival");                         // path-check: text only
  // An absolute part discards all that came before it.
  EXPECT_EQ(path_ops::join({"/a", "/b", "c"}), "/b/c");
  // The empty part is skipped and the rest is normalized: "/a/../b" gives "/b".
  EXPECT_EQ(path_ops::join({"/a/", "", "../b"}), "/b");
  EXPECT_TRUE(path_ops::is_absolute(path_ops::resolve({"rel", "x"})));
}

TEST(PathOps, DocumentsComeFromTheUserFolders) {
  test::TempDir dir;
  const char* old_home = std::getenv("HOME");
  const char* old_cfg = std::getenv("XDG_CONFIG_HOME");
  // Copied before the first setenv, which may invalidate the pointers getenv gave. Later old_cfg
  // serves only to tell unset from set.
  std::string saved_home = old_home ? old_home : "", saved_cfg = old_cfg ? old_cfg : "";
  const std::string home = (dir / "home").string();  // never made: only its name is read
  setenv("HOME", home.c_str(), 1);
  // Keeps the test away from the folder settings of the user who runs it.
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  // Not configured: the home folder, as xdg-user-dir answers.
  EXPECT_EQ(*path_ops::resolve_directory("Document", "/data"), home);
  // Written between two lookups, so the second must read the file afresh. The desktop line comes
  // first to show that the key is matched, and $HOME is left for the reader to expand.
  std::ofstream(dir / "user-dirs.dirs")
      << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  EXPECT_EQ(*path_ops::resolve_directory("Document", "/data"), home + "/Dokumente");
  EXPECT_EQ(*path_ops::resolve_directory("Home", "/data"), home);
  // This name yields the folder passed as second argument, unchanged.
  EXPECT_EQ(*path_ops::resolve_directory("AppData", "/data"), "/data");
  EXPECT_FALSE(path_ops::resolve_directory("Documents!", "/data").ok());
  // The checks above are EXPECT and not ASSERT, because a return before this point would leave the
  // changed variables to later tests.
  setenv("HOME", saved_home.c_str(), 1);
  if (old_cfg) setenv("XDG_CONFIG_HOME", saved_cfg.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

TEST_F(PluginsTest, PathCallsReadTheirArguments) {
  EXPECT_EQ(plugin("plugin:path|join", {{"paths", {"/a", "b"}}}).payload, R"("/a/b")");
  EXPECT_EQ(plugin("plugin:path|basename", {{"path", "/a/b.json"}, {"ext", ".json"}}).payload, R"("b")");
  // The base is the app's own data folder, "data" in the test folder, with the given path joined
  // on.
  EXPECT_EQ(plugin("plugin:path|resolve_directory", {{"directory", "AppData"}, {"path", "x"}}).payload,
            Json((dir.path() / "data" / "x").string()).dump());
  // A single text is not taken as a list of one.
  auto bad = plugin("plugin:path|join", {{"paths", "/a"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.payload, "invalid args `paths` for command `plugin:path|join`: expected an array of strings");
}

}  // namespace
}  // namespace kw
