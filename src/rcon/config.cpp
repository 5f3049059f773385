// Each server's RCON set-up: its port (game port + 10), its password (made once, kept in the
// credential store) and the RCON keys in the game server's own settings file.
#include <openssl/rand.h>

#include <array>

#include "lib/app.h"
#include "lib/hex.h"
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

Status write_rcon_settings(const std::string& folder, GameType game, uint16_t port, std::string_view password) {
  const std::string port_text = std::to_string(port);
  if (game == GameType::Minecraft) {
    return write_server_properties_everywhere(
        folder, {{"enable-rcon", "true"}, {"rcon.port", port_text}, {"rcon.password", std::string(password)}});
  }
  if (Status s = set_rust_cfg_value(folder, "rcon.port", port_text); !s.ok()) return s;
  if (Status s = set_rust_cfg_value(folder, "rcon.password", password); !s.ok()) return s;
  return set_rust_cfg_value(folder, "rcon.web", "true");
}

namespace {

// The password in the game server's own settings file, the one it reads when it starts; none when
// the file or the key is missing or the value is empty.
std::optional<std::string> password_in_game_files(const std::string& folder, GameType game) {
  std::optional<std::string> p = game == GameType::Minecraft ? read_server_property(folder, "rcon.password")
                                                             : read_rust_cfg_value(folder, "rcon.password");
  if (p && p->empty()) return std::nullopt;
  return p;
}

}  // namespace

namespace {

// The parameters of a server whose stored password the credential store answered with `password`.
Result<RconParams> rcon_params_with(const std::string& folder, GameType game, SecretResult password) {
  if (password.ok() && password->has_value()) return RconParams{rcon_port_of(folder), std::move(**password)};
  // Not in the credential store (which cannot be read, or never took it): the password the game
  // server was given, from its own settings file.
  if (auto in_files = password_in_game_files(folder, game))
    return RconParams{rcon_port_of(folder), std::move(*in_files)};
  if (!password.ok()) return std::move(password).take_error();
  return err(std::string(kRconNotSetUp));
}

}  // namespace

Result<RconParams> load_rcon_params_blocking(App& app, const std::string& folder) {
  const ServerConfig config = load_server_config(folder);
  Result<std::string> id = server_id_of(app, folder, config);
  if (!id.ok()) return std::move(id).take_error();
  return rcon_params_with(folder, config.game_type, get_rcon_password(app, *id));
}

Result<RconParams> ensure_rcon_configured_blocking(App& app, const std::string& folder) {
  const ServerConfig config = load_server_config(folder);
  return ensure_rcon_configured_blocking(app, folder, config, read_game_port(folder, config.game_type));
}

namespace {

// The rest of ensure_rcon_configured, once the store answered for the server's entry (`stored`: its
// find, whether there is an entry, not whether the keyring could take one: where there is none, the
// write of a new password finds out, and may ask the user to unlock the keyring first).
Result<RconParams> configure_rcon_with(App& app, const std::string& folder, const ServerConfig& config,
                                       std::optional<uint16_t> game_port, const std::string& id, SecretResult stored) {
  // What kept the credential store from holding the password, if anything did.
  std::optional<std::string> keyring_error;
  std::string password;
  if (!stored.ok()) {
    keyring_error = stored.error();
    if (auto in_files = password_in_game_files(folder, config.game_type)) password = std::move(*in_files);
  } else if (stored->has_value()) {
    password = std::move(**stored);
  }
  if (password.empty()) {
    Result<std::string> made = make_rcon_password();
    if (!made.ok()) return std::move(made).take_error();
    password = std::move(*made);
    if (!keyring_error)
      if (Status s = set_rcon_password(app, id, password); !s.ok()) keyring_error = s.error();
  }
  const uint16_t port = rcon_port_for_game_port(game_port);
  if (Status s = write_rcon_settings(folder, config.game_type, port, password); !s.ok())
    return std::move(s).take_error();
  if (keyring_error)
    app.events().emit(kKeyringUnavailableEvent, nlohmann::json{{"folder", folder}, {"error", *keyring_error}});
  return RconParams{port, std::move(password)};
}

}  // namespace

