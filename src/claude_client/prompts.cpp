/*
 * Holds the system prompts, extends them with what is known of the server, and inspects the Java a
 * model sends back. For a plugin, the server summary is appended first and the verified class list
 * after it. The reply then goes through check_generated_java, which splits off the file name the
 * prompt demanded and collects doubts about the code into one warning. These are text checks, not
 * a compilation, so the code is returned whatever they find. The prompt wording and the parsing
 * depend on each other and must change together.
 */
#include "claude_client/prompts.h"

#include <algorithm>

#include "claude_client/context.h"
#include "lib/text.h"

namespace kw {

namespace {

// Imports outside these packages are not judged: the jar scan drops other names, so their absence
// from the list would prove nothing.
constexpr std::string_view kApiPrefixes[] = {"net.fabricmc.fabric.api.",  "net.fabricmc.api.",
                                             "org.bukkit.event.",         "org.bukkit.plugin.",
                                             "net.minecraftforge.event.", "net.minecraftforge.eventbus."};

// Also serves as a marker: while the file name equals this, check_generated_java skips the search
// for a matching class declaration.
constexpr std::string_view kDefaultPluginFileName = "GeneratedPlugin.java";

// A Java source file name the program will write: one identifier and ".java", nothing that could
// name another folder or file kind.
bool is_java_file_name(std::string_view name) {
  if (!name.ends_with(".java")) return false;
  // The stem may hold only ASCII letters, digits and "_", and no leading digit. That rules out
  // "../A.java" and "a/B.java", because "." and "/" are not allowed in it.
  const std::string_view stem = name.substr(0, name.size() - 5);
  if (stem.empty()) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(stem.front())) return false;
  return std::all_of(stem.begin(), stem.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Returns an empty text when the counts agree. Three "{" and two "}" give "mismatched braces ({ x3
// vs } x2)". It counts characters only: those in strings and comments are included, and order is
// not looked at.
std::string count_problem(const char* what, char open, char close, std::string_view code) {
  const auto opens = std::count(code.begin(), code.end(), open);
  const auto closes = std::count(code.begin(), code.end(), close);
  if (opens == closes) return {};
  return std::string("mismatched ") + what + " (" + open + " x" + std::to_string(opens) + " vs " + close + " x" +
         std::to_string(closes) + ")";
}

}  // namespace

// Although the prompt asks for no fences, merge_generated_properties still drops them, since a
// model may add them anyway.
const std::string_view kConfigSystemPrompt =
    "You generate valid Minecraft server.properties files. Given a plain-English description of desired settings, "
    "output ONLY the resulting server.properties file contents, one key=value pair per line, no commentary or markdown "
    "fences.";

// analyze_log sends this with the end of the log only, so the excerpt may open with a truncation
// note.
const std::string_view kLogSystemPrompt =
    "You are a Minecraft server troubleshooting assistant. Given a server log or crash report excerpt, explain the "
    "likely cause in plain English and give concrete steps to fix it. Be concise.";

// The "FILENAME: " header demanded at the end is what check_generated_java looks for at the very
// start of the reply. The class list mentioned as possibly "appended below" comes from
// append_verified_classes, so that text has to follow this one.
const std::string_view kPluginSystemPrompt =
    "You generate starter Minecraft server plugin/mod Java code. The server context below tells you the detected "
    "platform - match it exactly, since Bukkit-style plugins and Fabric/Forge mods use completely different, "
    "incompatible APIs.\n"
    "\n"
    "CRITICAL - do not invent API classes or methods that don't exist. This has happened before (e.g. inventing a "
    "nonexistent Fabric \"PlayerChatCallback\" class) and produces code that doesn't compile. A list of classes "
    "verified real by scanning this server's actual installed jars may be appended below - if present, use ONLY those "
    "plus extremely well-known standard Java/Minecraft classes. If no such list is present (no server folder "
    "selected), stick to conservative, extremely well-known API surface: for Bukkit-family, "
    "org.bukkit.plugin.java.JavaPlugin and common events like "
    "org.bukkit.event.player.PlayerJoinEvent/PlayerQuitEvent/AsyncPlayerChatEvent, "
    "org.bukkit.event.block.BlockBreakEvent/BlockPlaceEvent, org.bukkit.event.entity.EntityDamageEvent; for Fabric, "
    "only net.fabricmc.api.ModInitializer plus net.fabricmc.fabric.api.event.lifecycle.v1.ServerLifecycleEvents (avoid "
    "guessing at more specific Fabric API events without verified confirmation, since that API surface changes often "
    "and is easy to get wrong). If you're unsure whether something exists, pick the closest event you're confident "
    "about and simplify rather than guessing a new one, noting that in a comment.\n"
    "\n"
    "- Paper, Spigot, Bukkit, Purpur, or \"Bukkit-family\": generate a Bukkit plugin - main class extending "
    "JavaPlugin, registering listeners via getServer().getPluginManager().registerEvents(this, this) in onEnable(), "
    "and a plugin.yml snippet as the trailing comment.\n"
    "- Fabric: generate a Fabric mod - main class implementing ModInitializer, registering event callbacks in "
    "onInitialize(), and a fabric.mod.json snippet as the trailing comment instead of plugin.yml.\n"
    "- Forge: generate a Forge mod - main class annotated with @Mod, using @SubscribeEvent handlers registered on the "
    "Forge event bus, and a mods.toml snippet as the trailing comment instead of plugin.yml.\n"
    "- If the platform is Vanilla: there is no plugin or mod loader present at all, so nothing you generate can "
    "actually run. Still generate a best-effort Bukkit plugin (most common target if the user upgrades their server), "
    "but make the FIRST LINE of the code a prominent comment stating plainly that Vanilla has no plugin/mod support "
    "and this code will not run until the server is switched to Paper/Spigot/Fabric/Forge.\n"
    "- If the platform wasn't detected at all (no server folder selected): default to a Bukkit plugin targeting a "
    "recent Minecraft version, noting the assumption in a comment.\n"
    "\n"
    "Your response MUST start with exactly this header line, using the real public class name you chose (Java requires "
    "the filename to match the public class name exactly):\n"
    "FILENAME: <ClassName>.java\n"
    "Then a blank line, then the Java code and trailing plugin.yml/fabric.mod.json/mods.toml comment. Output nothing "
    "else - no extra prose, no markdown fences.";

// Gives the prompt back unchanged both when no folder was chosen and when nothing in the folder
// could be described. It reads the server folder, so callers run it on the blocking pool.
std::string append_server_context(std::string prompt, const std::optional<std::string>& folder) {
  if (!folder) return prompt;
  auto summary = describe_server_for_ai(*folder);
  if (!summary) return prompt;
  return prompt +
         "\n\nContext about the target server (use this to keep your output compatible with what's actually "
         "installed - e.g. don't suggest a plugin that's already present, and match the server jar's likely "
         "version/platform):\n" +
         *summary;
}

// Three cases: none means no server was scanned and adds nothing; an empty list means the scan
// found no API classes, and the model is told to write only a skeleton; otherwise the names are
// listed.
std::string append_verified_classes(std::string prompt, const std::optional<std::vector<std::string>>& classes) {
  if (!classes) return prompt;
  if (classes->empty())
    return prompt +
           "\n\nNo verified classes were found scanning this server's jars - the platform-specific API mod/plugin "
           "dependency (e.g. Fabric API) isn't installed in plugins/mods yet, so there is nothing on this server to "
           "ground event-class names against. In this situation you MUST NOT invent any specific event/callback "
           "class name (this has gone wrong before - e.g. inventing \"PlayerMessageReceivedEvents\", which doesn't "
           "exist). Instead: generate only the minimal mod/plugin skeleton (ModInitializer.onInitialize() for "
           "Fabric, JavaPlugin for Bukkit) with a comment explaining that implementing the requested behavior "
           "requires installing the platform's API dependency first (Fabric API for Fabric, the appropriate "
           "Forge/NeoForge API for Forge), and that Kettleway couldn't verify specific event class names without "
           "it.";
  prompt +=
      "\n\nVerified real classes found by scanning this server's actual installed jars (server jar + plugins/mods "
      "folders) - use ONLY these plus extremely well-known standard Java/Minecraft classes. Do NOT invent "
      "alternatives; if nothing here fits what the user asked for, pick the closest match and simplify, noting "
      "that in a comment:\n";
  // The newline goes between names, so the prompt ends right after the last class.
  for (std::size_t i = 0; i < classes->size(); ++i) {
    if (i) prompt += '\n';
    prompt += (*classes)[i];
  }
  return prompt;
}

// Counts characters, not bytes, so the cut never lands inside a UTF-8 sequence. For "héllo" and
// max 3 there are 5 characters in 6 bytes: skip is 2, the loop passes "h" and both bytes of "é",
// and stops at byte 3, leaving "llo" after the note.
std::string truncate_to_last_chars(std::string_view text, std::size_t max) {
  // Every byte that is not a UTF-8 continuation byte starts a character.
  const auto starts_char = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  const auto chars = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), starts_char));
  if (chars <= max) return std::string(text);
  // The test reads skip before lowering it, so the loop stops at the first character once enough
  // have been passed. With max 0 it runs to the end and nothing but the note remains.
  std::size_t skip = chars - max, start = 0;
  for (; start < text.size(); ++start)
    if (starts_char(text[start]) && skip-- == 0) break;
  return "...[truncated, showing last " + std::to_string(max) + " characters]...\n" + std::string(text.substr(start));
}

