/*
 * Judges mod jars against a server's loader and Minecraft version. A folder check opens the root
 * once, detects the server and any Fabric bridge, then has each listed jar opened beneath that
 * root, its metadata files turned into records, and the records judged. The judgement tests in a
 * fixed order, and the first test that settles the matter gives the verdict: client-only mod,
 * loader, declared version, version in the file name. Too little evidence gives "unknown", not a
 * refusal. Version texts are reduced to lists of numbers, which each metadata kind compares by its
 * own rules.
 */
#include "mod_compatibility/compat.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>

#include "lib/app.h"
#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/utf8.h"
#include "lib/zip_reader.h"
#include "modrinth/paths.h"
#include "settings/detection.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// Metadata files larger than this are not read.
constexpr std::uint64_t kMaxMetadataBytes = std::uint64_t(4) << 20;

// Compared whole and case-sensitively with a declared mod id, while the fragments below match
// anywhere in a file name.
const std::string_view kClientOnlyIds[] = {
    "sodium",   "sodium-extra",          "iris",      "oculus", "indium", "embeddium", "embeddiumplus",
    "rubidium", "reeses-sodium-options", "continuity"};
// Must be lower case, because the file name is lower-cased before the search.
const std::string_view kClientOnlyNameFragments[] = {"sodium",    "iris",       "rubidium", "oculus",
                                                     "embeddium", "shaderpack", "shaders-"};
// Hyphen and underscore spellings are listed separately, since the search folds only case.
const std::string_view kBridgeNameFragments[] = {"connector-", "sinytra_connector", "sinytraconnector",
                                                 "forgified-fabric-api", "forgified_fabric_api"};
// Compared with whole file name tokens, so a word such as "fabricated" doesn't count as a loader.
const std::string_view kLoaderWords[] = {"forge", "quilt", "neoforge", "fabric"};

constexpr const char* kClientOnlyText =
    "This is a client-only mod (a rendering/optimization mod or shader loader). Servers don't render anything, so it "
    "will crash the server on startup - remove it and install it in your Minecraft client instead, not on the server.";
constexpr const char* kNoMetadataText =
    "No fabric.mod.json, mods.toml, or mcmod.info found in this jar - can't verify compatibility.";

