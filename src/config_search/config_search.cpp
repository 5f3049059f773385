/*
 * Turns the YAML, TOML and .conf files below a server's plugins and config folders into one flat
 * list of entries. build_config_index moves the work to the blocking pool, where
 * build_config_index_now opens the two folders, index_config_files walks each one and reads its
 * files, and index_config_text picks a scanner by extension. They all append to the same vector,
 * so entries keep the order of the walk. The scanners go line by line and keep only the context
 * needed for a dotted key.
 */
#include "config_search/config_search.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "lib/app.h"
#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "lib/utf8.h"

namespace kw {

namespace {

// Double quotes go first, then single ones, and the two ends need not match: "'a'" in double
// quotes gives a, while '"a"' in single quotes keeps its inner double quotes.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
  return s;
}

std::string dotted(const std::string& prefix, const std::string& key) {
  return prefix.empty() ? key : prefix + "." + key;
}

// `blocks` is the stack of parent keys still open, each with its indent. For "a:" followed by "
// b: 1", the second line finds a (indent 0) open and is stored as a.b; a later "c: 2" at indent 0
// closes a first and is stored as c.
void index_yaml(std::string_view file, std::string_view text, std::vector<ConfigIndexEntry>& out) {
  std::vector<std::pair<size_t, std::string>> blocks;
  uint32_t number = 0;
  for (std::string_view line : split_setting_lines(text)) {
    ++number;
    const std::string_view t = trim_unicode(line);
    if (t.empty() || t.front() == '#') continue;
    // The trimmed view points into `line`, so the distance between the two starts is the indent in
    // bytes; a tab counts as one.
    const size_t indent = size_t(t.data() - line.data());
    while (!blocks.empty() && blocks.back().first >= indent) blocks.pop_back();
    auto kv = split_config_line(t);
    // A line without a key, such as the list item "- x", adds no entry, yet it has already closed
    // the blocks at its own indent or deeper.
    if (!kv) continue;
    // A key with nothing after it is taken as the parent of the deeper lines that follow and gets
    // no entry of its own.
    if (kv->second.empty()) {
      blocks.emplace_back(indent, kv->first);
      continue;
    }
    std::string path;
    for (const auto& b : blocks) path = dotted(path, b.second);
    out.push_back({std::string(file), dotted(path, kv->first), kv->second, number});
  }
}

// A section header applies until the next one, and keys before the first header get no prefix.
// "[a]" followed by "k = 'v'" is stored as a.k with the value v.
void index_toml(std::string_view file, std::string_view text, std::vector<ConfigIndexEntry>& out) {
  std::string section;
  uint32_t number = 0;
  for (std::string_view line : split_setting_lines(text)) {
    ++number;
    const std::string_view t = trim_unicode(line);
    if (t.empty() || t.front() == '#') continue;
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      // One pair of brackets is removed, so "[[a]]" leaves the section "[a]".
      section = std::string(strip_quotes(trim_unicode(t.substr(1, t.size() - 2))));
      continue;
    }
    auto kv = split_config_line(t);
    if (!kv) continue;
    // Unlike in the YAML scanner, quotes are stripped from the value too, and an empty value still
    // makes an entry.
    out.push_back({std::string(file), dotted(section, kv->first), std::string(strip_quotes(kv->second)), number});
  }
}

void index_conf(std::string_view file, std::string_view text, std::vector<ConfigIndexEntry>& out) {
  uint32_t number = 0;
  for (std::string_view line : split_setting_lines(text)) {
    ++number;
    const std::string_view t = trim_unicode(line);
    if (t.empty() || t.front() == '#') continue;
    // Lines are not split here: the whole trimmed line is the value, under a fixed text in place
    // of a key.
    out.push_back({std::string(file), "(plain text match)", std::string(t), number});
  }
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_config_line(std::string_view line) {
  if (size_t eq = line.find('='); eq != std::string_view::npos) {
    std::string_view key = strip_quotes(trim_unicode(line.substr(0, eq)));
    // An empty key does not end the search: a line that starts with "=" may still be split at a
    // colon below.
    if (!key.empty()) return std::make_pair(std::string(key), std::string(trim_unicode(line.substr(eq + 1))));
  }
  if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view before = line.substr(0, colon);
    // Keeps prose such as "see here: x" from becoming a key. The test runs before trimming, so
    // "key : v" is refused as well.
    if (before.find(' ') != std::string_view::npos) return std::nullopt;
    std::string_view key = strip_quotes(trim_unicode(before));
    if (key.empty()) return std::nullopt;
    return std::make_pair(std::string(key), std::string(trim_unicode(line.substr(colon + 1))));
  }
  return std::nullopt;
}

void index_config_text(std::string_view extension, std::string_view file_name, std::string_view text,
                       std::vector<ConfigIndexEntry>& out) {
  if (extension == "yaml" || extension == "yml") index_yaml(file_name, text, out);
  else if (extension == "toml") index_toml(file_name, text, out);
  else if (extension == "conf") index_conf(file_name, text, out);
}

Status index_config_files(int folder, std::vector<ConfigIndexEntry>& out) {
  return walk_beneath(folder, WalkErrors::Stop, [&](const BeneathEntry& e) {
    const std::string_view name = e.name;
    const size_t dot = name.rfind('.');
    // A name without a dot, or whose only dot comes first (".conf"), has no extension. Returning
    // ok() passes over the entry and lets the walk go on.
    if (dot == std::string_view::npos || dot == 0) return ok();
    const std::string ext(name.substr(dot + 1));
    if (ext != "yaml" && ext != "yml" && ext != "toml" && ext != "conf") return ok();
    // Read from what is opened here, never through a link; a pipe is not waited on.
    UniqueFd in(::openat(e.dir, e.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // The type is checked on the opened descriptor, so it is that of the very file read below,
    // even if the name is replaced meanwhile.
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ok();
    // O_NONBLOCK was needed for the open alone; it is cleared again before the regular file is
    // read.
    const int flags = ::fcntl(in.get(), F_GETFL);
    if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
    ReadOutcome r = read_whole_fd(in.get());
    // A file that can't be read or isn't valid UTF-8 is left out whole, without failing the index.
    if (!r.text || !is_valid_utf8(*r.text)) return ok();
    index_config_text(ext, decode_utf8_lenient(name), *r.text, out);
    return ok();
  });
}

Result<std::vector<ConfigIndexEntry>> build_config_index_now(const std::string& folder) {
  std::vector<ConfigIndexEntry> out;
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  for (const char* sub : {"plugins", "config"}) {
    // Missing, not a folder, or a link (not followed): nothing to index there.
    UniqueFd dir = root->open_folder_at(sub);
    if (!dir) continue;
    // An error in either folder fails the whole call, and the entries gathered so far are dropped.
    if (Status s = index_config_files(dir.get(), out); !s) return std::move(s).take_error();
  }
  return out;
}

Task<Result<std::vector<ConfigIndexEntry>>> build_config_index(App& app, std::string folder) {
  co_return co_await app.runtime().run_blocking([folder] { return build_config_index_now(folder); });
}

}  // namespace kw
