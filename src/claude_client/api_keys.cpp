#include "claude_client/api_keys.h"

#include "settings/credentials.h"
#include "settings/field_limits.h"

namespace kw {

namespace {

// A key past its bound is refused, and its text wiped all the same.
Status save_key(App& app, const CredentialEntry& entry, std::string& key) {
  if (auto p = text_length_problem("The API key", key, kMaxKeyTextBytes)) {
    wipe_secret(key);
    return err(std::move(*p));
  }
  return entry.set_and_wipe(app, key);
}

}  // namespace

SecretResult get_api_key(App& app) { return anthropic_api_key_entry().get(app); }
Status save_api_key(App& app, std::string key) { return save_key(app, anthropic_api_key_entry(), key); }
Status clear_api_key(App& app) { return anthropic_api_key_entry().remove(app); }
SecretResult get_openrouter_key(App& app) { return openrouter_api_key_entry().get(app); }
Status save_openrouter_key(App& app, std::string key) { return save_key(app, openrouter_api_key_entry(), key); }
Status clear_openrouter_key(App& app) { return openrouter_api_key_entry().remove(app); }

}  // namespace kw
