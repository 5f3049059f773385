#include "docker_manager/docker_manager.h"

#include <cstdio>

#include "java_manager/java_manager.h"
#include "lib/app.h"
#include "lib/files.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "platform/process.h"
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
                                         std::uint16_t rcon_port, std::uint8_t java_major, const std::string& jar) {
  const std::string ram = std::to_string(ram_mb);
  const std::string p = std::to_string(game_port);
  const std::string r = std::to_string(rcon_port);
  return {"run",
          "-d",
          "--name",
          docker_container_name(folder),
          "-v",
          folder + ":/server",
          "-w",
          "/server",
          "--memory",
          ram + "m",
          "-p",
          p + ":" + p + "/tcp",
          "-p",
          p + ":" + p + "/udp",
          "-p",
          r + ":" + r + "/tcp",
          "eclipse-temurin:" + std::to_string(java_major) + "-jre",
          "sh",
          "-c",
          "java -Xmx" + ram + "M -Xms" + ram + "M -jar " + shell_quote(jar) + " nogui"};
}

Task<Status> start_server_container(std::string folder, App& app, ServerConfig config,
                                    std::optional<std::uint16_t> game_port) {
  // Files, the credential store and the version lookup are blocking work.
  auto gather = [&app, folder, config = std::move(config), game_port]() -> Result<ContainerInputs> {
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
  const std::vector<std::string> args =
      docker_run_args(folder, inputs->ram_mb, inputs->game_port, inputs->rcon_port, major, inputs->jar);
  const std::string name = docker_container_name(folder);
  auto launch = [name, args] {
    (void)run_docker({"rm", "-f", name});  // an old container of that name, if any
    return run_docker(args);
  };
  Result<ProgramOutput> run = co_await app.runtime().run_blocking(std::move(launch));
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
