#pragma once
// The Minecraft versions each distribution offers, from its web service, and the helpers the
// download resolution shares: the two ways of fetching a service's reply, reading a version text
// into numbers and ordering versions by them, the Forge promotions and the NeoForge-to-Minecraft
// version mapping. Nothing is cached: every call asks the service again.
//
// Services (names in the endpoints object): "mojang_versions", "paper_versions" (the vendor's),
// "fabric" (meta), "forge_files" (promotions), "forge" (maven), "neoforge" (maven). Their replies
// are read into records private to version_services.cpp, by the strict record reader: keys they do
// not name are skipped, the array form is accepted, and a failure ends in " at line L column C".
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"
#include "lib/text.h"
#include "records/json.h"
#include "settings/detection.h"

namespace kw {

class App;
class HttpClient;

// ---- fetching

// The largest reply of a version service (Fabric's loader list, the biggest, is a few megabytes);
// a larger one fails the fetch with the client's "Response is larger than {} bytes", and one
// that trickles with "The download is too slow: …" (lib/download_limits.h).
inline constexpr uint64_t kMaxVersionReplyBytes = uint64_t(16) << 20;

// A GET through `client` whose status is not looked at: the body of any response, decoded as text
// by the charset of its content type (UTF-8 when none; bad bytes replaced). Failures: "{reach}: {}"
// when no response arrived, "{read}: {}" when the body broke off; the client's text after the colon.
Task<Result<std::string>> fetch_text_unchecked(HttpClient& client, std::string url, std::string_view reach,
                                               std::string_view read);
// A GET that tests the status after reading the body: the body for 2xx. Failures: "Failed to reach
// {label}: {}", "Failed to read {label}: {}", and "{label} returned an error (HTTP {}): {}" with the
// status text ("503 Service Unavailable") and the whole body.
Task<Result<std::string>> fetch_text_labelled(HttpClient& client, std::string url, std::string label);

// A reply body read as a record: "{prefix}: {reader's message}" when it does not read.
template <class T>
Result<T> read_reply(std::string_view body, std::string_view prefix) {
  Result<T> r = json::from_text<T>(body);
  if (!r) return err(std::string(prefix) + ": " + r.error());
  return r;
}

// ---- versions as numbers

// version_parts (settings/text.h) reads a version's numbers; neoforge_to_minecraft_version
// (settings/detection.h) maps a NeoForge version to its Minecraft version.
// The order of the sorted lists, higher version first: `less` when `a` comes before `b`. Number by
// number; on a common prefix the longer list first; equal parts compare equal (sort stably).
std::weak_ordering compare_versions_desc(std::string_view a, std::string_view b);
// Sorts stably by compare_versions_desc.
void sort_versions_desc(std::vector<std::string>& versions);

// The version as it may stand in a URL: letters, digits, ".", "-", "+" and "_" only, "+" written
// as "%2B"; else "Invalid version: {}". Every version the program puts into a service's address
// (the user's and those read from replies) passes through here.
Result<std::string> version_for_url(std::string_view version);

// ---- list builders, each from a reply body

Result<std::vector<std::string>> vanilla_release_versions(std::string_view body);  // manifest order
Result<std::vector<std::string>> paper_versions(std::string_view body);            // sorted
Result<std::vector<std::string>> fabric_game_versions(std::string_view body);      // reply order
Result<std::vector<std::string>> forge_game_versions(std::string_view body);       // sorted
Result<std::vector<std::string>> neoforge_game_versions(std::string_view body);    // sorted, no repeats

// Minecraft version → Forge version: a "-recommended" promotion wins over a "-latest" one.
// Failure: "Failed to parse Forge promotions: {}".
Result<json::TextMap<std::string>> parse_forge_promotions(std::string_view body);

// ---- commands: the version list of each distribution, or the failure's message

Task<Result<std::vector<std::string>>> fetch_vanilla_versions(App& app);
Task<Result<std::vector<std::string>>> fetch_paper_versions(App& app);
Task<Result<std::vector<std::string>>> fetch_fabric_game_versions(App& app);
Task<Result<std::vector<std::string>>> fetch_forge_game_versions(App& app);
Task<Result<std::vector<std::string>>> fetch_neoforge_game_versions(App& app);

}  // namespace kw
