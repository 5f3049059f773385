#pragma once
// The program's secrets by name: the entries of the App's credential store (lib/credential_store.h,
// the system keyring in the program, memory under the test host's --memory-secrets), and the
// commands that read and write them.
//
// Every operation goes to the store; nothing is cached. Reads a coroutine makes wait without a
// thread (get_async, find_async). Errors come back as the store's own text
// (see lib/credential_store.h). A missing entry is not an error: a getter answers none and a
// removal succeeds.
//
// Other subsystems use the named entries below (for example
// `rcon_password_entry(id).get(app)`), or the getter/setter functions further down.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/credential_store.h"
#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// The App's store (App::credentials).
CredentialStore& credentials(const App& app);
// The store of the most recent `credentials(app)` (the process's memory store before any): for the
// one path that has no App at hand (moving DNS tokens out of an old configuration file). The
// program calls `credentials(app)` once at start.
CredentialStore& current_credentials();

// One entry of the store.
struct CredentialEntry {
  std::string account;
  SecretResult get(const App& app) const;
  // The store's find: none for a missing entry, whether or not the store could take one now.
  SecretResult find(const App& app) const;
  // `get` and `find` for a coroutine: the wait for the store holds no thread (a store that does not
  // answer keeps none of the runtime's threads from the other commands). The coroutine goes on on
  // its own executor.
  // `prompt`: whether the keyring may ask the user to unlock it for this read.
  Task<SecretResult> get_async(const App& app, KeyringPrompt prompt = KeyringPrompt::Allowed) const;
  Task<SecretResult> find_async(const App& app, KeyringPrompt prompt = KeyringPrompt::Allowed) const;
  // The store's get_now: never waits on a prompt or on a service known to be away.
  CredentialStore::ReadNow get_now(const App& app) const;
  Status set(const App& app, std::string_view secret) const;
  // Stores the secret and wipes the caller's copy, stored or not.
  Status set_and_wipe(const App& app, std::string& secret) const;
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

// ---- Per-server secrets, by server id (see server_identity.h for `get_server_id`).
SecretResult get_rcon_password(App& app, std::string_view server_id);
Status set_rcon_password(App& app, std::string_view server_id, std::string_view password);
SecretResult get_s3_secret_key(App& app, std::string_view server_id);

// Removes every per-server entry of `server_id` (RCON password, cloud secret key, DNS tokens).
// Stops at the first failure and answers it.
Status remove_server_secrets(App& app, std::string_view server_id);

// ---- The keyring's prompts, told to the page: kKeyringPromptEvent { "shown": true } just before
// the desktop asks the user for the keyring's password (or a new keyring's), { "shown": false } once
// the prompt is gone.
inline constexpr std::string_view kKeyringPromptEvent = "keyring-prompt";
void report_keyring_prompts(App& app);

}  // namespace kw
