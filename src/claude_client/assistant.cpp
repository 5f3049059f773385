/*
 * Carries the assistant's commands from request to saved file. Plugin and config requests build a
 * system prompt from the server folder on the blocking pool, then send it with the user's text; a
 * plugin reply is also checked against the classes found in that same pass. Saving is a separate
 * call: the name must pass the naming, path and kept-file rules before the folder is opened. A
 * server.properties text is then merged with the current one under the folder lock, while other
 * files go straight to an atomic write.
 */
#include "claude_client/assistant.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "claude_client/context.h"
#include "claude_client/prompts.h"
#include "claude_client/provider.h"
#include "config_history/config_history.h"
#include "lib/app.h"
#include "lib/failure_words.h"
#include "lib/files.h"
#include "lib/program_files.h"
#include "lib/safe_path.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "server_files/properties.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// ASCII ranges are spelled out so the locale has no say. "rcon.port" passes; "max players" fails
// on its space, and so does an empty key.
bool is_property_key(std::string_view key) {
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

// Where char is signed, the bytes of non-ASCII UTF-8 text are negative; without the c >= 0 test
// they would count as control characters. A tab is allowed.
bool has_control_character(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7f; });
}

}  // namespace

Task<Result<GeneratedPlugin>> generate_plugin(App& app, std::string description,
                                              std::optional<std::string> server_folder) {
  // Opening the server's jars is file work: on the blocking pool.
  auto [system, context] = co_await app.runtime().run_blocking([&server_folder] {
    // Stays none without a folder or a server jar, and then no class text is added. A context with
    // an empty class list is a different case and adds a warning to the prompt.
    std::optional<ServerContext> ctx;
    if (server_folder) ctx = load_server_context(*server_folder);
    std::string prompt = append_server_context(std::string(kPluginSystemPrompt), server_folder);
    prompt = append_verified_classes(std::move(prompt), ctx ? std::optional(ctx->classes) : std::nullopt);
    return std::pair(std::move(prompt), std::move(ctx));
  });
  auto answer = co_await send_ai_request(app, std::move(system), std::move(description));
  if (!answer) co_return err(answer.error());
  // The full list is used here, not the shortened one from the prompt. An empty list switches the
  // import check off.
  co_return check_generated_java(*answer, context ? context->all_classes : std::vector<std::string>{});
}

Task<Result<std::string>> generate_config(App& app, std::string description, std::optional<std::string> server_folder) {
  std::string system = co_await app.runtime().run_blocking(
      [&server_folder] { return append_server_context(std::string(kConfigSystemPrompt), server_folder); });
  co_return co_await send_ai_request(app, std::move(system), std::move(description));
}

Task<Result<std::string>> analyze_log(App& app, std::string excerpt) {
  co_return co_await send_ai_request(app, std::string(kLogSystemPrompt),
                                     truncate_to_last_chars(excerpt, kLogExcerptChars));
}

// The cache has to go first, or load_server_context would accept it again while the jars are
// unchanged. The removal's error is dropped, so a missing cache file is no failure.
Result<std::uint64_t> rescan_server_context(std::string folder) {
  std::error_code ec;
  fs::remove(fs::path(folder) / kContextCacheFileName, ec);
  auto ctx = load_server_context(folder);
  if (!ctx) return err("Could not find a server jar in this folder.");
  return static_cast<std::uint64_t>(ctx->classes.size());
}

// "enable-rcon" lacks the "rcon." prefix and needs its own test. The comparison is case-sensitive.
bool is_managed_property(std::string_view key) {
  return key.starts_with("rcon.") || key == "enable-rcon" || key == "server-port";
}