Result<RconParams> ensure_rcon_configured_blocking(App& app, const std::string& folder, const ServerConfig& config,
                                                   std::optional<uint16_t> game_port) {
  Result<std::string> id = server_id_of(app, folder, config);
  if (!id.ok()) return std::move(id).take_error();
  return configure_rcon_with(app, folder, config, game_port, *id, rcon_password_entry(*id).find(app));
}

// The coroutines below hand the files to the blocking pool, but wait for the keyring holding no
// thread: behind a keyring that does not answer, a start waits for its time-out without keeping a
// thread from the other commands.

Task<Result<RconParams>> load_rcon_params(App& app, std::string folder, KeyringPrompt prompt) {
  Runtime& rt = app.runtime();
  auto head = co_await rt.run_blocking([&app, folder]() -> std::pair<ServerConfig, Result<std::string>> {
    ServerConfig config = load_server_config(folder);
    Result<std::string> id = server_id_of(app, folder, config);
    return {std::move(config), std::move(id)};
  });
  if (!head.second.ok()) co_return std::move(head.second).take_error();
  SecretResult password = co_await rcon_password_entry(*head.second).get_async(app, prompt);
  auto rest = [&folder, game = head.first.game_type, &password] {
    return rcon_params_with(folder, game, std::move(password));
  };
  co_return co_await rt.run_blocking(std::move(rest));
}

Task<Result<RconParams>> ensure_rcon_configured(App& app, std::string folder) {
  ServerConfig config = co_await app.runtime().run_blocking([folder] { return load_server_config(folder); });
  std::optional<uint16_t> game_port =
      co_await app.runtime().run_blocking([folder, game = config.game_type] { return read_game_port(folder, game); });
  co_return co_await ensure_rcon_configured(app, std::move(folder), std::move(config), game_port);
}

Task<Result<RconParams>> ensure_rcon_configured(App& app, std::string folder, ServerConfig config,
                                                std::optional<uint16_t> game_port, KeyringPrompt prompt) {
  Runtime& rt = app.runtime();
  Result<std::string> id =
      co_await rt.run_blocking([&app, &folder, &config] { return server_id_of(app, folder, config); });
  if (!id.ok()) co_return std::move(id).take_error();
  SecretResult stored = co_await rcon_password_entry(*id).find_async(app, prompt);
  auto rest = [&app, &folder, &config, game_port, &id, &stored, prompt] {
    KeyringPromptScope scope(prompt);  // the new password's write
    return configure_rcon_with(app, folder, config, game_port, *id, std::move(stored));
  };
  co_return co_await rt.run_blocking(std::move(rest));
}

Task<Status> retry_keyring(App& app, std::string folder) {
  credentials(app).ask_again();
  auto work = [&app, folder = std::move(folder)]() -> Status {
    const ServerConfig config = load_server_config(folder);
    Result<std::string> id = server_id_of(app, folder, config);
    if (!id.ok()) return std::move(id).take_error();
    std::optional<std::string> in_files = password_in_game_files(folder, config.game_type);
    if (!in_files) return ok();
    Status s = set_rcon_password(app, *id, *in_files);
    wipe_secret(*in_files);
    return s;
  };
  co_return co_await app.runtime().run_blocking(std::move(work));
}

Status regenerate_rcon_password(App& app, std::string folder) {
  Result<std::string> id = get_server_id(app, folder);
  if (!id.ok()) return std::move(id).take_error();
  Result<std::string> made = make_rcon_password();
  if (!made.ok()) return std::move(made).take_error();
  if (Status s = set_rcon_password(app, *id, *made); !s.ok()) return s;
  return write_rcon_settings(folder, load_server_config(folder).game_type, rcon_port_of(folder), *made);
}

Result<RconStatus> get_rcon_status(App& app, std::string folder) {
  Result<std::string> id = get_server_id(app, folder);
  if (!id.ok()) return std::move(id).take_error();
  SecretResult stored = get_rcon_password(app, *id);
  if (!stored.ok()) return std::move(stored).take_error();
  return RconStatus{stored->has_value(), rcon_port_of(folder)};
}

}  // namespace kw
