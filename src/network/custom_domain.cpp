/*
 * Reads and changes the custom domain in a server's configuration, checking a new name before
 * anything is saved.
 */
#include "network/custom_domain.h"

#include "lib/text.h"
#include "settings/field_limits.h"
#include "settings/server_config.h"

namespace kw {

std::optional<std::string> get_custom_domain(const std::string& folder) {
  return load_server_config(folder).custom_domain;
}

Status set_custom_domain(const std::string& folder, const std::optional<std::string>& domain) {
  // With no domain left after this step the check is skipped and none is stored, which clears the
  // setting.
  const std::optional<std::string> d = trimmed_or_none(domain);
  if (d)
    if (auto p = domain_name_problem("The custom domain", *d)) return err(std::move(*p));
  return update_server_config(folder, [&](ServerConfig& c) { c.custom_domain = d; });
}

}  // namespace kw
