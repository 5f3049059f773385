// The bounds of what a server's settings store: each text the limit of what it names, the memory
// size a bound of its own; past them the setter refuses, naming the field, and stores nothing.
#include <gtest/gtest.h>

#include <string>

#include "app/command_registry.h"
#include "records/json.h"
#include "support/call.h"
#include "support/files.h"
#include "support/server_folder.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;

struct StoredLimits : test::ServerFolderTest {
  fs::path config() const { return server / "kettleway-server-config.json"; }
};

// A domain name of `bytes` bytes in labels of 63 (the last one shorter).
std::string domain_of(size_t bytes) {
  // At 254 the labels come to 63, 63, 63 and 62 bytes with three dots between them; at 253 the
  // last has 61. No label passes 63, so only the total length can be what a setter refuses.
  std::string out;
  while (out.size() < bytes) {
    if (!out.empty()) out += '.';
    // The dot is already counted in out.size() here, so the last label fills just what is left of
    // `bytes`.
    out += std::string(std::min<size_t>(63, bytes - out.size()), 'a');
  }
  return out;
}

// The cases run in order against one server folder, so what an accepted case stored is still there
// when later refusals are checked for leaving the config as it was.
TEST_F(StoredLimits, TextsAndNumbersPastTheirBoundsAreRefusedAndNothingIsStored) {
  const std::string mb(1 << 20, 'a');
  // One byte past the 63 a label may have, while the whole name stays far below 253: "mc." +
  // label64 + ".example" is 75 bytes, so the label rule has to answer and not the length rule.
  const std::string label64(64, 'b');
  // 22 bytes long, hence the 1048598 in the errors (22 + 1048576). The accepted addresses pad it
  // with 2048 - 22 = 2026 bytes to land exactly on the bound.
  const std::string https = "https://hooks.example/";
  struct Case {
    const char* command;
    Value args;
    std::string error;  // empty: accepted
  };
  // The domain of 253 bytes plus a final dot is 254 bytes and still accepted: the dot that ends a
  // fully written name doesn't count towards the bound. The memory cases need the number to keep
  // its full unsigned 64-bit range: UINT64_MAX must come back in the error as
  // 18446744073709551615, neither negative nor rounded.
  const Case cases[] = {
      {"set_custom_domain", {{"domain", mb}}, "The custom domain is too long: 1048576 bytes (at most 253)."},
      {"set_custom_domain", {{"domain", domain_of(254)}}, "The custom domain is too long: 254 bytes (at most 253)."},
      {"set_custom_domain",
       {{"domain", "mc." + label64 + ".example"}},
       "The custom domain has a label of 64 bytes between its dots (at most 63)."},
      {"set_custom_domain", {{"domain", domain_of(253) + "."}}, ""},
      {"set_duckdns_settings",
       {{"domain", label64}, {"token", "t"}, {"enabled", true}},
       "The DuckDNS subdomain has a label of 64 bytes between its dots (at most 63)."},
      {"set_duckdns_settings",
       {{"domain", "me"}, {"token", mb}, {"enabled", true}},
       "The DuckDNS token is too long: 1048576 bytes (at most 512)."},
      {"set_cloudflare_settings",
       {{"apiToken", mb}, {"rootDomain", "example.com"}, {"recordName", "mc"}, {"enabled", true}},
       "The Cloudflare API token is too long: 1048576 bytes (at most 512)."},
      {"set_cloudflare_settings",
       {{"apiToken", "t"}, {"rootDomain", mb}, {"recordName", "mc"}, {"enabled", true}},
       "The root domain is too long: 1048576 bytes (at most 253)."},
      {"set_cloudflare_settings",
       {{"apiToken", "t"}, {"rootDomain", "example.com"}, {"recordName", label64}, {"enabled", true}},
       "The subdomain to point has a label of 64 bytes between its dots (at most 63)."},
      {"set_upnp_settings",
       {{"port", 25565}, {"protocol", "TCP"}, {"description", mb}, {"enabled", true}},
       "The UPnP description is too long: 1048576 bytes (at most 256)."},
      {"set_upnp_settings",
       {{"port", 25565}, {"protocol", mb}, {"description", "d"}, {"enabled", true}},
       "The UPnP protocol is too long: 1048576 bytes (at most 256)."},
      {"set_cloud_backup_settings",
       {{"enabled", true},
        {"endpoint", "https://s3.example/"},
        {"region", "r"},
        {"bucket", std::string(100000, 'b')},
        {"accessKeyId", "k"}},
       "The S3 bucket name must be 3 to 63 characters long (it has more than 63)."},
      {"set_cloud_backup_settings",
       {{"enabled", true},
        {"endpoint", "https://s3.example/"},
        {"region", "r"},
        {"bucket", "ab"},
        {"accessKeyId", "k"}},
       "The S3 bucket name must be 3 to 63 characters long (it has 2)."},
      {"set_cloud_backup_settings",
       {{"enabled", true}, {"endpoint", https + mb}, {"region", "r"}, {"bucket", "bkt"}, {"accessKeyId", "k"}},
       "The cloud backup endpoint is too long: 1048598 bytes (at most 2048)."},
      {"set_cloud_backup_settings",
       {{"enabled", true},
        {"endpoint", "https://s3.example/"},
        {"region", mb},
        {"bucket", "bkt"},
        {"accessKeyId", "k"}},
       "The cloud backup region is too long: 1048576 bytes (at most 512)."},
      {"set_cloud_backup_settings",
       {{"enabled", true},
        {"endpoint", "https://s3.example/"},
        {"region", "r"},
        {"bucket", "bkt"},
        {"accessKeyId", mb}},
       "The access key ID is too long: 1048576 bytes (at most 512)."},
      {"set_cloud_backup_settings",
       {{"enabled", true},
        {"endpoint", https + std::string(2048 - https.size(), 'e')},
        {"region", std::string(512, 'r')},
        {"bucket", std::string(63, 'b')},
        {"accessKeyId", std::string(512, 'k')}},
       ""},
      {"save_s3_secret_key", {{"key", mb}}, "The secret access key is too long: 1048576 bytes (at most 512)."},
      {"set_discord_webhook_url",
       {{"url", https + mb}},
       "The webhook address is too long: 1048598 bytes (at most 2048)."},
      {"set_discord_webhook_url", {{"url", https + std::string(2048 - https.size(), 'w')}}, ""},
      {"set_server_ram_mb",
       {{"ramMb", UINT64_MAX}},
       "The server's memory is too large: 18446744073709551615 MB (at most 1048576)."},
      {"set_server_ram_mb", {{"ramMb", 1048577}}, "The server's memory is too large: 1048577 MB (at most 1048576)."},
      {"set_server_ram_mb", {{"ramMb", 1048576}}, ""},
      {"set_manual_mc_version", {{"version", mb}}, "The Minecraft version is too long: 1048576 bytes (at most 256)."},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, since the accepted ones may change the file. A config that doesn't
    // exist yet counts as empty text, so a refusal that creates one with content is caught too.
    const std::string before = fs::exists(config()) ? test::read_file(config()) : "";
    auto a = call(c.command, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok) << c.command << ": " << a.payload.substr(0, 200);
      continue;
    }
    EXPECT_FALSE(a.ok) << c.command;
    // The whole message is compared, so the field's name, the size given and the bound are all
    // held; rewording one in the program means changing it here.
    EXPECT_EQ(a.payload, c.error) << c.command;
    // Compared inside EXPECT_TRUE, so a failure prints the command and the expected error instead
    // of two whole config files.
    EXPECT_TRUE((fs::exists(config()) ? test::read_file(config()) : "") == before) << c.command << ": " << c.error;
  }
  // No refused secret reached the credential store.
  EXPECT_EQ(Value::parse(call("get_duckdns_settings").payload)["token"], nullptr);
  // The config comparison can't show a secret kept elsewhere, so the getters are asked. This works
  // only while no accepted case above passes a token or secret key: one that did would leave it
  // stored.
  EXPECT_EQ(Value::parse(call("get_cloudflare_settings").payload)["api_token"], nullptr);
  EXPECT_EQ(call("has_s3_secret_key").payload, "false");
}