// Changes only the bytes A-Z; the bytes of multi-byte UTF-8 characters are all above that range
// and pass through intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool any_fragment(std::string_view name, std::span<const std::string_view> fragments) {
  return std::any_of(fragments.begin(), fragments.end(), [&](std::string_view f) { return contains(name, f); });
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Each character of `separators` splits on its own. Empty pieces are kept ("1..2" at "." gives
// "1", "" and "2"), and even an empty text gives one piece. The pieces are views into `s`, which
// must outlive them.
std::vector<std::string_view> split(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || separators.find(s[i]) != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// -1, 0 or 1; a missing component counts as 0.
int compare(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  // Runs to the longer length, so 1.20 equals 1.20.0, while 1.20 against 1.20.1 is settled by 0
  // against 1 at the third place and gives -1.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint32_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// A decimal number within 32 bits, one leading '+' allowed.
std::optional<std::uint32_t> u32_of(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (!is_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    v = v * 10 + std::uint64_t(c - '0');
    // Tested after each digit, so `v` is at most 32 bits wide before the next multiplication and
    // can't overflow its 64 bits however long the text is.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return std::uint32_t(v);
}

// Only the pattern's own pieces are tested, so "1.20" accepts 1.20.4. A wildcard accepts whatever
// follows it, a piece that is no number refuses, and a place the server's version lacks counts as
// 0: "1.20.0" accepts 1.20.
bool fabric_pattern(std::string_view pattern, const std::vector<std::uint32_t>& server) {
  const auto pieces = split(pattern, ".");
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view p = pieces[i];
    if (p == "x" || p == "X" || p == "*") return true;
    auto n = u32_of(p);
    if (!n || *n != (i < server.size() ? server[i] : 0)) return false;
  }
  return true;
}

bool fabric_predicate(std::string_view pred, const std::vector<std::uint32_t>& s) {
  pred = trim_ascii(pred);
  auto rest = [&](size_t n) { return parse_version_requirement(pred.substr(n)); };
  // The two-character operators must be tested first. Otherwise ">=1.20" would be taken as ">",
  // its "=" would be stripped by the version parser, and server 1.20 itself would be refused.
  if (pred.starts_with(">=")) return compare(s, rest(2)) >= 0;
  if (pred.starts_with("<=")) return compare(s, rest(2)) <= 0;
  if (pred.starts_with("<")) return compare(s, rest(1)) < 0;
  if (pred.starts_with(">")) return compare(s, rest(1)) > 0;
  // Only the first two numbers count: "~1.20" accepts 1.20.4 and refuses 1.21.
  if (pred.starts_with("~")) {
    const auto r = rest(1);
    if (s.empty()) return r.empty();
    if (s.size() == 1) return r.size() == 1 && r[0] == s[0];
    return r.size() >= 2 && r[0] == s[0] && r[1] == s[1];
  }
  if (pred.starts_with("=")) return fabric_pattern(pred.substr(1), s);
  return fabric_pattern(pred, s);
}

// All predicates separated by white space must hold. For ">=1.20 <1.21" and server 1.20.4, the
// first compares as 1 and the second as -1, so both pass.
bool fabric_fits(std::string_view requirement, std::string_view server_version) {
  requirement = trim_ascii(requirement);
  if (requirement.empty() || requirement == "*") return true;
  const auto s = parse_version_requirement(server_version);
  // Repeated spaces give empty pieces, which are skipped; as patterns they would refuse every
  // server.
  for (std::string_view pred : split(requirement, " \t\n\r\f\v"))
    if (!pred.empty() && !fabric_predicate(pred, s)) return false;
  return true;
}

// Reads an interval such as "[1.20,1.21)", in which an empty bound sets no limit; a version
// without brackets is a minimum. Server 1.20.4 fits that interval, 1.21 doesn't.
bool forge_fits(std::string_view requirement, std::string_view server_version) {
  requirement = trim_ascii(requirement);
  if (requirement.empty()) return true;
  const auto s = parse_version_requirement(server_version);
  const char open = requirement.front(), close = requirement.back();
  if ((open == '[' || open == '(') && (close == ']' || close == ')') && requirement.size() >= 2) {
    const std::string_view inner = requirement.substr(1, requirement.size() - 2);
    const size_t comma = inner.find(',');
    const std::string_view lower = trim_ascii(inner.substr(0, comma));
    const std::string_view upper =
        comma == std::string_view::npos ? std::string_view() : trim_ascii(inner.substr(comma + 1));
    if (!lower.empty()) {
      const int c = compare(s, parse_version_requirement(lower));
      // A square bracket refuses only a server below the bound. A round one refuses equality too,
      // so "(1.20," turns 1.20 away because the comparison gives 0.
      if (open == '[' ? c < 0 : c <= 0) return false;
    }
    if (!upper.empty()) {
      const int c = compare(s, parse_version_requirement(upper));
      if (close == ']' ? c > 0 : c >= 0) return false;
    }
    return true;
  }
  return compare(s, parse_version_requirement(requirement)) >= 0;
}

// A value of another type, such as an array of versions, reads as if the key were absent.
std::optional<std::string> json_text(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Broken JSON still gives a record of this kind: the presence of the file is enough to tell the
// loader, even with no id or requirement.
JarMetadata fabric_metadata(const std::string& text) {
  JarMetadata m{MetadataKind::FabricJson, std::nullopt, std::nullopt};
  // The last argument turns exceptions off, so bad input comes back as a discarded value instead
  // of a throw.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return m;
  // Both tests are needed before the lookup: on a non-const value, operator[] throws for something
  // like a number or string and inserts a missing key into an object.
  if (doc.is_object() && doc.contains("depends")) m.minecraft_requirement = json_text(doc["depends"], "minecraft");
  m.mod_id = json_text(doc, "id");
  return m;
}

// Like the JSON readers, keeps the kind when parsing fails. The id comes from the first "mods"
// entry alone, while the requirement is searched for across the dependency lists.
JarMetadata toml_metadata(const std::string& text) {
  JarMetadata m{MetadataKind::ModsToml, std::nullopt, std::nullopt};
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error&) {
    return m;
  }
  if (const toml::array* mods = doc["mods"].as_array(); mods && !mods->empty())
    if (const toml::table* first = mods->get(0)->as_table())
      if (auto id = (*first)["modId"].value_exact<std::string>()) m.mod_id = *id;
  const toml::table* deps = doc["dependencies"].as_table();
  if (!deps) return m;
  std::vector<std::pair<std::string, const toml::node*>> keys;
  for (const auto& [k, v] : *deps) keys.emplace_back(std::string(k.str()), &v);
  // Fixes the order of the search: if the lists under "a" and "b" both name minecraft, the one
  // under "a" decides.
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, node] : keys) {
    const toml::array* list = node->as_array();
    if (!list) return m;
    for (const toml::node& e : *list) {
      const toml::table* dep = e.as_table();
      if (!dep || (*dep)["modId"].value_exact<std::string>() != std::optional<std::string>("minecraft")) continue;
      if (auto range = (*dep)["versionRange"].value_exact<std::string>()) m.minecraft_requirement = *range;
      // The first minecraft entry ends the search even if it has no versionRange, which leaves the
      // requirement empty.
      return m;
    }
  }
  return m;
}

// Accepts a top-level array, an object with a "modList" array, or a single object, and reads only
// the first entry. It sets no mod id, so a jar with only this file can be recognised as
// client-only by its name alone.
JarMetadata mcmod_metadata(const std::string& text) {
  JarMetadata m{MetadataKind::McmodInfo, std::nullopt, std::nullopt};
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return m;
  const nlohmann::json* entry = &doc;
  if (doc.is_array()) {
    if (doc.empty()) return m;
    entry = &doc.front();
  } else if (doc.is_object() && doc.contains("modList") && doc["modList"].is_array()) {
    if (doc["modList"].empty()) return m;
    entry = &doc["modList"].front();
  }
  m.minecraft_requirement = json_text(*entry, "mcversion");
  return m;
}

std::string_view label_of(MetadataKind k) { return k == MetadataKind::FabricJson ? "Fabric" : "Forge/NeoForge"; }
// The word is searched for in the platform name, the label is for messages. "Forge" also occurs
// within "NeoForge", so one word covers both.
std::string_view word_of(MetadataKind k) { return k == MetadataKind::FabricJson ? "Fabric" : "Forge"; }

ModCompatResult verdict(const std::string& filename, const char* status, std::string detail) {
  return ModCompatResult{filename, status, std::move(detail)};
}

// A file name can raise a conflict but not confirm a fit: a loader word that agrees with the
// platform still gives "unknown". Forge is looked for first, so a name with both "forge" and
// "fabric" counts as Forge.
ModCompatResult judge_without_metadata(const ServerInfo& info, const std::string& filename, const std::string& lower) {
  std::string_view label, word;
  if (contains(lower, "neoforge") || contains(lower, "forge")) label = "Forge/NeoForge", word = "Forge";
  else if (contains(lower, "fabric") || contains(lower, "quilt")) label = "Fabric", word = "Fabric";
  if (word.empty() || contains(info.platform, "undetected") || contains(info.platform, word))
    return verdict(filename, "unknown", kNoMetadataText);
  return verdict(filename, "incompatible",
                 "The filename suggests this is a " + std::string(label) + " mod, but the server is running " +
                     info.platform + ". (No fabric.mod.json, mods.toml, or mcmod.info found to confirm.)");
}

}  // namespace

