/*
 * Ties each provider's get, save and clear calls to that provider's single credential entry, so
 * they all act on the same stored key. Saving hands over this function's own copy of the string,
 * not the caller's.
 */
#include "claude_client/api_keys.h"

#include "settings/credentials.h"

namespace kw {

Task<SecretResult> get_api_key(App& app) { return anthropic_api_key_entry().get_async(app); }
Status save_api_key(App& app, std::string key) { return anthropic_api_key_entry().set_and_wipe(app, key); }
Status clear_api_key(App& app) { return anthropic_api_key_entry().remove(app); }
Task<SecretResult> get_openrouter_key(App& app) { return openrouter_api_key_entry().get_async(app); }
Status save_openrouter_key(App& app, std::string key) { return openrouter_api_key_entry().set_and_wipe(app, key); }
Status clear_openrouter_key(App& app) { return openrouter_api_key_entry().remove(app); }

}  // namespace kw
