#pragma once
// Judging whether each mod jar in a server's mods folder can run on that server: client-only mods
// (rendering and shader mods that crash a dedicated server), a loader that differs from the
// server's, and a declared Minecraft version that does not fit. It only reads the jars' metadata
// and names; nothing is changed or downloaded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/mods.h"
#include "records/settings_replies.h"

namespace kw {

class App;
class ServerRoot;

enum class MetadataKind { FabricJson, ModsToml, McmodInfo };

// One metadata file found in a jar, in reading order.
struct JarMetadata {
  MetadataKind kind;
  std::optional<std::string> minecraft_requirement;  // as written
  std::optional<std::string> mod_id;
};

// The metadata of the jar open at `jar` (the caller opened it, without following a link):
// fabric.mod.json, then META-INF/neoforge.mods.toml or else META-INF/mods.toml, then mcmod.info:
// one entry per file found, even when it does not parse. None when it is no ZIP archive.
std::vector<JarMetadata> read_jar_metadata(int jar);

// The version numbers in a requirement or version text: leading "=<>~[( " skipped, split at ".",
// each piece's leading digits as a 32-bit number; pieces without them are skipped.
std::vector<std::uint32_t> parse_version_requirement(std::string_view text);

// Whether the server's version starts with the requirement's numbers (an empty one always fits).
bool version_matches(std::string_view server_version, std::string_view requirement);

// Whether the requirement fits the server's version as each kind of file means it: Fabric's
// version predicates, Forge's version ranges, mcmod.info's prefix match.
bool requirement_fits(MetadataKind kind, std::string_view requirement, std::string_view server_version);

// The Minecraft version a file name shows next to a loader word ("sodium-fabric-1.20.1-0.5.3.jar").
std::optional<std::string> version_from_filename(std::string_view filename);

// Whether the folder's mods/ holds a bridge that runs Fabric mods on Forge, by the names it lists (a
// mods that is a link lists none).
bool find_fabric_bridge(const ServerRoot& root);
bool find_fabric_bridge(const std::string& folder);

// The verdict on the jar mods/`filename` of the server folder, read through its handle: a name that
// is not one bare name, or a link at mods or at the jar, is "unknown" with "Refusing unsafe file
// path: {filename}" and is not read.
ModCompatResult analyze_mod_jar(const ServerInfo& info, const ServerRoot& root, const std::string& filename,
                                bool bridge_present);

// The page's commands. The full check takes every jar of `folder`/mods in listing order (links
// included, each with the unsafe-path verdict), sending "mod-compat-progress" {checked, total} after
// each; an empty list when the folder cannot be listed or is a link. Like every synchronous command
// they run on the blocking pool, never on the thread that answers the window.
std::vector<ModCompatResult> check_mod_compatibility(App& app, const std::string& folder);
ModCompatResult check_single_mod_compatibility(const std::string& folder, const std::string& filename);

}  // namespace kw