// The order of the records matters to the judgement, which takes the mod id from the first one and
// falls back to it when no record fits the platform. The result is empty if the file doesn't open
// as a zip. The caller keeps ownership of the descriptor.
std::vector<JarMetadata> read_jar_metadata(int jar) {
  std::vector<JarMetadata> out;
  auto zip = ZipReader::open(path_of_open_file(jar));
  if (!zip) return out;
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    auto index = zip->find(name);
    if (!index) return std::nullopt;
    // An entry that is over the limit, unreadable or not UTF-8 is treated as absent, so the next
    // metadata file gets its chance.
    auto bytes = zip->read(*index, kMaxMetadataBytes);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
  };
  if (auto t = text("fabric.mod.json")) out.push_back(fabric_metadata(*t));
  auto toml_text = text("META-INF/neoforge.mods.toml");
  // Tried only when the NeoForge file gave no text, so a jar yields at most one TOML record.
  if (!toml_text) toml_text = text("META-INF/mods.toml");
  if (toml_text) out.push_back(toml_metadata(*toml_text));
  if (auto t = text("mcmod.info")) out.push_back(mcmod_metadata(*t));
  return out;
}

// Strips leading operators and brackets, then takes the leading digits of each piece between
// points: ">=1.20.1-rc" gives 1, 20, 1. A piece that doesn't start with a digit, or whose number
// exceeds 32 bits, adds nothing, so "1.20.x" gives 1, 20.
std::vector<std::uint32_t> parse_version_requirement(std::string_view text) {
  while (!text.empty() && std::string_view("=<>~[( ").find(text.front()) != std::string_view::npos)
    text.remove_prefix(1);
  std::vector<std::uint32_t> out;
  for (std::string_view piece : split(text, ".")) {
    size_t n = 0;
    while (n < piece.size() && piece[n] >= '0' && piece[n] <= '9') ++n;
    if (auto v = u32_of(piece.substr(0, n))) out.push_back(*v);
  }
  return out;
}

