// Container mode: container names, the exact docker argument lists (recorded by a stand-in `docker`
// first on PATH), how the client's outcomes are judged, and the real client without an engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>

#include "docker_manager/docker_manager.h"
#include "lib/app.h"
#include "rust_config/rust_config.h"
#include "server_process/server_state.h"
#include "server_process/shutdown.h"
#include "server_process/start.h"
#include "settings/server_config.h"
#include "support/files.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// PATH set for the life of the object, then restored.
class PathOverride {
 public:
  explicit PathOverride(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// A `docker` that records each argument list (arguments separated by 0x1F, one call per line) and
// answers as the files in its folder say: "<cmd>.out" is printed, "<cmd>.err" printed to standard
// error, "<cmd>.exit" the exit code.
class StandInDocker {
 public:
  StandInDocker() : path_(dir_.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")) {
    const fs::path script = dir_ / "docker";
    const std::string d = dir_.path().string();
    test::write_file(script,
                     "#!/bin/sh\n"
                     "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> '" +
                         d +
                         "/calls'\n"
                         "[ -f '" +
                         d + "/'\"$1\".out ] && cat '" + d +
                         "/'\"$1\".out\n"
                         "[ -f '" +
                         d + "/'\"$1\".err ] && cat '" + d +
                         "/'\"$1\".err >&2\n"
                         "[ -f '" +
                         d + "/'\"$1\".exit ] && exit \"$(cat '" + d +
                         "/'\"$1\".exit)\"\n"
                         "exit 0\n");
    fs::permissions(script, fs::perms(0755));
  }
  void answer(const std::string& cmd, int exit_code, std::string out = "", std::string err = "") {
    test::write_file(dir_ / (cmd + ".exit"), std::to_string(exit_code));
    test::write_file(dir_ / (cmd + ".out"), out);
    test::write_file(dir_ / (cmd + ".err"), err);
  }
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(test::read_file(dir_ / "calls"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> args;
      size_t start = 0;
      for (size_t sep; (sep = line.find('\x1f', start)) != std::string::npos; start = sep + 1)
        args.push_back(line.substr(start, sep - start));
      out.push_back(std::move(args));
    }
    return out;
  }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

struct Server {
  TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 2}};
  std::string folder = (dir.path() / "smp").string();

  Server(std::vector<std::string> files, uint64_t ram_mb = 4096, std::string preset = "default") {
    fs::create_directories(folder);
    for (const auto& f : files) {
      const size_t eq = f.find('=');
      if (f.starts_with("server.properties"))
        test::write_file(fs::path(folder) / "server.properties", f.substr(eq + 1));
      else test::write_file(fs::path(folder) / f, "x");
    }
    ServerConfig c = default_server_config();
    c.ram_mb = ram_mb;
    c.jvm_flag_preset = preset;
    c.docker_enabled = true;
    if (!save_server_config(folder, c).ok()) std::abort();
  }

  // The container start as start_server makes it: with the configuration and game port read once.
  Status start() {
    const ServerConfig config = load_server_config(folder);
    return test::run_task(app, start_server_container(folder, app, config, read_game_port(folder, config.game_type)));
  }
};

// The server's configuration, bound read-only over the folder's mount.
const std::vector<std::string> kConfigOnly = {"kettleway-server-config.json"};

std::vector<std::string> expected_run(const std::string& folder, const std::string& ports_and_image_tail,
                                      const std::vector<std::string>& read_only = kConfigOnly) {
  // Fills the fixed head; the rest is given as one "|"-separated text.
  std::vector<std::string> v = {"run", "-d", "--name", docker_container_name(folder), "-v", folder + ":/server"};
  for (const auto& name : read_only) {
    v.push_back("--mount");
    v.push_back("type=bind,source=" + folder + "/" + name + ",target=/server/" + name + ",readonly");
  }
  for (const char* a : {"-w", "/server", "--memory"}) v.push_back(a);
  size_t start = 0;
  for (size_t sep; (sep = ports_and_image_tail.find('|', start)) != std::string::npos; start = sep + 1)
    v.push_back(ports_and_image_tail.substr(start, sep - start));
  v.push_back(ports_and_image_tail.substr(start));
  return v;
}

TEST(DockerName, SipHashOfTheFolderText) {
  EXPECT_EQ(docker_container_name("abc"), "kettleway-ef09e0f4895a251d");
  EXPECT_EQ(docker_container_name("abc").size(), 26u);
  EXPECT_NE(docker_container_name("ABC"), docker_container_name("abc"));
  EXPECT_NE(docker_container_name("/srv/smp/"), docker_container_name("/srv/smp"));
}

TEST(DockerRunArgs, PortsMemoryImageAndQuotedJar) {
  struct Case {
    uint16_t game, rcon;
    uint8_t major;
    std::string jar, tail;
  };
  const std::vector<Case> cases = {
      {25565, 25575, 21, "paper-1.21.jar",
       "2048m|-p|25565:25565/tcp|-p|25565:25565/udp|-p|25575:25575/tcp|eclipse-temurin:21-jre|sh|-c|"
       "java -Xmx2048M -Xms2048M -jar 'paper-1.21.jar' nogui"},
      {65530, 65535, 17, "it's $(reboot).jar",
       "2048m|-p|65530:65530/tcp|-p|65530:65530/udp|-p|65535:65535/tcp|eclipse-temurin:17-jre|sh|-c|"
       "java -Xmx2048M -Xms2048M -jar 'it'\\''s $(reboot).jar' nogui"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(docker_run_args("/srv/smp", 2048, c.game, c.rcon, c.major, c.jar), expected_run("/srv/smp", c.tail, {}));

  // Read-only records: a folder with a comma or a quote is one field of the mount's CSV text.
  const auto args = docker_run_args("/srv/a,\"b\"", 2048, 25565, 25575, 21, "server.jar", kConfigOnly);
  ASSERT_GE(args.size(), 8u);
  EXPECT_EQ(args[6], "--mount");
  EXPECT_EQ(args[7],
            "type=bind,\"source=/srv/a,\"\"b\"\"/kettleway-server-config.json\","
            "target=/server/kettleway-server-config.json,readonly");
}

// Inside the container the program's own records are read-only, bound over the folder's mount:
// the configuration (a container that could write it could turn container mode off and choose
// what the next start runs on the host) and every other record there, files and folders as they
// are. A record that is a link is never bound (that would show the container what it points at),
// a missing one is left out, and a configuration that is not a regular file stops the start.
TEST(DockerStart, TheProgramsRecordsAreReadOnlyInside) {
  StandInDocker docker;
  PathOverride path(docker.path());
  Server s({"server.jar"});
  const fs::path folder(s.folder), outside = s.dir / "outside";
  test::write_file(outside / "metrics.jsonl", "secret");
  test::write_file(outside / "backups/a.jar", "secret");
  test::write_file(folder / "kettleway-server.pid", "123");
  test::write_file(folder / "kettleway-player-history.jsonl", "{}\n");
  test::write_file(folder / ".kettleway-history/index.json", "{}");
  fs::create_symlink(outside / "metrics.jsonl", folder / "kettleway-metrics.jsonl");
  fs::create_directory_symlink(outside / "backups", folder / ".kettleway-backup");
  test::write_file(folder / "kettleway-memory", "not a record of the program");

  Status started = s.start();
  ASSERT_TRUE(started.ok()) << started.error();
  auto calls = docker.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], expected_run(s.folder,
                                   "4096m|-p|25565:25565/tcp|-p|25565:25565/udp|-p|25575:25575/tcp|"
                                   "eclipse-temurin:21-jre|sh|-c|java -Xmx4096M -Xms4096M -jar 'server.jar' nogui",
                                   {"kettleway-server-config.json", "kettleway-server.pid",
                                    "kettleway-player-history.jsonl", ".kettleway-history"}));

  // The configuration made a link (to one that keeps container mode on) after it was read: no
  // container runs. (A link there when it is read is not read at all: set aside, container mode off.)
  const ServerConfig loaded = load_server_config(s.folder);
  fs::copy_file(folder / "kettleway-server-config.json", outside / "config.json");
  fs::remove(folder / "kettleway-server-config.json");
  fs::create_symlink(outside / "config.json", folder / "kettleway-server-config.json");
  started = test::run_task(s.app,
                           start_server_container(s.folder, s.app, loaded, read_game_port(s.folder, loaded.game_type)));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(),
            "The server's configuration (kettleway-server-config.json) is not a regular file; not starting a "
            "container with it.");
  calls = docker.calls();
  for (size_t i = 2; i < calls.size(); ++i) EXPECT_NE(calls[i].at(0), "run");
}

