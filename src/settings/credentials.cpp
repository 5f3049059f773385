/*
 * Turns named secrets into accounts of the App's credential store and passes each operation on to
 * it. Every entry operation reaches the store through credentials(app), which also notes that
 * store as the current one for callers without an App. Coroutine reads wrap the store's callback
 * in an awaitable; the other operations call the store directly.
 */
#include "settings/credentials.h"

#include <atomic>
#include <map>
#include <mutex>

#include "lib/app.h"

namespace kw {

namespace {

// Not owned: the store must outlive its use through this pointer. Atomic, so threads can set and
// read it without a lock.
std::atomic<CredentialStore*> current_store{nullptr};

CredentialEntry entry(std::string account) { return CredentialEntry{std::move(account)}; }

}  // namespace

// Runs on every operation, so with two Apps the one used last decides what current_credentials
// answers.
CredentialStore& credentials(const App& app) {
  CredentialStore& s = app.credentials();
  current_store.store(&s);
  return s;
}

CredentialStore& current_credentials() {
  CredentialStore* s = current_store.load();
  return s ? *s : process_memory_credential_store();
}

SecretResult CredentialEntry::get(const App& app) const { return credentials(app).get(account); }
SecretResult CredentialEntry::find(const App& app) const { return credentials(app).find(account); }

namespace {

// The account is taken by value because the coroutine keeps its own copy while suspended; the
// lambda below refers to that copy.
Task<SecretResult> read_async(const App& app, std::string account, bool find_entry, KeyringPrompt prompt) {
  CredentialStore& store = credentials(app);
  // The signature carries no error code or exception, so a failed read arrives as an ordinary
  // SecretResult and is not thrown.
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(SecretResult)>(
      [&store, &account, find_entry, prompt](auto handler) {
        // The handler can only be moved, so it goes into a wait that the callback can copy and
        // keep after this lambda has returned.
        auto wait = OutsideWait<decltype(handler)>::make(std::move(handler));
        // Ends when this lambda returns, possibly before the answer comes, so it covers the start
        // of the read and not the whole wait.
        KeyringPromptScope scope(prompt);
        store.read_async(account, find_entry, [wait](SecretResult r) { wait->complete(std::move(r)); });
      },
      asio::use_awaitable);
}

}  // namespace

// Not a coroutine itself: the account is copied during the call, so the task may outlive a
// temporary entry. The App must still be there when the task runs.
Task<SecretResult> CredentialEntry::get_async(const App& app, KeyringPrompt prompt) const {
  return read_async(app, account, false, prompt);
}
Task<SecretResult> CredentialEntry::find_async(const App& app, KeyringPrompt prompt) const {
  return read_async(app, account, true, prompt);
}
CredentialStore::ReadNow CredentialEntry::get_now(const App& app) const { return credentials(app).get_now(account); }
Status CredentialEntry::set(const App& app, std::string_view secret) const {
  return credentials(app).set(account, secret);
}
// A key the user saves is one they mean to keep: the keyring may ask for its password again, even
// after a dismissed prompt.
Status CredentialEntry::set_and_wipe(const App& app, std::string& secret) const {
  credentials(app).ask_again();
  Status s = set(app, secret);
  // The store reads the secret through a view of this same string, so the wipe has to come after
  // the save.
  wipe_secret(secret);
  return s;
}
Status CredentialEntry::remove(const App& app) const { return credentials(app).remove(account); }

// These texts are the keys of secrets already saved; changing one leaves the earlier secret
// unreachable under its new name.
CredentialEntry anthropic_api_key_entry() { return entry("anthropic_api_key"); }
CredentialEntry openrouter_api_key_entry() { return entry("openrouter_api_key"); }
CredentialEntry device_token_entry() { return entry("device_token"); }
CredentialEntry local_api_key_entry() { return entry("local_api_key"); }
// The id is appended as given: "a1" becomes "rcon_password_a1".
CredentialEntry rcon_password_entry(std::string_view id) { return entry("rcon_password_" + std::string(id)); }
CredentialEntry s3_secret_key_entry(std::string_view id) { return entry("s3_secret_key_" + std::string(id)); }
CredentialEntry duckdns_token_entry(std::string_view id) { return entry("duckdns_token_" + std::string(id)); }
CredentialEntry cloudflare_api_token_entry(std::string_view id) { return entry("cf_api_token_" + std::string(id)); }

SecretResult get_rcon_password(App& app, std::string_view server_id) { return rcon_password_entry(server_id).get(app); }
Status set_rcon_password(App& app, std::string_view server_id, std::string_view password) {
  return rcon_password_entry(server_id).set(app, password);
}
SecretResult get_s3_secret_key(App& app, std::string_view server_id) { return s3_secret_key_entry(server_id).get(app); }

void report_keyring_prompts(App& app) {
  // The callback keeps a reference to the App, which must live as long as the store may call it.
  credentials(app).watch_prompts([&app](bool shown) {
    app.events().emit(kKeyringPromptEvent, nlohmann::json{{"shown", shown}});
  });
}

// A new kind of per-server entry must be added to this list, or it stays behind. If the second
// removal fails, the first entry is already gone and the last two remain; a repeated call passes
// over the missing one.
Status remove_server_secrets(App& app, std::string_view server_id) {
  for (const auto& e : {rcon_password_entry(server_id), s3_secret_key_entry(server_id), duckdns_token_entry(server_id),
                        cloudflare_api_token_entry(server_id)}) {
    if (Status s = e.remove(app); !s) return s;
  }
  return ok();
}

}  // namespace kw
