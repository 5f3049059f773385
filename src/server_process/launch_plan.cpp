#include "server_process/launch_plan.h"

#include <algorithm>
#include <cerrno>

#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/utf8.h"
#include "settings/server_config.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUserJvmArgs = "user_jvm_args.txt";

// The refusal of a launch file reached through a link: the server's folder is shared, and a link
// there would have the start read, or write, a file outside it.
Error link_refusal(const ServerRoot& root, const std::string& relative) {
  return err("Refusing to start: " + (root.path() / relative).string() +
             " is a link. Kettleway reads and writes a Forge/NeoForge server's launch files only inside its "
             "folder, never through a link - put the real file or folder there in place of the link.");
}

// The argument file the Java launcher of this system reads, relative to the server folder: a
// unix_args.txt as found, or one made beside a win_args.txt by turning its ";" separators into ":".
Result<std::string> native_args_file(const ServerRoot& root, const std::string& found) {
  const size_t slash = found.rfind('/');
  const std::string name = slash == std::string::npos ? found : found.substr(slash + 1);
  if (name == "unix_args.txt") return found;
  const fs::path shown = root.path() / found;
  ReadOutcome r = root.read(found);
  if (!r.text) {
    if (r.error == ELOOP || r.error == EXDEV) return link_refusal(root, found);
    return err("Could not read " + shown.string() + ": " + r.error_text());
  }
  if (!is_valid_utf8(*r.text)) return err("Could not read " + shown.string() + ": stream did not contain valid UTF-8");
  std::string text = std::move(*r.text);
  std::replace(text.begin(), text.end(), ';', ':');
  const std::string target = found.substr(0, slash == std::string::npos ? 0 : slash + 1) + "unix_args.txt";
  if (Status s = root.write(target, text); !s)
    return err("Could not write " + (root.path() / target).string() + ": " + s.error());
  return target;
}

// The lines of a text file as they stand ("\r" kept), a final line feed starting no further line.
std::vector<std::string_view> raw_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// A line as the Java launcher reads it, for telling the program's lines: without the blanks
// around it and a Windows line end.
std::string_view line_key(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

bool is_memory_line(std::string_view line) {
  const std::string_view key = line_key(line);
  return key.starts_with("-Xmx") || key.starts_with("-Xms");
}

}  // namespace

std::string user_jvm_args_text(std::string_view existing, std::uint64_t ram_mb, const std::vector<std::string>& flags) {
  const std::vector<std::string_view> lines = raw_lines(existing);
  // The program's block, where it writes it: the memory lines at the top, then, when they follow at
  // once and whole, the flags of one of the presets.
  size_t kept_from = 0;
  while (kept_from < lines.size() && is_memory_line(lines[kept_from])) ++kept_from;
  if (kept_from > 0) {
    for (const auto& preset : ALL_JVM_PRESET_FLAGS) {
      if (preset.empty() || lines.size() - kept_from < preset.size()) continue;
      bool whole = true;
      for (size_t k = 0; k < preset.size() && whole; ++k) whole = line_key(lines[kept_from + k]) == preset[k];
      if (whole) {
        kept_from += preset.size();
        break;
      }
    }
  }
  std::string text = "-Xmx" + std::to_string(ram_mb) + "M\n-Xms" + std::to_string(ram_mb) + "M\n";
  for (const auto& f : flags) text += f + "\n";
  // Everything else is the user's, in its order; memory is the program's wherever it stands.
  for (size_t i = kept_from; i < lines.size(); ++i) {
    if (is_memory_line(lines[i])) continue;
    text.append(lines[i]);
    text += '\n';
  }
  return text;
}

std::vector<std::string> jvm_preset_flags(const ServerConfig& config) {
  if (config.jvm_flag_preset != "vorel") return {};
  return {JVM_PRESET_FLAGS.begin(), JVM_PRESET_FLAGS.end()};
}

Result<LaunchPlan> build_launch_plan(const std::string& folder, std::uint64_t ram_mb,
                                     const std::vector<std::string>& flags, const std::string& program) {
  Result<ServerRoot> root = ServerRoot::open(folder);
  if (!root) return err("Could not read server folder: " + root.error());
  return build_launch_plan(*root, ram_mb, flags, program);
}

Result<LaunchPlan> build_launch_plan(const ServerRoot& root, std::uint64_t ram_mb,
                                     const std::vector<std::string>& flags, const std::string& program) {
  const std::string folder = root.path().string();
  std::optional<ArgsFileFind> found = find_forge_args_file(root);
  if (!found) found = find_neoforge_args_file(root);

  LaunchPlan plan;
  plan.program = program;
  if (found) {
    // The user's own lines in user_jvm_args.txt stay; read before anything is written, so that a
    // plan that fails here has written nothing.
    ReadOutcome jvm = root.read(kUserJvmArgs);
    if (!jvm.text && (jvm.error == ELOOP || jvm.error == EXDEV)) return link_refusal(root, kUserJvmArgs);
    if (!jvm.text && jvm.error != ENOENT)
      return err("Could not read " + (root.path() / kUserJvmArgs).string() + ": " + jvm.error_text());
    Result<std::string> args_file = native_args_file(root, found->relative);
    if (!args_file) return std::move(args_file).take_error();
    plan.files.emplace_back(root.path() / kUserJvmArgs, user_jvm_args_text(jvm.text.value_or(""), ram_mb, flags));
    plan.args = {"@" + std::string(kUserJvmArgs), "@" + decode_utf8_lenient(*args_file), "nogui"};
    return plan;
  }

  Result<std::string> jar = find_server_jar(root);
  if (!jar) {
    // A link where the search would have gone on: it may well hide the argument file, and is never
    // followed to find it.
    if (std::optional<std::string> link = args_file_search_link(root)) return link_refusal(root, *link);
    if (root.is_folder("libraries/net/minecraftforge") || root.is_folder("libraries/net/neoforged"))
      return err(
          "This looks like a Forge/NeoForge server, but Kettleway couldn't find its win_args.txt launch file "
          "under " +
          folder +
          "/libraries. The installer may not have finished, or its output layout has "
          "changed - try reinstalling from the Setup Wizard, or launch run.bat once by hand.");
    return std::move(jar).take_error();
  }
  plan.args = {"-Xmx" + std::to_string(ram_mb) + "M", "-Xms" + std::to_string(ram_mb) + "M"};
  plan.args.insert(plan.args.end(), flags.begin(), flags.end());
  plan.args.push_back("-jar");
  plan.args.push_back((fs::path(folder) / *jar).string());
  plan.args.push_back("nogui");
  return plan;
}

}  // namespace kw
