#pragma once
// The AI providers' keys in the credential store (settings/credentials.h: "anthropic_api_key",
// "openrouter_api_key"). A getter answers none when no key is kept; a removal of a missing key
// succeeds; errors are the store's own text. The getters wait for the store holding no thread.
#include <string>

#include "lib/credential_store.h"
#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

Task<SecretResult> get_api_key(App& app);
Status save_api_key(App& app, std::string key);
Status clear_api_key(App& app);
Task<SecretResult> get_openrouter_key(App& app);
Status save_openrouter_key(App& app, std::string key);
Status clear_openrouter_key(App& app);

}  // namespace kw
