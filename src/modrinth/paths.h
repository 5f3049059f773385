#pragma once
// Joining names that come from outside (Modrinth file names, modpack paths, file names the page
// sends) under a server's folders, so that nothing lands or is read outside them.
#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/result.h"

namespace kw {

// A relative path joined under `folder`, slash and backslash both separating its components
// ("." and empty components are dropped). Refused with "Refusing unsafe file path: {}" (the path
// as given) when it is absolute or rooted (starts with a separator), starts with a drive name
// ("C:"), holds a NUL or has a ".." component anywhere, and with "Refusing unsafe file name: {}"
// (the new-name rule's text) when it fails the rule names the user types must pass (control
// characters, bidirectional text controls, invisible format characters).
Result<std::filesystem::path> safe_join(const std::filesystem::path& folder, std::string_view relative);

// The name a downloaded file takes in a content folder (plugins, mods, resource packs, data packs):
// join_bare_name's rule and the new-name rule, refused as safe_join says, and none of the
// program's own names nor a name that decides what the server runs (lib/program_files.h) but a
// jar's, which is what plugins and mods are: refused as an unsafe file path.
std::optional<Error> content_file_name_problem(std::string_view name);

// The new-name rule's refusal of a name from outside: "Refusing unsafe file name: {}", or none.
std::optional<Error> outside_name_problem(std::string_view name);

// A bare file name joined under `folder`: one component, refused with the same text when it is
// empty, ".", "..", holds a slash, a backslash or a NUL, or is a drive name.
Result<std::filesystem::path> join_bare_name(const std::filesystem::path& folder, std::string_view name);

// Whether a path relative to a server folder names one of the program's own files or folders there
// (lib/program_files.h: "kettleway-*", ".kettleway*", "user_jvm_args.txt"), judged by its first
// component, slash and backslash both separating.
bool is_program_file(std::string_view relative);

}  // namespace kw
