#pragma once
// What to run for a Minecraft Java server: the launch plan (program, arguments, files to write
// first) and the JVM flag presets. The server jar and the Forge/NeoForge argument files of a folder
// are found by server detection (settings/detection.h).
//
// All of these are plain synchronous file-system operations; errors are human-readable texts that
// the caller passes on unchanged.
//
// How starting uses it:
//
//   std::vector<std::string> flags = jvm_preset_flags(config);
//   Result<ServerRoot> root = ServerRoot::open(folder);
//   Result<LaunchPlan> plan = build_launch_plan(*root, ram_mb, flags, java_program);
//   if (!plan) return plan.error();                    // the text as it stands
//   for (auto& [path, text] : plan->files) root->write(its name in the folder, text), whole
//       ("Failed to write {}: {}" on failure);
//   spawn plan->program with plan->args, working directory `folder`.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "lib/server_root.h"
#include "settings/detection.h"  // the server jar and argument files the plan starts

namespace kw {

struct LaunchPlan {
  // A full path to a Java executable, or the bare name "java" (looked up on PATH), as given by the
  // caller; for Rust, the dedicated server program.
  std::string program;
  // One element per argument; nothing is split or quoted further.
  std::vector<std::string> args;
  // Files to write, whole and in this order, before the program starts; each replaces any file of
  // that name. Empty in the plain form; the folder's user_jvm_args.txt in the argument-file form.
  std::vector<std::pair<std::filesystem::path, std::string>> files;
  // For Rust, the program as opened and checked below the folder's handle: the start runs this
  // file, never what the path names by then. None for Java.
  std::shared_ptr<const UniqueFd> program_file;
};

// The flags of the "vorel" preset, in order.
inline constexpr std::array<const char*, 17> JVM_PRESET_FLAGS = {
    "-XX:+UseG1GC",
    "-XX:+ParallelRefProcEnabled",
    "-XX:MaxGCPauseMillis=200",
    "-XX:+UnlockExperimentalVMOptions",
    "-XX:+DisableExplicitGC",
    "-XX:+AlwaysPreTouch",
    "-XX:G1NewSizePercent=30",
    "-XX:G1MaxNewSizePercent=40",
    "-XX:G1HeapRegionSize=8M",
    "-XX:G1ReservePercent=20",
    "-XX:G1HeapWastePercent=5",
    "-XX:G1MixedGCCountTarget=4",
    "-XX:InitiatingHeapOccupancyPercent=15",
    "-XX:G1MixedGCLiveThresholdPercent=90",
    "-XX:G1RSetUpdatingPauseTimePercent=5",
    "-XX:SurvivorRatio=32",
    "-XX:MaxTenuringThreshold=1",
};

// The flags of every preset that has any, so that the flags an earlier preset wrote into a
// user_jvm_args.txt are known as the program's when the preset changes.
inline const std::array<std::vector<std::string>, 1> ALL_JVM_PRESET_FLAGS = {
    std::vector<std::string>(JVM_PRESET_FLAGS.begin(), JVM_PRESET_FLAGS.end()),
};

// The extra JVM flags of the server's `jvm_flag_preset`: the 17 flags above for exactly "vorel",
// none for anything else.
std::vector<std::string> jvm_preset_flags(const ServerConfig& config);

// The launch plan of a Minecraft server. `flags` is the output of jvm_preset_flags; `program` the
// Java executable to run ("java" or a managed runtime's bin/java).
//   Forge/NeoForge argument file found: args {"@user_jvm_args.txt", "@<relative path of
//     unix_args.txt>", "nogui"}, files {folder/user_jvm_args.txt: user_jvm_args_text of the file
//     as it stands}. A version folder that holds only win_args.txt gets a unix_args.txt made from
//     it (";" becomes ":") first. Every argument file is read and written below the folder's
//     handle, and a link is never followed to one: with no argument file and no jar found, a link
//     met by the search (at an argument file's name, a folder of the search, or on the way to it)
//     refuses the start, naming the link, as does a link at user_jvm_args.txt. A server jar with no
//     argument file launches as a jar, whatever links its libraries folder holds.
//   Otherwise: args {"-Xmx{ram}M", "-Xms{ram}M", flags…, "-jar", folder/jar, "nogui"}, no files.
// Errors: those of find_server_jar; the Forge/NeoForge message when no jar and no argument file is
// found but libraries/net/minecraftforge or libraries/net/neoforged exists; "Refusing to start: {}
// is a link. …"; "Could not read {}: {}" and "Could not write {}: {}" for the argument files.
Result<LaunchPlan> build_launch_plan(const ServerRoot& root, std::uint64_t ram_mb,
                                     const std::vector<std::string>& flags, const std::string& program);
// The same for a folder path, opened as its handle first ("Could not read server folder: {}").
Result<LaunchPlan> build_launch_plan(const std::string& folder, std::uint64_t ram_mb,
                                     const std::vector<std::string>& flags, const std::string& program);

// What a start writes to user_jvm_args.txt, given what it holds now (empty: no file): the memory
// lines "-Xmx{ram}M" and "-Xms{ram}M", one line per flag, then the user's own lines in their order.
// The program's lines are the memory lines (anywhere in the file) and, right after the memory lines
// at its top, the whole flag list of a preset, as a start writes them; every other line (comments,
// blank lines, the user's flags) is kept, so a second start writes the same text, and a changed
// preset's flags replace the old one's. Each line ends with a line feed.
std::string user_jvm_args_text(std::string_view existing, std::uint64_t ram_mb, const std::vector<std::string>& flags);

}  // namespace kw
