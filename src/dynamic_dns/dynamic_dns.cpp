/*
 * Points DuckDNS and Cloudflare records at this PC, with one shared path for both services;
 * `Service` picks the settings, token and updater at each step. A job is read from the server's
 * configuration and the credential store on a blocking thread, handed to the updater, and on
 * success the time is written back. The passes walk the known servers one by one and drop
 * failures, while the commands handle a single server, ignore the switch and return the error.
 */
#include "dynamic_dns/dynamic_dns.h"

#include <optional>
#include <vector>

#include "cloudflare/cloudflare.h"
#include "duckdns/duckdns.h"
#include "dynamic_dns/dns_settings.h"
#include "lib/app.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"

namespace kw {

namespace {

// What one server's update needs, read from its configuration and the credential store. The
// token is read only when the rest asks for an update (`texts` all present, and switched on when
// `switched_on_only`).
struct DnsJob {
  bool enabled = false;
  // Order matters: run_update picks these by position, so DuckDNS is domain, token and Cloudflare
  // is root domain, record name, token.
  std::vector<std::optional<std::string>> texts;  // the settings' texts, token last
  // Set only when the credential store failed; a token that was merely never set leaves this none.
  std::optional<std::string> token_error;

  bool complete() const {
    for (const auto& t : texts)
      if (!t) return false;
    return true;
  }
};

enum class Service { DuckDns, Cloudflare };

DnsJob read_job(App& app, Service service, const std::string& folder, bool switched_on_only) {
  const ServerConfig c = load_server_config(folder);
  DnsJob job;
  if (service == Service::DuckDns) {
    job.enabled = c.duckdns_enabled;
    job.texts = {c.duckdns_domain};
  } else {
    job.enabled = c.cf_enabled;
    job.texts = {c.cf_root_domain, c.cf_record_name};
  }
  // A none stands in for the unread token, so complete() answers false. In a pass, a DuckDNS
  // server with a domain but switched off gives {domain, none}, and the credential store is not
  // asked.
  if (!job.complete() || (switched_on_only && !job.enabled)) {
    job.texts.emplace_back();
    return job;
  }
  SecretResult token =
      service == Service::DuckDns ? get_duckdns_token(app, folder) : get_cloudflare_api_token(app, folder);
  if (token) job.texts.push_back(*token);
  else {
    job.texts.emplace_back();
    job.token_error = token.error();
  }
  return job;
}

Task<DnsJob> read_job_off_thread(App& app, Service service, std::string folder, bool switched_on_only) {
  auto read = [&app, service, folder, switched_on_only] { return read_job(app, service, folder, switched_on_only); };
  co_return co_await app.runtime().run_blocking(std::move(read));
}

// Dereferences the texts unchecked, so callers test complete() first. The job is held by reference
// and must outlive the await.
Task<Status> run_update(App& app, Service service, const DnsJob& job) {
  const auto& t = job.texts;
  if (service == Service::DuckDns) co_return co_await update_duckdns(app, *t[0], *t[1]);
  co_return co_await update_cloudflare_record(app, *t[0], *t[1], *t[2]);
}

// Writes the time of a successful update; a failed save is not reported (the update happened).
Task<void> record_success(App& app, Service service, std::string folder) {
  auto write = [service, folder] {
    (void)update_server_config(folder, [&](ServerConfig& c) {
      (service == Service::DuckDns ? c.duckdns_last_update_unix : c.cf_last_update_unix) = unix_now();
    });
  };
  co_await app.runtime().run_blocking(std::move(write));
}

Task<void> update_pass(App& app, Service service) {
  auto list = [&app] { return get_known_servers(app); };
  auto folders = co_await app.runtime().run_blocking(std::move(list));
  if (!folders) co_return;
  for (const auto& folder : *folders) {
    try {
      DnsJob job = co_await read_job_off_thread(app, service, folder, true);
      // A token that could not be read also ends here, since its place in the texts is none.
      if (!job.enabled || !job.complete()) continue;
      if (Status s = co_await run_update(app, service, job); s) co_await record_success(app, service, folder);
    } catch (const std::exception&) {
      // One server's trouble never stops the pass.
    }
  }
}

Task<Status> update_now(App& app, Service service, std::string folder) {
  DnsJob job = co_await read_job_off_thread(app, service, folder, false);
  // Comes before the completeness test: a failed token read leaves the job incomplete too, and the
  // user would be told to set a token that may already be stored.
  if (job.token_error) co_return err(std::move(*job.token_error));
  if (!job.complete())
    co_return err(std::string(service == Service::DuckDns ? kDuckDnsIncomplete : kCloudflareIncomplete));
  if (Status s = co_await run_update(app, service, job); !s) co_return s;
  co_await record_success(app, service, folder);
  co_return ok();
}

}  // namespace

Task<void> duckdns_update_pass(App& app) { co_await update_pass(app, Service::DuckDns); }
Task<void> cloudflare_update_pass(App& app) { co_await update_pass(app, Service::Cloudflare); }

Task<Status> update_duckdns_now(App& app, std::string folder) {
  co_return co_await update_now(app, Service::DuckDns, std::move(folder));
}

Task<Status> update_cloudflare_now(App& app, std::string folder) {
  co_return co_await update_now(app, Service::Cloudflare, std::move(folder));
}

}  // namespace kw
