// Each server's RCON set-up: its port (game port + 10), its password (made once, kept in the
// credential store) and the RCON keys in the game server's own settings file.
#include <openssl/rand.h>

#include <array>

#include "lib/app.h"
#include "lib/hex.h"
#include "lib/invoke.h"
#include "rcon/rcon.h"
#include "records/game_type.h"
#include "rust_config/rust_config.h"
#include "server_files/properties.h"
#include "settings/credentials.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"

namespace kw {

namespace {
constexpr uint16_t kDefaultRconPort = 25575;
constexpr size_t kPasswordBytes = 24;
}  // namespace

uint16_t rcon_port_for_game_port(std::optional<uint16_t> game_port) {
  if (!game_port) return kDefaultRconPort;
  return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{*game_port} + 10, 65535));
}

uint16_t rcon_port_of(const std::string& folder) { return rcon_port_for_game_port(read_server_port(folder)); }

Result<std::string> make_rcon_password() {
  std::array<uint8_t, kPasswordBytes> bytes{};
  // No other source is ever used: without the system's randomness there is no password.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return err("OS RNG unavailable");
  return hex_encode(bytes);
}

Status write_rcon_settings(const std::string& folder, uint16_t port, std::string_view password) {
  const std::string port_text = std::to_string(port);
  if (load_server_config(folder).game_type == GameType::Minecraft) {
    return write_server_properties(folder, {{"enable-rcon", "true"},
                                            {"rcon.port", port_text},
                                            {"rcon.password", std::string(password)}});
  }
  if (Status s = set_rust_cfg_value(folder, "rcon.port", port_text); !s.ok()) return s;
  if (Status s = set_rust_cfg_value(folder, "rcon.password", password); !s.ok()) return s;
  return set_rust_cfg_value(folder, "rcon.web", "true");
}

Result<RconParams> load_rcon_params_blocking(App& app, const std::string& folder) {
  Result<std::string> id = get_server_id(folder);
  if (!id.ok()) return std::move(id).take_error();
  SecretResult password = get_rcon_password(app, *id);
  if (!password.ok()) return std::move(password).take_error();
  if (!password->has_value()) return err(std::string(kRconNotSetUp));
  return RconParams{rcon_port_of(folder), std::move(**password)};
}

Status ensure_rcon_configured_blocking(App& app, const std::string& folder) {
  Result<std::string> id = get_server_id(folder);
  if (!id.ok()) return std::move(id).take_error();
  SecretResult stored = get_rcon_password(app, *id);
  if (!stored.ok()) return std::move(stored).take_error();
  std::string password;
  if (stored->has_value()) {
    password = std::move(**stored);
  } else {
    Result<std::string> made = make_rcon_password();
    if (!made.ok()) return std::move(made).take_error();
    if (Status s = set_rcon_password(app, *id, *made); !s.ok()) return s;
    password = std::move(*made);
  }
  return write_rcon_settings(folder, rcon_port_of(folder), password);
}

Task<Result<RconParams>> load_rcon_params(App& app, std::string folder) {
  auto work = [&app, folder = std::move(folder)]() -> std::optional<Result<RconParams>> {
    return load_rcon_params_blocking(app, folder);
  };
  std::optional<Result<RconParams>> r = co_await app.runtime().run_blocking(std::move(work));
  co_return std::move(*r);
}

Task<Status> ensure_rcon_configured(App& app, std::string folder) {
  auto work = [&app, folder = std::move(folder)]() -> Status { return ensure_rcon_configured_blocking(app, folder); };
  Status s = co_await app.runtime().run_blocking(std::move(work));
  co_return s;
}

Status regenerate_rcon_password(App& app, std::string folder) {
  Result<std::string> id = get_server_id(folder);
  if (!id.ok()) return std::move(id).take_error();
  Result<std::string> made = make_rcon_password();
  if (!made.ok()) return std::move(made).take_error();
  if (Status s = set_rcon_password(app, *id, *made); !s.ok()) return s;
  return write_rcon_settings(folder, rcon_port_of(folder), *made);
}

Result<RconStatus> get_rcon_status(App& app, std::string folder) {
  Result<std::string> id = get_server_id(folder);
  if (!id.ok()) return std::move(id).take_error();
  SecretResult stored = get_rcon_password(app, *id);
  if (!stored.ok()) return std::move(stored).take_error();
  return RconStatus{stored->has_value(), rcon_port_of(folder)};
}

}  // namespace kw
