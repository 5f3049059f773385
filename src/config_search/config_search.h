#pragma once
// The configuration search index: every key and value of the YAML, TOML and .conf files under a
// server's plugins and config folders, with the file and line each came from. Built fresh on every
// call and kept nowhere.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/replies.h"

namespace kw {

class App;

// One trimmed line split into key and value: at the first "=" (a non-empty key, quotes stripped
// from it), else at the first ":" when no space comes before it; none otherwise.
std::optional<std::pair<std::string, std::string>> split_config_line(std::string_view line);

// The entries of one file's text, by the file's extension ("yml"/"yaml", "toml", "conf"); none for
// any other.
void index_config_text(std::string_view extension, std::string_view file_name, std::string_view text,
                       std::vector<ConfigIndexEntry>& out);

// Adds the entries of every recognised file below the folder opened as `folder`, reached and read
// without following a link (links are passed over). Errors: the system's text of a folder that
// can't be listed.
Status index_config_files(int folder, std::vector<ConfigIndexEntry>& out);

// Command "build_config_index": plugins, then config, each reached through the server folder's
// handle (lib/server_root.h); one that is missing or a link is passed over.
Result<std::vector<ConfigIndexEntry>> build_config_index_now(const std::string& folder);
Task<Result<std::vector<ConfigIndexEntry>>> build_config_index(App& app, std::string folder);

}  // namespace kw
