#include "server_process/launch_plan.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "lib/files.h"
#include "lib/utf8.h"
#include "settings/server_config.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// `path` without the leading components of `folder`; the whole path when it does not begin so.
fs::path relative_to_folder(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // the empty last component of a folder written with a trailing "/"
    if (p == path.end() || *p != *f) return path;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

// The argument file the Java launcher of this system reads: a unix_args.txt as found, or one made
// beside a win_args.txt by turning its ";" separators into ":".
Result<fs::path> native_args_file(const fs::path& found) {
  if (found.filename() == "unix_args.txt") return found;
  ReadOutcome r = read_whole_file(found);
  if (!r.text) return err("Could not read " + found.string() + ": " + r.error_text());
  if (!is_valid_utf8(*r.text)) return err("Could not read " + found.string() + ": stream did not contain valid UTF-8");
  std::string text = std::move(*r.text);
  std::replace(text.begin(), text.end(), ';', ':');
  const fs::path target = found.parent_path() / "unix_args.txt";
  if (Status s = write_file_atomically(target, text); !s)
    return err("Could not write " + target.string() + ": " + s.error());
  return target;
}

}  // namespace

std::vector<std::string> jvm_preset_flags(const ServerConfig& config) {
  if (config.jvm_flag_preset != "vorel") return {};
  return {JVM_PRESET_FLAGS.begin(), JVM_PRESET_FLAGS.end()};
}

Result<LaunchPlan> build_launch_plan(const std::string& folder, std::uint64_t ram_mb,
                                     const std::vector<std::string>& flags, const std::string& program) {
  const std::string xmx = "-Xmx" + std::to_string(ram_mb) + "M";
  const std::string xms = "-Xms" + std::to_string(ram_mb) + "M";
  std::optional<fs::path> found = find_forge_args_file(folder);
  if (!found) found = find_neoforge_args_file(folder);

  LaunchPlan plan;
  plan.program = program;
  if (found) {
    Result<fs::path> args_file = native_args_file(*found);
    if (!args_file) return std::move(args_file).take_error();
    const std::string rel = decode_utf8_lenient(relative_to_folder(*args_file, folder).string());
    std::string jvm_args = xmx + "\n" + xms + "\n";
    for (const auto& f : flags) jvm_args += f + "\n";
    plan.files.emplace_back(fs::path(folder) / "user_jvm_args.txt", std::move(jvm_args));
    plan.args = {"@user_jvm_args.txt", "@" + rel, "nogui"};
    return plan;
  }

  Result<std::string> jar = find_server_jar(folder);
  if (!jar) {
    if (is_dir(fs::path(folder) / "libraries/net/minecraftforge") ||
        is_dir(fs::path(folder) / "libraries/net/neoforged"))
      return err(
          "This looks like a Forge/NeoForge server, but Kettleway couldn't find its win_args.txt launch file "
          "under " +
          folder +
          "/libraries. The installer may not have finished, or its output layout has "
          "changed - try reinstalling from the Setup Wizard, or launch run.bat once by hand.");
    return std::move(jar).take_error();
  }
  plan.args = {xmx, xms};
  plan.args.insert(plan.args.end(), flags.begin(), flags.end());
  plan.args.push_back("-jar");
  plan.args.push_back((fs::path(folder) / *jar).string());
  plan.args.push_back("nogui");
  return plan;
}

}  // namespace kw
