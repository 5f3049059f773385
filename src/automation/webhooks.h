#pragma once
// A server's outgoing webhook (Discord, Slack or any endpoint that takes a small JSON object): its
// address and format in the server's configuration, the post, the fixed test message, and the
// check every address passes before anything is sent to it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/automation.h"

namespace kw {

class App;

inline constexpr std::string_view kWebhookTestMessage =
    "\xF0\x9F\x94\xA7 Test message from Kettleway - your webhook is working.";

// The longest text each service takes, in characters (code points): Discord's message content, and
// Slack's text (longer ones are cut by Slack itself).
inline constexpr size_t kDiscordContentChars = 2000;
inline constexpr size_t kSlackTextChars = 40000;

// The message in Slack's markup: `&`, `<` and `>` as `&amp;`, `&lt;` and `&gt;`, and the bold of
// the program's messages (`**x**`, Discord's) as Slack's `*x*`.
std::string slack_text(std::string_view message);

// The body: one member, "text" for "slack" (the message in Slack's markup), "message" for
// "generic", "content" otherwise. A text past its service's limit is cut to it, the last character
// kept being "…" (never inside a UTF-8 sequence or a Slack entity).
std::string webhook_body(std::string_view format, std::string_view message);

// Commands (sync).
std::optional<std::string> get_discord_webhook_url(std::string folder);
// Stores the address trimmed; absent or blank clears it. An address the check below refuses is
// refused with its message, and nothing is stored.
Status set_discord_webhook_url(App& app, std::string folder, std::optional<std::string> url);
std::string get_webhook_format(std::string folder);
// "discord", "slack" or "generic" exactly; else "Unknown webhook format: {}" and nothing stored.
Status set_webhook_format(std::string folder, std::string format);
// Only https addresses of at most kMaxWebhookUrlBytes whose host is no local, private, link-local or
// unspecified address: "The webhook address is too long: …", "Only HTTPS URLs are supported for
// webhooks.", "URLs pointing to {} are not allowed.".
Status test_webhook(App& app, std::string url);

// The refusal of the first webhook address among a rule's actions that test_webhook refuses, with
// its text unchanged; none when every address passes. An action without an address is not checked.
std::optional<std::string> rule_webhooks_problem(const App& app, const std::vector<AutomationAction>& actions);

// Posts the message after the address check (repeated for every address the host resolves to).
// Errors: the check's texts, "Failed to reach webhook: {}", "Webhook returned status {code} {reason}".
Task<Status> post_webhook(App& app, std::string url, std::string format, std::string message);

// Commands (async).
// Posts a rule's webhook: `body` (the page's JSON object, sent as it is) to `url`, through the same
// address check and with the same errors as post_webhook. A rule's address is checked when the
// rule is saved; it is checked again here, so an address stored before that is never posted to.
Task<Status> send_rule_webhook(App& app, std::string url, std::string body);
Task<Status> send_discord_test_message(App& app, std::string folder);
// No address set: success, nothing sent.
Task<Status> send_discord_notification(App& app, std::string folder, std::string message);

}  // namespace kw