bool version_matches(std::string_view server_version, std::string_view requirement) {
  const auto r = parse_version_requirement(requirement);
  // A requirement without any number, such as "*", sets no condition.
  if (r.empty()) return true;
  const auto s = parse_version_requirement(server_version);
  // The requirement must be a prefix: "1.20" accepts 1.20.4, but "1.20.1" refuses 1.20. The size
  // test has to come first, as std::equal reads as many server numbers as the requirement has.
  return s.size() >= r.size() && std::equal(r.begin(), r.end(), s.begin());
}

bool requirement_fits(MetadataKind kind, std::string_view requirement, std::string_view server_version) {
  switch (kind) {
    case MetadataKind::FabricJson: return fabric_fits(requirement, server_version);
    case MetadataKind::ModsToml: return forge_fits(requirement, server_version);
    case MetadataKind::McmodInfo: return version_matches(server_version, requirement);
  }
  return false;
}

// Takes a version only if a loader word stands directly beside it, since a lone number may be the
// mod's own version. "example-1.4.2-fabric-1.20.1.jar" gives 1.4.2, the first token next to a
// loader word, and "example-1.4.2.jar" gives none.
std::optional<std::string> version_from_filename(std::string_view filename) {
  // Without this a final "1.20.1.jar" would split into four pieces and be passed over.
  if (filename.ends_with(".jar")) filename.remove_suffix(4);
  const auto tokens = split(filename, "-_+");
  auto loader_word = [&](size_t i) {
    if (i >= tokens.size()) return false;
    const std::string t = ascii_lower(tokens[i]);
    return std::find(std::begin(kLoaderWords), std::end(kLoaderWords), t) != std::end(kLoaderWords);
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto pieces = split(tokens[i], ".");
    // Two or three pieces starting with "1", so "1.20" and "1.20.1" qualify but "15.2.0" doesn't.
    if (pieces.size() < 2 || pieces.size() > 3 || pieces[0] != "1") continue;
    if (!std::all_of(pieces.begin(), pieces.end(), is_digits)) continue;
    if (loader_word(i + 1) || (i > 0 && loader_word(i - 1))) return std::string(tokens[i]);
  }
  return std::nullopt;
}

