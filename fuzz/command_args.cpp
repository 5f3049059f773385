// Fuzz target: the command argument reader, through the real dispatcher with the real bindings
// (lib/command.h, binding/invoke.h; app/command_registry.h).
//
// The input is a command name on the first line (followed by " raw" when the call is to carry a
// bytes payload instead of JSON), then the argument text. A name that is not one of the commands
// below picks one of them by its hash, so that mutated names still reach a command. The argument
// text is read by the strict JSON reader, as the local transport reads a request body; text that
// does not parse is refused there, before any dispatch, and so is not dispatched here either.
//
// The commands run against a sandbox App (data folder, memory secrets) in a temporary folder on
// /dev/shm (or the temporary folder), with four server folders in it: a Minecraft server with its
// files, a Rust server, a bare folder and one that does not exist. Every `folder` argument that is a
// text is replaced by one of the four, picked by the text's hash: argument reading and validation
// are the point, and no command may touch anything outside the sandbox. Other values, of any type,
// are left as they are. After each call the sandbox is put back (folders rebuilt, settings reset,
// the sandbox's secrets removed), so every input runs against the same state.
//
// Left out, so that no call starts a process, reaches the network or waits:
//  - the asynchronous commands (start/stop/restart_server, send_server_command: processes and RCON;
//    get_server_ping, report_crash: network; get_server_stats: waits for a second reading);
//  - is_docker_available, which runs the docker program;
//  - check_port_listening and check_server_port_open, which connect to ports on this machine;
//  - create_fleet_automation_rule, whose server folders come as a list (`targetFolders`) that the
//    sandbox does not replace, so it could write outside it.
// The synchronous rest only read and write files of the server folder or the data folder, the
// memory secret store and the in-memory server state. rename_server_folder may rename a sandbox
// folder within its parent only (a name with a separator is refused), and delete_server deletes
// only known folders, which are the sandbox's.
//
// Checked: every call is answered, once, before dispatch returns; a resolved answer is JSON text;
// a rejection has a message; no body throws (a thrown exception answers "Command … failed: …" and
// is reported on standard error: that is a fault of the body).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_registry.h"
#include "app/setup.h"
#include "lib/app.h"
#include "lib/command.h"
#include "records/json.h"
#include "records/server_config.h"
#include "settings/credentials.h"
#include "settings/settings_store.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "command_args: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

constexpr const char* kExcluded[] = {"is_docker_available", "check_port_listening", "check_server_port_open",
                                     "create_fleet_automation_rule"};

std::vector<std::string> allowed_commands() {
  std::vector<std::string> out;
  for (const kw::CommandSpec& spec : kw::command_specs()) {
    if (!kw::command_registry().is_bound(spec.name) || spec.mode != kw::RunMode::Sync) continue;
    bool excluded = false;
    for (const char* name : kExcluded) excluded = excluded || std::string_view(spec.name) == name;
    if (!excluded) out.emplace_back(spec.name);
  }
  return out;
}

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) fail("cannot write a sandbox file", path.string());
}

