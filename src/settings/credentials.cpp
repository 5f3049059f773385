#include "settings/credentials.h"

#include <openssl/crypto.h>

#include <atomic>
#include <map>
#include <mutex>

#include "lib/app.h"

namespace kw {

namespace {

// Overwrites a copy of a secret before its memory goes back.
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

class MemoryStore final : public CredentialStore {
 public:
  ~MemoryStore() override {
    for (auto& [k, v] : entries_) wipe(v);
  }
  SecretResult get(std::string_view account) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find(account);
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status set(std::string_view account, std::string_view secret) override {
    if (auto s = check_secret_length(secret); !s) return s;
    std::lock_guard lock(mu_);
    auto& slot = entries_[std::string(account)];
    wipe(slot);
    slot.assign(secret);
    return ok();
  }
  Status remove(std::string_view account) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find(account);
    if (it != entries_.end()) {
      wipe(it->second);
      entries_.erase(it);
    }
    return ok();
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> entries_;
};

CredentialStore& memory_store() {
  static MemoryStore store;
  return store;
}

CredentialStore& keyring_store() {
  // Never destroyed: its worker thread may still be needed by code running during exit.
  static CredentialStore* store = make_secret_service_store(kSecretServiceTimeout).release();
  return *store;
}

std::atomic<CredentialStore*> current_store{nullptr};

CredentialEntry entry(std::string account) { return CredentialEntry{std::move(account)}; }

}  // namespace

std::unique_ptr<CredentialStore> make_memory_credential_store() { return std::make_unique<MemoryStore>(); }

CredentialStore& credentials(const App& app) {
  CredentialStore& s = app.options().memory_secrets ? memory_store() : keyring_store();
  current_store.store(&s);
  return s;
}

CredentialStore& current_credentials() {
  CredentialStore* s = current_store.load();
  return s ? *s : keyring_store();
}

Status check_secret_length(std::string_view secret) {
  // UTF-16 code units: one per character, two for characters beyond the Basic Multilingual Plane
  // (led by a four-byte UTF-8 sequence).
  size_t units = 0;
  for (unsigned char b : secret) {
    if ((b & 0xC0) == 0x80) continue;
    units += b >= 0xF0 ? 2 : 1;
  }
  if (units > kMaxSecretUtf16Units)
    return err("Attribute 'password encoded as UTF-16' is longer than platform limit of " +
               std::to_string(kMaxSecretUtf16Units * 2) + " chars");
  return ok();
}

SecretResult CredentialEntry::get(const App& app) const { return credentials(app).get(account); }
Status CredentialEntry::set(const App& app, std::string_view secret) const {
  return credentials(app).set(account, secret);
}
Status CredentialEntry::remove(const App& app) const { return credentials(app).remove(account); }

CredentialEntry anthropic_api_key_entry() { return entry("anthropic_api_key"); }
CredentialEntry openrouter_api_key_entry() { return entry("openrouter_api_key"); }
CredentialEntry device_token_entry() { return entry("device_token"); }
CredentialEntry local_api_key_entry() { return entry("local_api_key"); }
CredentialEntry rcon_password_entry(std::string_view id) { return entry("rcon_password_" + std::string(id)); }
CredentialEntry s3_secret_key_entry(std::string_view id) { return entry("s3_secret_key_" + std::string(id)); }
CredentialEntry duckdns_token_entry(std::string_view id) { return entry("duckdns_token_" + std::string(id)); }
CredentialEntry cloudflare_api_token_entry(std::string_view id) { return entry("cf_api_token_" + std::string(id)); }

namespace {
Status save_and_wipe(App& app, const CredentialEntry& e, std::string& secret) {
  Status s = e.set(app, secret);
  wipe(secret);
  return s;
}
}  // namespace

SecretResult get_api_key(App& app) { return anthropic_api_key_entry().get(app); }
Status save_api_key(App& app, std::string key) { return save_and_wipe(app, anthropic_api_key_entry(), key); }
Status clear_api_key(App& app) { return anthropic_api_key_entry().remove(app); }
SecretResult get_openrouter_key(App& app) { return openrouter_api_key_entry().get(app); }
Status save_openrouter_key(App& app, std::string key) { return save_and_wipe(app, openrouter_api_key_entry(), key); }
Status clear_openrouter_key(App& app) { return openrouter_api_key_entry().remove(app); }
SecretResult get_device_token(App& app) { return device_token_entry().get(app); }
Status save_device_token(App& app, std::string token) { return save_and_wipe(app, device_token_entry(), token); }
Status clear_device_token(App& app) { return device_token_entry().remove(app); }

SecretResult get_rcon_password(App& app, std::string_view server_id) { return rcon_password_entry(server_id).get(app); }
Status set_rcon_password(App& app, std::string_view server_id, std::string_view password) {
  return rcon_password_entry(server_id).set(app, password);
}
SecretResult get_s3_secret_key(App& app, std::string_view server_id) { return s3_secret_key_entry(server_id).get(app); }

Status remove_server_secrets(App& app, std::string_view server_id) {
  for (const auto& e : {rcon_password_entry(server_id), s3_secret_key_entry(server_id),
                        duckdns_token_entry(server_id), cloudflare_api_token_entry(server_id)}) {
    if (Status s = e.remove(app); !s) return s;
  }
  return ok();
}

}  // namespace kw