// Looks at names only, so a link or a folder with a matching name counts as well. A mods folder
// that can't be listed counts as having no bridge.
bool find_fabric_bridge(const ServerRoot& root) {
  std::vector<ServerRoot::Entry> mods;
  if (root.list("mods", mods) != 0) return false;
  return std::any_of(mods.begin(), mods.end(), [](const ServerRoot::Entry& e) {
    return any_fragment(ascii_lower(e.name), kBridgeNameFragments);
  });
}

bool find_fabric_bridge(const std::string& folder) {
  auto root = ServerRoot::open(folder);
  return root && find_fabric_bridge(*root);
}

namespace {

// The verdict on a jar whose metadata was read (none: the jar could not be read, or holds none).
ModCompatResult judge_mod_jar(const ServerInfo& info, const std::string& filename, const std::vector<JarMetadata>& meta,
                              bool bridge_present) {
  const std::string lower = ascii_lower(filename);
  // Comes before the loader and version tests, so a client-only mod is refused even where both
  // would fit.
  if (!meta.empty() && meta.front().mod_id &&
      std::find(std::begin(kClientOnlyIds), std::end(kClientOnlyIds), *meta.front().mod_id) != std::end(kClientOnlyIds))
    return verdict(filename, "incompatible", kClientOnlyText);
  // Also applies to jars with metadata, which catches those whose id isn't in the list.
  if (any_fragment(lower, kClientOnlyNameFragments)) return verdict(filename, "incompatible", kClientOnlyText);
  if (meta.empty()) return judge_without_metadata(info, filename, lower);

  const bool undetected = contains(info.platform, "undetected");
  // The first record stands unless a later one fits the platform better; with an undetected
  // platform it is used without a loader test.
  const JarMetadata* chosen = &meta.front();
  if (!undetected)
    for (const auto& m : meta)
      if (contains(info.platform, word_of(m.kind))) {
        // A jar for several loaders is judged by the record for this server's loader: with Fabric
        // and TOML records on a Forge server, the TOML one is taken.
        chosen = &m;
        break;
      }
  // True only if no record fits, in which case the chosen one is still the first. A bridge softens
  // the refusal only when that one is Fabric's.
  if (!undetected && !contains(info.platform, word_of(chosen->kind))) {
    if (bridge_present && chosen->kind == MetadataKind::FabricJson)
      return verdict(filename, "unknown",
                     "This is a Fabric mod, but a mod-loader bridge (Connector, Sinytra Connector, or Forgified Fabric "
                     "API) is installed, which can let Fabric mods run on " +
                         info.platform + ". Bridges don't support every mod perfectly - test it to confirm.");
    return verdict(
        filename, "incompatible",
        "This is a " + std::string(label_of(chosen->kind)) + " mod, but the server is running " + info.platform + ".");
  }

  // Only the chosen record's requirement counts, because its kind also decides the syntax in which
  // it is read.
  if (const auto& req = chosen->minecraft_requirement) {
    if (!info.version)
      return verdict(filename, "unknown", "Requires Minecraft " + *req + " - couldn't detect this server's version.");
    if (requirement_fits(chosen->kind, *req, *info.version))
      return verdict(filename, "compatible",
                     "Requires Minecraft " + *req + " - matches this server (" + *info.version + ").");
    return verdict(filename, "incompatible",
                   "Requires Minecraft " + *req + " - this server is running " + *info.version + ".");
  }
  const auto named = version_from_filename(filename);
  if (!named) return verdict(filename, "unknown", "This mod doesn't declare a Minecraft version dependency.");
  if (!info.version)
    return verdict(filename, "unknown",
                   "Doesn't declare a Minecraft version dependency; the filename indicates " + *named +
                       ", but this server's version couldn't be detected.");
  // A prefix match again: a name with "1.20" fits server 1.20.4, one with "1.20.1" doesn't.
  if (version_matches(*info.version, *named))
    return verdict(filename, "compatible",
                   "Doesn't declare a Minecraft version dependency, but the filename indicates " + *named +
                       " - matches this server (" + *info.version + ").");
  return verdict(filename, "incompatible",
                 "Doesn't declare a Minecraft version dependency, but the filename indicates " + *named +
                     " - this server is running " + *info.version + ".");
}

}  // namespace

