/*
 * Loads and saves a server's DuckDNS and Cloudflare settings, with the tokens in the credential
 * store and the rest in the server's configuration. Reads for the page and for the updaters share
 * read_token but treat a failure differently: the page sees no token and the log gets a line,
 * while the token getters return the error. Both setters keep one order: trim and check the texts,
 * lock the folder, store or remove the token, then load, change and save the configuration.
 */
#include "dynamic_dns/dns_settings.h"

#include "lib/app.h"
#include "lib/files.h"
#include "lib/log.h"
#include "lib/text.h"
#include "settings/credentials.h"
#include "settings/field_limits.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"

namespace kw {

namespace {

using TokenEntry = CredentialEntry (*)(std::string_view server_id);

// The token of `config` for the page and the updaters: a token still held by an old file, else
// the credential store's entry of the server id.
SecretResult read_token(App& app, const ServerConfig& config, const std::optional<std::string>& legacy,
                        TokenEntry entry) {
  // A token from an old file wins over the store until a setter resets that field.
  if (legacy) return legacy;
  // Store entries are filed under the server id, so without an id there is nothing to look up;
  // reading does not create one.
  if (!config.server_id) return std::optional<std::string>();
  return entry(*config.server_id).get(app);
}

// The page can't tell a failed read from a missing token; the difference shows only in the log.
std::optional<std::string> token_for_page(App& app, const std::string& folder, const ServerConfig& config,
                                          const std::optional<std::string>& legacy, TokenEntry entry) {
  SecretResult r = read_token(app, config, legacy, entry);
  if (r.ok()) return *r;
  log_line("kettleway: could not read a DNS token of " + folder + ": " + r.error());
  return std::nullopt;
}

// Puts `token` into the credential store under the server's entry, or removes the entry when the
// token is none. Holds the folder's lock (the caller does too): the server id is made at most once.
Status store_token(App& app, const std::string& folder, const std::optional<std::string>& token, TokenEntry entry) {
  // Storing needs an id, so get_server_id may make one here. Removal below only looks at the saved
  // id: without one no entry can exist, and clearing a token should not create it.
  if (token) {
    auto id = get_server_id(app, folder);
    if (!id.ok()) return std::move(id).take_error();
    return entry(*id).set(app, *token);
  }
  std::optional<std::string> id = load_server_config(folder).server_id;
  if (!id) return ok();
  return entry(*id).remove(app);
}

// The first of the texts past its bound, as an error; none when all are within them.
Status first_problem(std::initializer_list<std::optional<std::string>> problems) {
  for (const auto& p : problems)
    if (p) return err(*p);
  return ok();
}

// A key that is none passes; the bound is in bytes, not characters.
std::optional<std::string> key_problem(std::string_view what, const std::optional<std::string>& key) {
  return key ? text_length_problem(what, *key, kMaxKeyTextBytes) : std::nullopt;
}

std::optional<std::string> domain_problem(std::string_view what, const std::optional<std::string>& name) {
  return name ? domain_name_problem(what, *name) : std::nullopt;
}

}  // namespace

DuckDnsSettings get_duckdns_settings(App& app, const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  return DuckDnsSettings{c.duckdns_domain, token_for_page(app, folder, c, c.duckdns_token, &duckdns_token_entry),
                         c.duckdns_enabled, c.duckdns_last_update_unix};
}

Status set_duckdns_settings(App& app, const std::string& folder, const std::string& domain, const std::string& token,
                            bool enabled) {
  // Blank text becomes none, so saving an empty field clears the stored value.
  const std::optional<std::string> d = trimmed_or_none(domain), t = trimmed_or_none(token);
  // Checked before the lock and the first write, so a text that is refused changes nothing.
  if (Status s = first_problem({domain_problem("The DuckDNS subdomain", d), key_problem("The DuckDNS token", t)}); !s)
    return s;
  // Held until the return, so that the token and the configuration change under one lock.
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  // The token goes first: if the store fails, the configuration is untouched and still holds a
  // token from an old file.
  if (Status s = store_token(app, folder, t, &duckdns_token_entry); !s) return s;
  // Loaded only after store_token, which may have saved a new server id; a copy taken earlier
  // would write the configuration back without it.
  ServerConfig c = load_server_config(folder);
  c.duckdns_domain = d;
  // Left in place, the old file's token would hide the one just stored, since read_token prefers
  // it.
  c.duckdns_token.reset();
  // Updates can't be on without both texts: enabled with a blank token is saved as off.
  c.duckdns_enabled = enabled && d && t;
  return save_server_config(folder, c);
}

CloudflareSettings get_cloudflare_settings(App& app, const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  return CloudflareSettings{token_for_page(app, folder, c, c.cf_api_token, &cloudflare_api_token_entry),
                            c.cf_root_domain, c.cf_record_name, c.cf_enabled, c.cf_last_update_unix};
}

Status set_cloudflare_settings(App& app, const std::string& folder, const std::string& api_token,
                               const std::string& root_domain, const std::string& record_name, bool enabled) {
  const std::optional<std::string> t = trimmed_or_none(api_token), z = trimmed_or_none(root_domain),
                                   r = trimmed_or_none(record_name);
  if (Status s = first_problem({key_problem("The Cloudflare API token", t), domain_problem("The root domain", z),
                                domain_problem("The subdomain to point", r)});
      !s)
    return s;
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  // The order matters as in set_duckdns_settings: token first, then a fresh load of the
  // configuration.
  if (Status s = store_token(app, folder, t, &cloudflare_api_token_entry); !s) return s;
  ServerConfig c = load_server_config(folder);
  c.cf_api_token.reset();
  c.cf_root_domain = z;
  c.cf_record_name = r;
  // Needs the token, the root domain and the record name; with one of them blank the switch is
  // saved as off.
  c.cf_enabled = enabled && t && z && r;
  return save_server_config(folder, c);
}

// Returns a store failure as an error, so a caller can tell it from a token that was never set.
SecretResult get_duckdns_token(App& app, const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  return read_token(app, c, c.duckdns_token, &duckdns_token_entry);
}

SecretResult get_cloudflare_api_token(App& app, const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  return read_token(app, c, c.cf_api_token, &cloudflare_api_token_entry);
}

}  // namespace kw