TEST(DockerStart, RemovesThenRunsWithTheServersSettings) {
  StandInDocker docker;
  PathOverride path(docker.path());
  struct Case {
    std::vector<std::string> files;
    std::string preset;
    std::string tail;
  };
  const std::vector<Case> cases = {
      // Port from server.properties, version from the jar name.
      {{"paper-1.21.jar", "server.properties=motd=hi\nserver-port=25570\n"},
       "default",
       "4096m|-p|25570:25570/tcp|-p|25570:25570/udp|-p|25580:25580/tcp|eclipse-temurin:21-jre|sh|-c|"
       "java -Xmx4096M -Xms4096M -jar 'paper-1.21.jar' nogui"},
      // No port, no version: 25565/25575 and the image for 1.21.
      {{"server.jar"},
       "default",
       "4096m|-p|25565:25565/tcp|-p|25565:25565/udp|-p|25575:25575/tcp|eclipse-temurin:21-jre|sh|-c|"
       "java -Xmx4096M -Xms4096M -jar 'server.jar' nogui"},
      // A Forge server with the vorel preset still starts with -jar and no flags.
      {{"forge-1.20.1-47.2.0-installer.jar", "forge-1.20.1-47.2.0.jar",
        "libraries/net/minecraftforge/forge/1.20.1-47.2.0/unix_args.txt", "server.properties=server-port=30000\n"},
       "vorel",
       "4096m|-p|30000:30000/tcp|-p|30000:30000/udp|-p|30010:30010/tcp|eclipse-temurin:17-jre|sh|-c|"
       "java -Xmx4096M -Xms4096M -jar 'forge-1.20.1-47.2.0.jar' nogui"},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    Server s(c.files, 4096, c.preset);
    Status started = s.start();
    ASSERT_TRUE(started.ok()) << started.error();
    const auto calls = docker.calls();
    ASSERT_EQ(calls.size(), seen + 2);
    EXPECT_EQ(calls[seen], (std::vector<std::string>{"rm", "-f", docker_container_name(s.folder)}));
    EXPECT_EQ(calls[seen + 1], expected_run(s.folder, c.tail));
    seen += 2;
    // The RCON step wrote the server's RCON settings.
    EXPECT_NE(test::read_file(fs::path(s.folder) / "server.properties").find("enable-rcon=true"), std::string::npos);
  }
}