ModCompatResult analyze_mod_jar(const ServerInfo& info, const ServerRoot& root, const std::string& filename,
                                bool bridge_present) {
  // The name is appended to "mods/" below, so it must first pass as a bare name; the joined path
  // itself isn't used.
  auto path = join_bare_name("mods", filename);
  if (!path) return verdict(filename, "unknown", path.error());
  // The jar read is the file opened here, never a link's target: a link at mods or at the jar is
  // not read at all. A jar that can't be opened otherwise (gone, not a regular file) is judged by
  // its name, as one without metadata.
  bool not_regular = false;
  UniqueFd jar(open_regular_file_beneath(root.fd(), "mods/" + filename, not_regular));
  // errno still holds the result of the open here; a call placed between the two lines could
  // overwrite it and change the verdict.
  if (!jar && !not_regular && (errno == ELOOP || errno == EXDEV))
    return verdict(filename, "unknown", "Refusing unsafe file path: " + filename);
  // `jar` owns the descriptor and keeps it open while the metadata is read.
  return judge_mod_jar(info, filename, jar ? read_jar_metadata(jar.get()) : std::vector<JarMetadata>(), bridge_present);
}

std::vector<ModCompatResult> check_mod_compatibility(App& app, const std::string& folder) {
  auto root = ServerRoot::open(folder);
  if (!root) return {};
  // Links are listed too: each gets the unsafe-path verdict rather than go unmentioned.
  std::vector<ServerRoot::Entry> entries;
  if (root->list("mods", entries) != 0) return {};
  std::vector<std::string> names;
  // The extension is compared exactly, so "a.JAR" and "a.jar.disabled" are left out.
  for (const auto& e : entries)
    if (fs::path(e.name).extension() == ".jar") names.push_back(decode_utf8_lenient(e.name));
  // The server details and the bridge flag are found once and shared by all jars, so every verdict
  // in a run rests on the same facts.
  const ServerInfo info = get_server_info(folder);
  const bool bridge = find_fabric_bridge(*root);
  std::vector<ModCompatResult> out;
  out.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    out.push_back(analyze_mod_jar(info, *root, names[i], bridge));
    // Progress is a courtesy: an exception while reporting it must not cost the verdicts. The
    // count is one-based, so the last event has "checked" equal to "total"; with no jars there is
    // no event.
    try {
      app.events().emit("mod-compat-progress", nlohmann::json{{"checked", i + 1}, {"total", names.size()}});
    } catch (...) {
    }
  }
  return out;
}

ModCompatResult check_single_mod_compatibility(const std::string& folder, const std::string& filename) {
  auto root = ServerRoot::open(folder);
  // Fetched before the root is tested, because the judgement by name needs the platform too.
  const ServerInfo info = get_server_info(folder);
  if (root) return analyze_mod_jar(info, *root, filename, find_fabric_bridge(*root));
  // No folder to read from: the name alone is judged.
  auto path = join_bare_name("mods", filename);
  if (!path) return verdict(filename, "unknown", path.error());
  // With no records the bridge flag is never consulted, so false has no effect on the verdict.
  return judge_mod_jar(info, filename, {}, false);
}

}  // namespace kw
