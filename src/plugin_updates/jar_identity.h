#pragma once
// Telling which Modrinth project a plugin or mod jar belongs to: the id its own metadata declares,
// or a search text made from its file name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

// Metadata entries larger than this are not read (the jar then declares no id).
inline constexpr std::uint64_t kMaxJarMetadataBytes = std::uint64_t(4) << 20;

// The project id or slug the jar declares, consulting in order: a "Modrinth-Project-Id:" line of
// META-INF/MANIFEST.MF (trimmed), fabric.mod.json's modrinth.projectId (as written), a
// "modrinthProjectId" line of META-INF/mods.toml (leading blanks, '=', quotes dropped; trailing
// quotes dropped). The empty id is a result. An entry that is absent lets the next source answer;
// one that is present but not UTF-8 text ends the search with none. The jar is the file open at
// `jar` (the caller opened it, without following a link). Never fails: a descriptor that is not
// open, a file that is not a ZIP archive or malformed metadata give none.
std::optional<std::string> read_jar_modrinth_project_id(int jar);

// The search text for a jar that declares no id, from its file name without ".jar": everything
// before the first '-' or '_' that is followed by a digit, when at least two bytes stand before
// it; else the whole stem ("ExamplePlugin-2.1.0" gives "ExamplePlugin", "x-2" stays "x-2").
std::string plugin_search_name_from_filename(std::string_view stem);

}  // namespace kw