TEST(DockerStart, FailuresAndWhatTheyRun) {
  StandInDocker docker;
  PathOverride path(docker.path());
  {
    Server s({});  // no jar: nothing runs
    Status r = s.start();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "No .jar file found in " + s.folder + ". Make sure this folder contains your Minecraft server jar.");
    EXPECT_TRUE(docker.calls().empty());
  }
  {
    docker.answer("rm", 1, "", "Error: No such container\n");  // ignored
    docker.answer("run", 125, "", "docker: Error response from daemon: Conflict.\n");
    Server s({"paper-1.21.jar"});
    Status r = s.start();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "docker run failed: docker: Error response from daemon: Conflict.\n");
  }
}

// A container server this run started is stopped at the run's end like a child is, though the
// known list does not hold its folder.
TEST(DockerStart, TheEndStopsAContainerTheRunStarted) {
  StandInDocker docker;
  PathOverride path(docker.path());
  Server s({"paper-1.21.jar"});
  Status started = test::run_task(s.app, start_server(s.app, s.app.state(), s.folder));
  ASSERT_TRUE(started.ok()) << started.error();
  docker.answer("inspect", 0, "true\n");
  test::run_task(s.app, stop_all_running_servers(s.app, default_server_stop_hooks()));
  const auto calls = docker.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), std::vector<std::string>{"stop", docker_container_name(s.folder)}),
            calls.end());
}