// known_classes must be sorted, as load_server_context leaves it, because the import check uses a
// binary search. There is no failure result: a reply in an unexpected form still comes back, with
// its doubts in `warning`.
GeneratedPlugin check_generated_java(std::string_view answer, const std::vector<std::string>& known_classes) {
  // These defaults stand when the header is missing, has no line end or names an unfit file; the
  // code is then the whole reply, header line included.
  GeneratedPlugin out{std::string(kDefaultPluginFileName), std::string(answer), std::nullopt};
  if (answer.starts_with("FILENAME:")) {
    // 9 is the length of "FILENAME:"; the space after it is trimmed along with the name.
    const std::string_view rest = answer.substr(9);
    if (const auto nl = rest.find('\n'); nl != std::string_view::npos) {
      const std::string_view name = trim_unicode(rest.substr(0, nl));
      if (is_java_file_name(name)) {
        out.filename = std::string(name);
        // Leading white space goes, trailing white space stays.
        const std::string_view code = rest.substr(nl + 1);
        // Trimming yields a view into `code`, so the distance between the two data pointers is the
        // amount of leading white space. For "\n\nimport" it is 2. An all-blank text is handled
        // apart, without using the pointers.
        const std::string_view trimmed = trim_unicode(code);
        out.code = trimmed.empty() ? std::string() : std::string(code.substr(trimmed.data() - code.data()));
      }
    }
  }

  std::vector<std::string> problems;
  // A view into out.code, so that string must not be changed while the checks below run.
  const std::string_view code = out.code;
  // Empty when no server was scanned or no API classes turned up; checking against it would report
  // each API import as missing.
  if (!known_classes.empty()) {
    for (std::string_view raw : split_setting_lines(code)) {
      const std::string_view line = trim_unicode(raw);
      // A static import names a member after the class, so its full text would not match a class
      // name in the list.
      if (!line.starts_with("import ") || line.starts_with("import static ")) continue;
      // 7 is the length of "import ". From "import org.bukkit.event.Listener;" this leaves
      // "org.bukkit.event.Listener" once the semicolon is removed.
      std::string_view name = line.substr(7);
      while (!name.empty() && name.back() == ';') name.remove_suffix(1);
      name = trim_unicode(name);
      const bool api = std::any_of(std::begin(kApiPrefixes), std::end(kApiPrefixes),
                                   [&](std::string_view p) { return name.starts_with(p); });
      // Both conditions matter: "java.util.List" is not under an API prefix and passes, while an
      // "org.bukkit.event." name absent from the list is reported.
      if (api && !std::binary_search(known_classes.begin(), known_classes.end(), name))
        problems.push_back("imported class \"" + std::string(name) +
                           "\" was not found when scanning this server's actual installed jars - it may not exist; "
                           "verify it before using this code");
    }
  }
  if (auto p = count_problem("braces", '{', '}', code); !p.empty())
    problems.push_back(p + " - the code is likely truncated or malformed");
  if (auto p = count_problem("parentheses", '(', ')', code); !p.empty()) problems.push_back(p);
  // For "Greeter.java" the base is "Greeter", and the code is searched for "class Greeter". Java
  // needs a public class to match its file name.
  std::string_view base = out.filename;
  while (base.ends_with(".java")) base.remove_suffix(5);
  if (out.filename != kDefaultPluginFileName && code.find("class " + std::string(base)) == std::string_view::npos)
    problems.push_back("no \"class " + std::string(base) +
                       "\" declaration found matching the filename - this will fail to compile");

  // The findings are joined with "; " into a single warning. Without any, `warning` stays none,
  // and in both cases the code itself is left as it was.
  if (!problems.empty()) {
    std::string joined;
    for (const auto& p : problems) joined += (joined.empty() ? "" : "; ") + p;
    out.warning =
        "Automated sanity check found possible problems: " + joined + ". Review the code carefully before using it.";
  }
  return out;
}

}  // namespace kw
