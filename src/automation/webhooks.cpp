/*
 * Checks webhook addresses, builds the JSON bodies for the supported formats and posts them.
 * Saving an address, testing one, judging a rule's actions and posting share one check, so a
 * change to it reaches them all. The senders meet in one post function, which repeats that check
 * because a stored address may never have passed it. The server's own address and format are read
 * from its configuration at each send.
 */
#include "automation/webhooks.h"

#include "lib/app.h"
#include "lib/download_limits.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "lib/outside_target.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "records/json.h"
#include "settings/server_config.h"
#include "settings/template_fields.h"

namespace kw {

namespace {

OutsideTargetPolicy webhook_policy(const App& app) { return {app.options().allow_loopback_targets}; }

// What a refused host is called in the message: the first of the usual local fragments it begins
// with ("localhost", "127.0.0.1", "192.168.", "10.", "172.16." … "172.31."), else the host itself.
std::string refused_host_name(const std::string& host) {
  const std::string h = ascii_lower(host);
  if (h == "localhost" || h.ends_with(".localhost")) return "localhost";
  std::vector<std::string> fragments = {"127.0.0.1", "192.168.", "10."};
  for (int i = 16; i <= 31; ++i) fragments.push_back("172." + std::to_string(i) + ".");
  for (const auto& f : fragments)
    if (h.starts_with(f)) return f;
  return host;
}

// The one check of an address, on saving it, on Send Test and before every post.
Status check_webhook_url(std::string_view url, OutsideTargetPolicy policy) {
  if (auto p = text_length_problem("The webhook address", url, kMaxWebhookUrlBytes)) return err(std::move(*p));
  const std::string lower = ascii_lower(url);
  const bool https = lower.starts_with("https://");
  auto refusal = outside_url_refusal(url, policy);
  if (!https && (refusal || !lower.starts_with("http://"))) return err("Only HTTPS URLs are supported for webhooks.");
  if (!refusal) return ok();
  if (refusal->host.empty()) return err("That isn't a valid webhook URL.");
  return err("URLs pointing to " + refused_host_name(refusal->host) + " are not allowed.");
}

// The client posts go through: the shared one, or one that trusts the App's extra authority.
HttpClient& webhook_client(App& app) {
  // Starts from the shared client's options and replaces only the authority file, so both clients
  // otherwise behave alike.
  struct ExtraCaClient {
    explicit ExtraCaClient(App& app) {
      HttpClientOptions o = shared_http_client().options();
      o.ca_file = app.options().ca_file;
      client = std::make_unique<HttpClient>(std::move(o));
    }
    std::unique_ptr<HttpClient> client;
  };
  if (!app.options().ca_file) return shared_http_client();
  return *app.part<ExtraCaClient>().client;
}

// Webhook replies are acknowledgements: nothing in them is read but the status.
constexpr uint64_t kMaxWebhookReplyBytes = 64 * 1024;

// The text cut to `max_chars` characters, its last one "…", when it is longer.
std::string fit_text(std::string text, size_t max_chars) {
  // The prefix holding `max_chars` characters is the whole text, so nothing needs cutting.
  if (utf8_prefix_bytes(text, max_chars) == text.size()) return text;
  // One character is left for the "…": at a limit of 2000, a text of 2001 characters keeps 1999.
  size_t keep = utf8_prefix_bytes(text, max_chars - 1);
  // Never leave half an entity ("&am") of Slack's escaping behind.
  if (size_t amp = text.rfind('&', keep); amp != std::string::npos && keep - amp < 5) {
    const size_t semi = text.find(';', amp);
    if (semi != std::string::npos && semi >= keep) keep = amp;
  }
  text.resize(keep);
  return text + "\u2026";
}

}  // namespace

// Works in a single pass over the input, so the "&" of an entity it writes is not escaped again:
// "**a<b**" becomes "*a&lt;b*". An asterisk without a second one right after it stays as it is.
std::string slack_text(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '*' && i + 1 < message.size() && message[i + 1] == '*') {
      out += '*';
      ++i;
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string webhook_body(std::string_view format, std::string_view message) {
  json::Value body = json::Value::object();
  // Escaped first and cut afterwards, because escaping lengthens the text: 10000 "&" become 50000
  // characters, past Slack's 40000. The generic body is not cut, and a format that is neither of
  // these two gets Discord's form.
  if (format == "slack") body["text"] = fit_text(slack_text(message), kSlackTextChars);
  else if (format == "generic") body["message"] = std::string(message);
  else body["content"] = fit_text(std::string(message), kDiscordContentChars);
  return json::write_compact(body);
}

std::optional<std::string> get_discord_webhook_url(std::string folder) {
  return load_server_config(folder).discord_webhook_url;
}

Status set_discord_webhook_url(App& app, std::string folder, std::optional<std::string> url) {
  // Trimmed before the check, so the text that is judged is the text that is stored. A blank
  // address becomes none, skips the check and clears the setting.
  std::optional<std::string> value = trimmed_or_none(url);
  if (value)
    if (Status s = check_webhook_url(*value, webhook_policy(app)); !s) return s;
  return update_server_config(folder, [&](ServerConfig& c) { c.discord_webhook_url = value; });
}

std::string get_webhook_format(std::string folder) {
  // The senders below use the same default for a missing format; all of them must change together.
  return load_server_config(folder).webhook_format.value_or("discord");
}

Status set_webhook_format(std::string folder, std::string format) {
  if (format != "discord" && format != "slack" && format != "generic") return err("Unknown webhook format: " + format);
  return update_server_config(folder, [&](ServerConfig& c) { c.webhook_format = format; });
}

// Judges the address only and posts nothing; the test message goes out through
// send_discord_test_message.
Status test_webhook(App& app, std::string url) { return check_webhook_url(url, webhook_policy(app)); }

std::optional<std::string> rule_webhooks_problem(const App& app, const std::vector<AutomationAction>& actions) {
  for (const AutomationAction& a : actions)
    if (a.webhook_url)
      if (Status s = check_webhook_url(*a.webhook_url, webhook_policy(app)); !s) return s.error();
  return std::nullopt;
}

namespace {

// The one way a webhook is posted: the address check, then a JSON body with no redirect followed.
Task<Status> post_json(App& app, std::string url, std::string body) {
  // One policy serves both the check and the guard, so they can't disagree about loopback targets.
  const OutsideTargetPolicy policy = webhook_policy(app);
  if (Status s = check_webhook_url(url, policy); !s) co_return s;
  HttpRequest request("POST", url);
  // The check above sees only the address as written; the guard carries the policy over to the
  // addresses the host resolves to when the request is sent.
  guard_outside_request(request, policy);
  request.headers.set("Content-Type", "application/json");
  request.body = std::move(body);
  // A redirect could lead to a host that the check has never judged.
  request.follow_redirects = false;
  limit_download(app, request, kMaxWebhookReplyBytes);  // a trickling reply ends at the pace
  auto response = co_await webhook_client(app).send(std::move(request));
  // No reply at all and a reply with a failing status are told apart in the error text.
  if (!response) co_return err("Failed to reach webhook: " + response.error());
  if (!response->success()) co_return err("Webhook returned status " + http_status_text(response->status));
  co_return ok();
}

}  // namespace

Task<Status> post_webhook(App& app, std::string url, std::string format, std::string message) {
  co_return co_await post_json(app, std::move(url), webhook_body(format, message));
}

Task<Status> send_rule_webhook(App& app, std::string url, std::string body) {
  co_return co_await post_json(app, std::move(url), std::move(body));
}

Task<Status> send_discord_test_message(App& app, std::string folder) {
  const ServerConfig c = co_await app.runtime().run_blocking([folder] { return load_server_config(folder); });
  // An error here, since a test would otherwise report success without having sent anything.
  if (!c.discord_webhook_url) co_return err("No webhook URL configured yet.");
  co_return co_await post_webhook(app, *c.discord_webhook_url, c.webhook_format.value_or("discord"),
                                  std::string(kWebhookTestMessage));
}

Task<Status> send_discord_notification(App& app, std::string folder, std::string message) {
  const ServerConfig c = co_await app.runtime().run_blocking([folder] { return load_server_config(folder); });
  // Lets callers notify without first asking whether the server has a webhook.
  if (!c.discord_webhook_url) co_return ok();
  co_return co_await post_webhook(app, *c.discord_webhook_url, c.webhook_format.value_or("discord"),
                                  std::move(message));
}

}  // namespace kw