TEST(DockerClient, StopInspectVersionJudged) {
  StandInDocker docker;
  PathOverride path(docker.path());
  const std::string folder = "/srv/smp";
  const std::string name = docker_container_name(folder);

  EXPECT_TRUE(docker_stop_container(folder).ok());
  docker.answer("stop", 1, "", "Error response from daemon: No such container: x\n");
  Status stopped = docker_stop_container(folder);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "docker stop failed: Error response from daemon: No such container: x\n");

  const std::vector<std::tuple<int, std::string, bool>> inspect = {
      {0, "true\n", true}, {0, "  true  ", true}, {0, "false\n", false}, {0, "TRUE", false}, {1, "true", false}};
  for (const auto& [code, out, expected] : inspect) {
    docker.answer("inspect", code, out);
    EXPECT_EQ(is_container_running(folder), expected) << code << " " << out;
  }

  EXPECT_TRUE(is_docker_available());
  docker.answer("version", 1);
  EXPECT_FALSE(is_docker_available());

  const auto calls = docker.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"stop", name}));
  EXPECT_EQ(calls[2], (std::vector<std::string>{"inspect", "-f", "{{.State.Running}}", name}));
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"version"}));
}

TEST(DockerClient, MissingClient) {
  TempDir empty;
  PathOverride path(empty.path().string());
  EXPECT_FALSE(is_docker_available());
  EXPECT_FALSE(is_container_running("/srv/smp"));
  Status stopped = docker_stop_container("/srv/smp");
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "Failed to stop container: No such file or directory (os error 2)");
  Server s({"paper-1.21.jar"});
  Status started = s.start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Failed to run docker: No such file or directory (os error 2)");
}

// The installed client with no engine behind it: every question answers "not available".
TEST(DockerClient, RealClientWithoutEngine) {
  if (std::system("command -v docker >/dev/null 2>&1") != 0) GTEST_SKIP() << "no docker client installed";
  if (std::getenv("DOCKER_HOST") || fs::exists("/var/run/docker.sock")) GTEST_SKIP() << "an engine may be reachable";
  EXPECT_FALSE(is_docker_available());
  EXPECT_FALSE(is_container_running("/srv/kettleway-test"));
  Status stopped = docker_stop_container("/srv/kettleway-test");
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().starts_with("docker stop failed: ")) << stopped.error();
}

TEST(DockerSetting, StoredInTheServerConfiguration) {
  TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 1}};
  const std::string folder = dir.path().string();
  EXPECT_FALSE(get_docker_enabled(folder));
  ASSERT_TRUE(set_docker_enabled(app, folder, true).ok());
  EXPECT_TRUE(get_docker_enabled(folder));
  EXPECT_TRUE(load_server_config(folder).docker_enabled);
  ASSERT_TRUE(set_docker_enabled(app, folder, false).ok());
  EXPECT_FALSE(get_docker_enabled(folder));
  Status missing = set_docker_enabled(app, folder + "/gone", true);
  EXPECT_FALSE(missing.ok());
}

}  // namespace
}  // namespace kw
