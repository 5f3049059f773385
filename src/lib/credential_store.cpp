/*
 * Keeps secrets in a mutex-guarded map in process memory and overwrites their bytes before an
 * entry is replaced or dropped. The same store type serves callers that own an instance and the
 * one static instance the process shares. Beside it stand a per-thread prompt setting, swapped and
 * put back by a scope object, and the length check that `set` runs before it touches the map.
 */
#include "lib/credential_store.h"

#include <openssl/crypto.h>

#include <map>
#include <mutex>

namespace kw {

namespace {

class MemoryStore final : public CredentialStore {
 public:
  ~MemoryStore() override {
    for (auto& [k, v] : entries_) wipe_secret(v);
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
    // Wiped before the assignment: a longer secret can make the string reallocate, which would
    // free the old buffer with the old secret still in it. A new slot is empty, so this does
    // nothing there.
    wipe_secret(slot);
    slot.assign(secret);
    return ok();
  }
  void clear() {
    std::lock_guard lock(mu_);
    for (auto& [k, v] : entries_) wipe_secret(v);
    entries_.clear();
  }
  Status remove(std::string_view account) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find(account);
    if (it != entries_.end()) {
      wipe_secret(it->second);
      entries_.erase(it);
    }
    return ok();
  }

 private:
  std::mutex mu_;
  // The transparent `std::less<>` lets `find` take a string_view without building a key string.
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace

void wipe_secret(std::string& s) {
  // A plain memset of memory about to be freed may be optimised away; OPENSSL_cleanse is not.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

std::unique_ptr<CredentialStore> make_memory_credential_store() { return std::make_unique<MemoryStore>(); }

namespace {
MemoryStore& process_memory_store() {
  static MemoryStore store;
  return store;
}
}  // namespace

CredentialStore& process_memory_credential_store() { return process_memory_store(); }

void clear_process_memory_credentials() { process_memory_store().clear(); }

namespace {
thread_local KeyringPrompt current_prompt = KeyringPrompt::Allowed;
}  // namespace

KeyringPromptScope::KeyringPromptScope(KeyringPrompt prompt) : outer_(current_prompt) { current_prompt = prompt; }
KeyringPromptScope::~KeyringPromptScope() { current_prompt = outer_; }
KeyringPrompt keyring_prompt_here() { return current_prompt; }

std::string keyring_unreachable_words(std::string_view reason) {
  return "The keyring can't be read now (" + std::string(reason) + "): unlock it in the app's window, then try again.";
}

Status check_secret_length(std::string_view secret) {
  // UTF-16 code units: one per character, two for characters beyond the Basic Multilingual Plane
  // (led by a four-byte UTF-8 sequence).
  size_t units = 0;
  for (unsigned char b : secret) {
    if ((b & 0xC0) == 0x80) continue;
    units += b >= 0xF0 ? 2 : 1;
  }
  // Exactly 1280 units pass. The message counts bytes, two per unit, hence 2560.
  if (units > kMaxSecretUtf16Units)
    return err("Attribute 'password encoded as UTF-16' is longer than platform limit of " +
               std::to_string(kMaxSecretUtf16Units * 2) + " chars");
  return ok();
}

}  // namespace kw
