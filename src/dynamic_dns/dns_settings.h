#pragma once
// A server's DuckDNS and Cloudflare settings. The tokens live in the credential store (accounts
// "duckdns_token_{id}" and "cf_api_token_{id}"), never in the server's configuration; the getters
// answer them from there. A getter that cannot reach the credential store answers the token as none
// (and says so on standard error). A setter loads, changes and saves the whole configuration with
// the folder's lock held.
#include <string>

#include "lib/credential_store.h"
#include "lib/result.h"
#include "records/settings_replies.h"

namespace kw {

class App;

DuckDnsSettings get_duckdns_settings(App& app, const std::string& folder);
// Domain and token trimmed, each none when empty; enabled only when both are present. Fails with
// the credential store's error text when the token cannot be stored or removed, else with the
// save's error text.
Status set_duckdns_settings(App& app, const std::string& folder, const std::string& domain, const std::string& token,
                            bool enabled);
CloudflareSettings get_cloudflare_settings(App& app, const std::string& folder);
// The three texts trimmed, each none when empty; enabled only when all three are present.
Status set_cloudflare_settings(App& app, const std::string& folder, const std::string& api_token,
                               const std::string& root_domain, const std::string& record_name, bool enabled);
// The tokens for the DNS updaters: the secret, none when not set, or the credential store's error.
SecretResult get_duckdns_token(App& app, const std::string& folder);
SecretResult get_cloudflare_api_token(App& app, const std::string& folder);

}  // namespace kw