// With "motd=Hi" and "server-port=1" generated over a current "server-port=25565", only the motd
// line reaches `kept`; the port entry comes from `current` and is set into the result at the end.
Result<std::string> merge_generated_properties(std::string_view generated, std::string_view current) {
  std::string kept;
  std::set<std::string, std::less<>> keys;
  // line_no also counts fences, blanks and comments, so the number in an error matches the
  // generated text.
  std::size_t line_no = 0, properties = 0;
  for (std::string_view raw : split_setting_lines(generated)) {
    ++line_no;
    const std::string_view line = trim_unicode(raw);
    if (line.starts_with("```")) continue;  // the fences of a markdown code block
    if (line.empty() || line.front() == '#' || line.front() == '!') {
      kept += std::string(line) + "\n";
      continue;
    }
    const auto bad = [&](std::string why) -> Error {
      return err("The generated file isn't a valid server.properties, nothing was written: line " +
                 std::to_string(line_no) + " (" + std::string(line.substr(0, 80)) + ") " + why);
    };
    // The first "=" splits the line, so a value may itself contain "=".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return bad("is not a key=value setting.");
    const std::string_view key = trim_unicode(line.substr(0, eq));
    if (!is_property_key(key)) return bad("has no plain setting name before the \"=\".");
    if (has_control_character(line)) return bad("holds a control character.");
    // Runs before managed keys are skipped, so a repeated managed key is refused as well.
    if (!keys.emplace(key).second) return bad("sets " + std::string(key) + " a second time.");
    // Managed keys count too: a text that sets nothing but "server-port" is accepted, though its
    // value is dropped.
    ++properties;
    if (is_managed_property(key)) continue;
    kept += std::string(line) + "\n";
  }
  if (properties == 0) return err("The generated file holds no settings, nothing was written.");
  std::vector<PropertyEntry> managed;
  for (auto& e : parse_properties(current))
    if (is_managed_property(e.key)) managed.push_back(std::move(e));
  return set_properties_in_text(kept, managed);
}

// Checks of the name alone come first and touch no file. Later steps work through the opened root,
// and `*path` rather than the raw filename decides which branch is taken.
Status write_generated_file(std::string folder, std::string filename, std::string contents) {
  // The name came from the assistant: it passes the rule of names the user types.
  if (auto problem = new_name_problem(filename)) return err("Refusing unsafe file name: " + *problem);
  auto path = root_relative(filename);
  if (!path) return unsafe_path_error(filename);
  // A model's reply can be steered by what it was shown (a log, a plugin's text): the program's own
  // files and folders and the files that decide what the server runs are never its to write.
  if (auto why = kept_file_problem(*path, "written by the assistant")) return err(std::move(*why));

  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  if (*path == kServerPropertiesFileName) {
    // Held until this branch returns, so the read, the merge and the write form one step for
    // whoever takes the same lock.
    auto lock = lock_server_folder(folder);
    if (!lock) return std::move(lock).take_error();
    const ReadOutcome now = root->read(kServerPropertiesFileName);
    // A missing file is merged as empty text. Another read error must stop here, since the managed
    // lines could not be carried over from a text that was not read.
    if (!now.text && now.error != ENOENT) return root_error(now.error, filename);
    auto merged = merge_generated_properties(contents, now.text.value_or(""));
    if (!merged) return err(merged.error());
    // The file's text of before is kept as a revision, recorded before the file is written.
    Status written = change_with_revision(*root, std::string(kServerPropertiesFileName),
                                          [&] { return root->write(kServerPropertiesFileName, *merged); });
    if (!written)
      return err(
          naming_what_failed("Couldn't save " + server_display_name(folder) + "'s server.properties", written.error()));
    return written;
  }
  // Written in the folder reached without following a link, as a new file renamed over the name.
  ParentAndName at;
  if (int e = root->open_parent(*path, at)) return root_error(e, filename);
  struct stat st {};
  // Refuses a name that is already a folder. The flag makes a link count as itself, not as its
  // target; a failed lookup, as for a new file, goes on to the write.
  if (::fstatat(at.parent.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return err(os_error_text(EISDIR));
  return write_file_atomically_at(at.parent.get(), at.name, contents);
}

}  // namespace kw
