#pragma once
// The names in a server folder that are not for others to write. A server folder is shared (the
// game, its plugins, a modpack, a container, a remote admin and the assistant all put files there),
// but two kinds of name are kept out of their reach: the program's own files and folders, and the
// files that decide what runs when the server starts. The relay, the assistant's file writes and
// the modpack installer all judge names by these two rules.
//
// A name is one component of a path, compared without regard to ASCII case (a file system that
// folds case would reach the same file through either spelling).
#include <optional>
#include <string>
#include <string_view>

namespace kw {

// The program's own records in a server folder, named here so that every floor of the core can
// name them (the container's read-only binds among them).
inline constexpr std::string_view kServerConfigFileName = "kettleway-server-config.json";
inline constexpr std::string_view kPidFileName = "kettleway-server.pid";
inline constexpr std::string_view kPlayerHistoryFileName = "kettleway-player-history.jsonl";
inline constexpr std::string_view kMetricsFileName = "kettleway-metrics.jsonl";
inline constexpr std::string_view kContextCacheFileName = "kettleway-memory.json";
inline constexpr std::string_view kHistoryFolderName = ".kettleway-history";

// One of the program's own names: its configuration, pid, metrics and memory files
// ("kettleway-*"), its history, backup and restore working folders (".kettleway*"), and the JVM
// arguments it writes ("user_jvm_args.txt").
bool is_program_name(std::string_view name);

// A name that decides what runs when the server starts: a jar, the libraries folder, the argument
// files of the launchers ("*args.txt") and start scripts (".sh", ".bat", ".cmd", ".ps1",
// ".command").
bool is_launch_name(std::string_view name);

// Why a file that others may write (the relay, the assistant) must be left alone, judged by the
// names along its "/"-separated path `relative`: "That file belongs to Kettleway and can't be
// {done}." or "That file decides what the server runs and can't be {done}."; none when neither rule
// holds. The names are those of what is reached only when no link is followed on the way.
std::optional<std::string> kept_file_problem(std::string_view relative, std::string_view done);

}  // namespace kw