class Sandbox {
 public:
  Sandbox() {
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "kw-fuzz-command-args-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("cannot make the sandbox folder");
    root_ = tmpl;
    servers_ = root_ / "servers";
    folders_ = {(servers_ / "survival").string(), (servers_ / "rust").string(), (servers_ / "bare").string(),
                (servers_ / "missing").string()};
    app_ = std::make_unique<kw::App>(kw::AppOptions{root_ / "data", true, 1});
    kw::connect_subsystems(*app_);
    reset();
  }
  ~Sandbox() {
    app_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  kw::App& app() { return *app_; }
  const std::string& folder_for(std::string_view text) const { return folders_[fnv1a(text) % folders_.size()]; }

  // Puts every file, setting and secret of the sandbox back as it was.
  void reset() {
    forget_secrets();
    std::error_code ec;
    fs::remove_all(servers_, ec);
    fs::remove_all(root_ / "data", ec);
    fs::create_directories(root_ / "data");
    build_servers();
    kw::Status s = kw::settings_store(*app_).update([this](kw::json::Value& settings) {
      settings = kw::json::Value::object();
      settings["known_servers"] = kw::json::Value(folders_);
      settings["server_folder"] = folders_[0];
    });
    if (!s) fail("cannot reset the settings", s.error());
  }

 private:
  void build_servers() {
    const fs::path mc = folders_[0];
    write_file(mc / "server.properties",
               "#Minecraft server properties\nserver-port=25565\nenable-rcon=false\nmotd=Fuzz\nlevel-name=world\n");
    write_file(mc / "eula.txt", "eula=true\n");
    write_file(mc / "kettleway-server-config.json",
               R"({"ram_mb": 4096, "server_id": "fuzz-survival", "seen_players": ["Alex"],)"
               R"( "temp_bans": [{"player": "Griefer", "unban_at_unix": 1900000000}]})");
    write_file(mc / "whitelist.json", R"([{"uuid":"069a79f4-44e9-4726-a5be-fca90e38aaf5","name":"Notch"}])");
    write_file(
        mc / "ops.json",
        R"([{"uuid":"069a79f4-44e9-4726-a5be-fca90e38aaf5","name":"Notch","level":4,"bypassesPlayerLimit":false}])");
    write_file(mc / "banned-players.json", "[]");
    write_file(mc / "logs" / "latest.log",
               "[10:00:00] [Server thread/INFO]: Starting minecraft server version 1.20.4\n"
               "[10:00:01] [Server thread/WARN]: **** FAILED TO BIND TO PORT!\n");
    const fs::path rust = folders_[1];
    write_file(rust / "kettleway-server-config.json", R"({"game_type": "rust", "server_id": "fuzz-rust"})");
    write_file(rust / "cfg" / "server.cfg", "server.port 28015\n");
    fs::create_directories(folders_[2]);
  }

  // The secrets the allowed commands can store: the application's and each sandbox server's.
  void forget_secrets() {
    kw::CredentialStore& store = kw::credentials(*app_);
    for (const auto& entry : {kw::anthropic_api_key_entry(), kw::openrouter_api_key_entry(), kw::device_token_entry(),
                              kw::local_api_key_entry()})
      (void)store.remove(entry.account);
    std::set<std::string> ids = {"fuzz-survival", "fuzz-rust"};
    std::error_code ec;
    for (fs::directory_iterator it(servers_, ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream in(it->path() / "kettleway-server-config.json", std::ios::binary);
      if (!in) continue;
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto config = kw::json::from_text<kw::ServerConfig>(text);
      if (config.ok() && config->server_id) ids.insert(*config->server_id);
    }
    for (const std::string& id : ids)
      for (const auto& entry : {kw::rcon_password_entry(id), kw::s3_secret_key_entry(id), kw::duckdns_token_entry(id),
                                kw::cloudflare_api_token_entry(id)})
        (void)store.remove(entry.account);
  }

  fs::path root_;
  fs::path servers_;
  std::vector<std::string> folders_;
  std::unique_ptr<kw::App> app_;
};

// Written where the synchronous body runs (this thread); read once the request has been let go.
struct Answer {
  std::mutex mu;
  int count = 0;
  bool ok = false;
  std::string payload;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> commands = allowed_commands();
  static Sandbox* sandbox = new Sandbox();  // lives for the whole run; removed at exit below
  static const int registered = std::atexit([] { delete sandbox; });
  (void)registered;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  std::string_view head = input.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  bool raw_bytes = false;
  if (head.ends_with(" raw")) {
    raw_bytes = true;
    head.remove_suffix(4);
  }
  std::string name;
  for (const std::string& c : commands)
    if (c == head) name = c;
  if (name.empty()) name = commands[fnv1a(head) % commands.size()];

  kw::CommandRequest req;
  req.name = name;
  req.raw_bytes = raw_bytes;
  if (!body.empty()) {
    auto parsed = kw::json::parse(body);
    if (!parsed.ok()) return 0;  // refused by the transport before any dispatch
    req.args = std::move(parsed).value();
  }
  if (req.args.is_object()) {
    auto it = req.args.find("folder");
    if (it != req.args.end() && it->is_string()) *it = sandbox->folder_for(it->get<std::string>());
  }

  auto answer = std::make_shared<Answer>();
  req.answer = std::make_shared<kw::AnswerChannel>([answer](bool ok, std::string payload) {
    std::lock_guard lock(answer->mu);
    ++answer->count;
    answer->ok = ok;
    answer->payload = std::move(payload);
  });
  // The body runs on this thread (it may wait): the request is answered, and its channel let go,
  // before dispatch returns.
  req.caller = kw::CallerThread::MayWait;
  const std::weak_ptr<kw::AnswerChannel> channel = req.answer;
  kw::dispatch(sandbox->app(), kw::command_registry(), std::move(req));
  if (!channel.expired()) fail("the request's answer channel was kept after dispatch returned", name);
  std::lock_guard lock(answer->mu);

  if (answer->count != 1) fail("a synchronous command did not answer exactly once", name);
  if (answer->ok) {
    if (!kw::json::parse(answer->payload).ok()) fail("a reply that is not JSON text", name + ": " + answer->payload);
  } else {
    if (answer->payload.empty()) fail("a rejection without a message", name);
    if (answer->payload.starts_with("Command " + name + " failed: ")) fail("a command body threw", answer->payload);
  }
  sandbox->reset();
  return 0;
}
