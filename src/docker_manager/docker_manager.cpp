#include "docker_manager/docker_manager.h"

#include <sys/stat.h>

#include <cstdio>

#include "java_manager/java_manager.h"
#include "lib/app.h"
#include "lib/files.h"
#include "lib/program_files.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "platform/program_run.h"
#include "rcon/rcon.h"
#include "settings/detection.h"
#include "settings/server_config.h"

namespace kw {

namespace {

// Every run of the client: "docker" from PATH, the arguments as they are (no shell), standard input
// empty, standard output and error captured, waiting for its end.
Result<ProgramOutput> run_docker(const std::vector<std::string>& args) { return run_program("docker", args); }

// A text as one word for sh: single-quoted, each ' written as '\''.
std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += "'";
  return out;
}

// One field of a --mount value: the value is read as a line of CSV, so a field that holds a comma,
// a quote or a line break is quoted, its quotes doubled.
std::string mount_field(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string hex16(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// What the container start reads from the folder before it asks for the Java major.
struct ContainerInputs {
  std::string jar;
  uint16_t game_port = 25565;
  uint16_t rcon_port = 25575;
  uint64_t ram_mb = 2048;
  std::string version;
};

}  // namespace

std::string docker_container_name(std::string_view folder) {
  std::string bytes(folder);
  bytes.push_back(static_cast<char>(0xFF));
  return "kettleway-" + hex16(siphash13(0, 0, bytes));
}

std::vector<std::string> docker_run_args(const std::string& folder, std::uint64_t ram_mb, std::uint16_t game_port,
                                         std::uint16_t rcon_port, std::uint8_t java_major, const std::string& jar,
                                         const std::vector<std::string>& read_only) {
  const std::string ram = std::to_string(ram_mb);
  const std::string p = std::to_string(game_port);
  const std::string r = std::to_string(rcon_port);
  std::vector<std::string> args = {"run", "-d", "--name", docker_container_name(folder), "-v", folder + ":/server"};
  // Bound over the folder's own mount (the engine mounts the folder first): the container reads
  // these records and can neither change, replace nor remove them. --mount, unlike -v, fails on a
  // source that is gone instead of making a folder there.
  const std::string base = folder.ends_with('/') ? folder : folder + "/";
  for (const std::string& name : read_only) {
    args.push_back("--mount");
    args.push_back("type=bind," + mount_field("source=" + base + name) + "," + mount_field("target=/server/" + name) +
                   ",readonly");
  }
  args.insert(args.end(),
              {"-w", "/server", "--memory", ram + "m", "-p", p + ":" + p + "/tcp", "-p", p + ":" + p + "/udp", "-p",
               r + ":" + r + "/tcp", "eclipse-temurin:" + std::to_string(java_major) + "-jre", "sh", "-c",
               "java -Xmx" + ram + "M -Xms" + ram + "M -jar " + shell_quote(jar) + " nogui"});
  return args;
}

Result<std::vector<std::string>> container_read_only_records(const std::string& folder) {
  const std::string base = folder.ends_with('/') ? folder : folder + "/";
  auto kind = [&](std::string_view name) {
    struct stat st {};
    if (::lstat((base + std::string(name)).c_str(), &st) != 0) return mode_t(0);
    return st.st_mode & S_IFMT;
  };
  std::vector<std::string> names;
  if (kind(kServerConfigFileName) != S_IFREG)
    return err("The server's configuration (" + std::string(kServerConfigFileName) +
               ") is not a regular file; not starting a container with it.");
  names.emplace_back(kServerConfigFileName);
  for (std::string_view file : {kPidFileName, kPlayerHistoryFileName, kMetricsFileName, kContextCacheFileName})
    if (kind(file) == S_IFREG) names.emplace_back(file);
  for (std::string_view sub : {kHistoryFolderName, std::string_view(".kettleway-backup")})
    if (kind(sub) == S_IFDIR) names.emplace_back(sub);
  return names;
}

Task<Status> start_server_container(std::string folder, App& app, ServerConfig config,
                                    std::optional<std::uint16_t> game_port, KeyringPrompt prompt) {
  // Files, the credential store and the version lookup are blocking work.
  auto gather = [&app, folder, config = std::move(config), game_port, prompt]() -> Result<ContainerInputs> {
    KeyringPromptScope scope(prompt);
    Result<std::string> jar = find_server_jar(folder);
    if (!jar) return Result<ContainerInputs>(std::move(jar).take_error());
    Result<RconParams> rcon = ensure_rcon_configured_blocking(app, folder, config, game_port);
    if (!rcon) return Result<ContainerInputs>(std::move(rcon).take_error());
    ContainerInputs in;
    in.jar = std::move(*jar);
    if (game_port) in.game_port = *game_port;
    in.rcon_port = rcon->port;
    in.ram_mb = config.ram_mb;
    in.version = detect_server_info(folder, config).version.value_or(DOCKER_DEFAULT_MC_VERSION);
    return Result<ContainerInputs>(std::move(in));
  };
  Result<ContainerInputs> inputs = co_await app.runtime().run_blocking(std::move(gather));
  if (!inputs) co_return std::move(inputs).take_error();
  const std::uint8_t major = co_await resolve_java_major(app, inputs->version);
  const std::string name = docker_container_name(folder);
  auto launch = [name, folder, in = *inputs, major]() -> Result<Result<ProgramOutput>> {
    (void)run_docker({"rm", "-f", name});  // an old container of that name, if any
    // Looked at once no container of the server runs any more.
    Result<std::vector<std::string>> read_only = container_read_only_records(folder);
    if (!read_only) return std::move(read_only).take_error();
    return run_docker(docker_run_args(folder, in.ram_mb, in.game_port, in.rcon_port, major, in.jar, *read_only));
  };
  Result<Result<ProgramOutput>> launched = co_await app.runtime().run_blocking(std::move(launch));
  if (!launched) co_return std::move(launched).take_error();
  Result<ProgramOutput>& run = *launched;
  if (!run) co_return err("Failed to run docker: " + run.error());
  if (run->exit_code != 0) co_return err("docker run failed: " + decode_utf8_lenient(run->err));
  co_return ok();
}

Status docker_stop_container(const std::string& folder) {
  Result<ProgramOutput> run = run_docker({"stop", docker_container_name(folder)});
  if (!run) return err("Failed to stop container: " + run.error());
  if (run->exit_code != 0) return err("docker stop failed: " + decode_utf8_lenient(run->err));
  return ok();
}

bool is_container_running(const std::string& folder) {
  Result<ProgramOutput> run = run_docker({"inspect", "-f", "{{.State.Running}}", docker_container_name(folder)});
  if (!run || run->exit_code != 0) return false;
  return trim_unicode(decode_utf8_lenient(run->out)) == "true";
}

bool is_docker_available() {
  Result<ProgramOutput> run = run_docker({"version"});
  return run && run->exit_code == 0;
}

bool get_docker_enabled(const std::string& folder) { return load_server_config(folder).docker_enabled; }

Status set_docker_enabled(App& app, const std::string& folder, bool enabled) {
  return update_server_config(folder, [enabled](ServerConfig& c) { c.docker_enabled = enabled; });
}

}  // namespace kw