// The program's own settings: the AI provider and model, the account's e-mail. (The API keys are
// bounded by the credential store's own limit.)
TEST_F(StoredLimits, AppSettingsPastTheirBoundsAreRefusedAndNothingIsStored) {
  const std::string mb(1 << 20, 'a');
  const fs::path settings = dir.path() / "data" / "kettleway-settings.json";
  struct Case {
    const char* command;
    Value args;
    std::string error;
  };
  const Case cases[] = {
      {"set_ai_provider", {{"provider", mb}}, "The AI provider is too long: 1048576 bytes (at most 256)."},
      {"set_openrouter_model", {{"model", mb}}, "The OpenRouter model is too long: 1048576 bytes (at most 256)."},
      {"set_logged_in_email", {{"email", mb}}, "The e-mail address is too long: 1048576 bytes (at most 254)."},
  };
  for (const Case& c : cases) {
    const std::string before = fs::exists(settings) ? test::read_file(settings) : "";
    auto a = test::call(app, command_registry(), c.command, c.args);
    // Only the text is checked: a success reply, or the "<no answer>" of a call that timed out,
    // would differ from it and fail as well.
    EXPECT_EQ(a.payload, c.error) << c.command;
    EXPECT_TRUE((fs::exists(settings) ? test::read_file(settings) : "") == before) << c.command;
  }
  // At the bounds, each is stored.
  EXPECT_TRUE(test::call(app, command_registry(), "set_openrouter_model", {{"model", std::string(256, 'm')}}).ok);
  // 254 bytes with no @ among them are accepted, so what is held here is the length and not the
  // form of the address.
  EXPECT_TRUE(test::call(app, command_registry(), "set_logged_in_email", {{"email", std::string(254, 'e')}}).ok);
}

}  // namespace
}  // namespace kw
