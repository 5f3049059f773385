#pragma once
// What the AI assistant knows of a server before it asks a model about it: a short summary
// (platform, version, server jar, installed plugins and mods) and the API classes that really exist
// in the server's own jars, remembered in "kettleway-memory.json" in the server folder while the
// jars stay the same.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/program_files.h"

namespace kw {

// The class list that goes into a prompt holds at most this many names.
inline constexpr std::size_t kPromptClassLimit = 200;

struct ServerContext {
  // Sorted, without duplicates, cut after the first 200: what the prompt lists.
  std::vector<std::string> classes;
  // Every class found under the platform's API packages, sorted: what generated imports are
  // checked against, so that a real class is never reported missing because the cut dropped it.
  std::vector<std::string> all_classes;
};

// The classes of the server jar and of every "*.jar" (lower-case extension) in plugins/ and mods/,
// kept to the API packages of the server's platform. None when the folder has no server jar.
// Reuses the cache file while the server jar's name and size and the plugins/mods fingerprint are
// unchanged, else rebuilds and rewrites it (a failed write is ignored). Unreadable jars add
// nothing.
std::optional<ServerContext> load_server_context(const std::string& folder);

// Every class name in the jar, in entry order, repeats kept: entries ending in ".class" without a
// "$", also inside the jars it holds (one level deep). Empty for a file that can't be opened or
// isn't a ZIP archive.
std::vector<std::string> scan_jar_classes(const std::filesystem::path& jar);

// The class name of a jar entry ("org/x/Y.class" gives "org.x.Y"), or none for an entry that
// isn't a top-level class.
std::optional<std::string> class_name_of_entry(std::string_view entry);

// "name:size" of each "*.jar" in plugins/ then mods/, sorted by bytes, joined with ",".
std::string dependency_fingerprint(const std::string& folder);

// The two API package prefixes kept for a platform text.
std::vector<std::string_view> api_prefixes_for(std::string_view platform);

// Five lines for a prompt, or none when the folder has no server jar and no plugin or mod jar.
std::optional<std::string> describe_server_for_ai(const std::string& folder);

}  // namespace kw
