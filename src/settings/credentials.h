#pragma once
// Secrets kept out of the JSON files: one entry per account under the service "kettleway" in the
// system's Secret Service (libsecret), or in memory when the App's options ask for that (the test
// host's --memory-secrets).
//
// Every operation goes to the store; nothing is cached. Errors come back as the store's own text:
//   "Couldn't access platform secure storage: {}"  no Secret Service answered (also after the time-out)
//   "Platform secure storage failure: {}"          the service refused or failed the operation
//   "Data is not UTF-8 encoded"                    a stored secret that is not UTF-8
//   "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"
// A missing entry is not an error: a getter answers none and a removal succeeds.
//
// Other subsystems use the named entries below (for example
// `rcon_password_entry(id).get(app)`), or the getter/setter functions further down.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kw {

class App;

using SecretResult = Result<std::optional<std::string>>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual SecretResult get(std::string_view account) = 0;
  // Creates the entry or replaces its secret. The secret is stored exactly as given.
  virtual Status set(std::string_view account, std::string_view secret) = 0;
  // Deletes the entry; a missing entry is success.
  virtual Status remove(std::string_view account) = 0;
};

// The store of the running program, as the App's options choose it.
CredentialStore& credentials(const App& app);
// The store chosen by the most recent `credentials(app)` (the system keyring before any): for the
// few paths that have no App at hand (moving DNS tokens out of an old configuration file).
CredentialStore& current_credentials();

// A store kept in this process only.
std::unique_ptr<CredentialStore> make_memory_credential_store();
// A Secret Service store; each operation gives up after `timeout` (see secret_service.cpp).
std::unique_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds timeout);
// The time-out of the program's own Secret Service store.
inline constexpr std::chrono::milliseconds kSecretServiceTimeout{10000};

// The service every entry is filed under.
inline constexpr std::string_view kCredentialService = "kettleway";
// Secrets longer than this many UTF-16 code units are refused with the length message.
inline constexpr size_t kMaxSecretUtf16Units = 1280;
// The length check every store applies before writing.
Status check_secret_length(std::string_view secret);

// One entry of the store.
struct CredentialEntry {
  std::string account;
  SecretResult get(const App& app) const;
  Status set(const App& app, std::string_view secret) const;
  Status remove(const App& app) const;
};

CredentialEntry anthropic_api_key_entry();   // "anthropic_api_key"
CredentialEntry openrouter_api_key_entry();  // "openrouter_api_key"
CredentialEntry device_token_entry();        // "device_token"
CredentialEntry local_api_key_entry();       // "local_api_key"
// Per-server entries: the account is the prefix followed by the server's `server_id`.
CredentialEntry rcon_password_entry(std::string_view server_id);         // "rcon_password_{id}"
CredentialEntry s3_secret_key_entry(std::string_view server_id);         // "s3_secret_key_{id}"
CredentialEntry duckdns_token_entry(std::string_view server_id);         // "duckdns_token_{id}"
CredentialEntry cloudflare_api_token_entry(std::string_view server_id);  // "cf_api_token_{id}"

// ---- Application-wide secrets (commands of the page; also called by the AI and account code).
SecretResult get_api_key(App& app);
Status save_api_key(App& app, std::string key);
Status clear_api_key(App& app);
SecretResult get_openrouter_key(App& app);
Status save_openrouter_key(App& app, std::string key);
Status clear_openrouter_key(App& app);
SecretResult get_device_token(App& app);
Status save_device_token(App& app, std::string token);
Status clear_device_token(App& app);

// ---- Per-server secrets, by server id (see server_identity.h for `get_server_id`).
SecretResult get_rcon_password(App& app, std::string_view server_id);
Status set_rcon_password(App& app, std::string_view server_id, std::string_view password);
SecretResult get_s3_secret_key(App& app, std::string_view server_id);

// Removes every per-server entry of `server_id` (RCON password, cloud secret key, DNS tokens).
// Stops at the first failure and answers it.
Status remove_server_secrets(App& app, std::string_view server_id);

}  // namespace kw
