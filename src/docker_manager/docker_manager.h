#pragma once
// Container mode: a Minecraft server run inside a Docker container ("eclipse-temurin:{major}-jre")
// with its folder mounted at /server. Everything is learned by running the `docker` client from
// PATH (no shell on the host side) and reading its exit code and output. Every run blocks the
// calling thread until the client ends: call the synchronous ones from the blocking pool
// (app.runtime().run_blocking) when on a runtime worker.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/credential_store.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "records/server_config.h"

namespace kw {

class App;

// The Minecraft version assumed when a server's version cannot be determined.
inline constexpr const char* DOCKER_DEFAULT_MC_VERSION = "1.21";

// "kettleway-" and the 16 lower-case hex digits of SipHash-1-3 (zero key) of the folder's bytes
// followed by 0xFF. Pure: "abc" → "kettleway-ef09e0f4895a251d".
std::string docker_container_name(std::string_view folder);

// The arguments of `docker run` for a server (pure; the container start uses it):
// run -d --name NAME -v "{folder}:/server", then for each name of `read_only` (relative to the
// folder) --mount "type=bind,source={folder}/{name},target=/server/{name},readonly" (a field holding
// a comma or a quote written as a CSV field, in quotes), then -w /server --memory "{ram}m"
// -p "{P}:{P}/tcp" -p "{P}:{P}/udp" -p "{R}:{R}/tcp" eclipse-temurin:{major}-jre sh -c
// "java -Xmx{ram}M -Xms{ram}M -jar '{jar}' nogui" (the jar name single-quoted for the shell).
std::vector<std::string> docker_run_args(const std::string& folder, std::uint64_t ram_mb, std::uint16_t game_port,
                                         std::uint16_t rcon_port, std::uint8_t java_major, const std::string& jar,
                                         const std::vector<std::string>& read_only = {});

// The program's own records in a server folder that a container must not change, as the folder
// holds them now (looked at without following links): the server's configuration, which decides
// among the rest whether the next start runs in a container at all, and the pid file, the player
// and metrics histories, the assistant's memory, the configuration history and the plugin updates'
// backups, where they are a file (a folder for the last two). A record not there yet is left out:
// a bind needs something to bind, and one made empty would be read as a record the program never
// wrote. Error: the configuration is missing or is not a regular file (a link, say), since nothing
// then keeps the container from choosing how the next start runs: "The server's configuration
// (kettleway-server-config.json) is not a regular file; not starting a container with it."
Result<std::vector<std::string>> container_read_only_records(const std::string& folder);

// Starts the server's container (start_server's first step when `docker_enabled` is set), with the
// configuration and game port the start resolved: server jar, ensure_rcon_configured, the game port
// (25565 when unset), its RCON port, `ram_mb`, the Java major of the server's version (else "1.21"),
// `docker rm -f` (outcome ignored), then `docker run` with the program's records read-only inside
// (container_read_only_records, looked at once the old container is gone).
// Errors: find_server_jar's texts, ensure_rcon_configured's text, container_read_only_records' text,
// "Failed to run docker: {}",
// "docker run failed: {}" (the client's standard error). Runs the client on the blocking pool.
Task<Status> start_server_container(std::string folder, App& app, ServerConfig config,
                                    std::optional<std::uint16_t> game_port,
                                    KeyringPrompt prompt = KeyringPrompt::Allowed);

// `docker stop NAME`. Errors: "Failed to stop container: {}", "docker stop failed: {}". Blocking.
Status docker_stop_container(const std::string& folder);

// `docker inspect -f {{.State.Running}} NAME` succeeded and printed "true" (trimmed). Never fails;
// blocking.
bool is_container_running(const std::string& folder);

// Command bodies (bind as they are):
//   is_docker_available: `docker version` starts and exits with 0. Never fails; blocking.
//   get_docker_enabled:  `docker_enabled` of the server's configuration (false when unset). Never fails.
//   set_docker_enabled:  stores `enabled` as `docker_enabled`; the save's error text on failure.
bool is_docker_available();
bool get_docker_enabled(const std::string& folder);
Status set_docker_enabled(App& app, const std::string& folder, bool enabled);

}  // namespace kw
