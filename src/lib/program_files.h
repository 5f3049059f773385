#pragma once
// The names in a server folder that are not for others to write. A server folder is shared (the
// game, its plugins, a modpack, a container, a remote admin and the assistant all put files there),
// but two kinds of name are kept out of their reach: the program's own files and folders, and the
// files that decide what runs when the server starts. The relay, the assistant's file writes and
// the modpack installer all judge names by these two rules.
//
// A name is one component of a path, compared without regard to ASCII case (a file system that
// folds case would reach the same file through either spelling).
#include <string_view>

namespace kw {

// One of the program's own names: its configuration, pid, metrics and memory files
// ("kettleway-*"), its history, backup and restore working folders (".kettleway*"), and the JVM
// arguments it writes ("user_jvm_args.txt").
bool is_program_name(std::string_view name);

// A name that decides what runs when the server starts: a jar, the libraries folder, the argument
// files of the launchers ("*args.txt") and start scripts (".sh", ".bat", ".cmd", ".ps1",
// ".command").
bool is_launch_name(std::string_view name);

}  // namespace kw
