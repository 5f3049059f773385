#include "config_history/config_history.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "lib/files.h"
#include "lib/safe_path.h"
#include "lib/utf8.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> revision_counter{0};

fs::path index_path(const std::string& folder) { return history_folder(folder) / kHistoryIndexName; }

// The index, or none when it exists but cannot be read as a list of revisions (its read error,
// or 0 for a text that is not one).
struct IndexRead {
  std::vector<ConfigRevision> revisions;
  bool unreadable = false;
  std::string why;
};

IndexRead read_index(const std::string& folder) {
  ReadOutcome r = read_whole_file(index_path(folder));
  if (!r.text) {
    if (r.error == ENOENT || r.error == ENOTDIR) return {};
    return {{}, true, r.error_text()};
  }
  if (!is_valid_utf8(*r.text)) return {{}, true, "not UTF-8"};
  auto parsed = json::from_text<std::vector<ConfigRevision>>(*r.text);
  if (!parsed) return {{}, true, parsed.error()};
  return {std::move(parsed).value(), false, {}};
}

// The index for a change: one that cannot be read is moved aside first, so that the new index
// written after the change never replaces it.
std::vector<ConfigRevision> load_for_change(const std::string& folder) {
  IndexRead r = read_index(folder);
  if (r.unreadable) move_unreadable_aside(index_path(folder), r.why);
  return std::move(r.revisions);
}

std::string snapshot_name(const std::string& file_path, const std::string& id) {
  std::string safe = file_path;
  std::replace(safe.begin(), safe.end(), '/', '_');
  std::replace(safe.begin(), safe.end(), '\\', '_');
  return safe + "." + id + ".snapshot";
}

// A snapshot named in the index, only as a plain name inside the history folder.
std::optional<fs::path> snapshot_path(const std::string& folder, const std::string& snapshot_file) {
  if (!is_plain_name(snapshot_file)) return std::nullopt;
  return history_folder(folder) / snapshot_file;
}

void delete_snapshot(const std::string& folder, const std::string& snapshot_file) {
  if (auto p = snapshot_path(folder, snapshot_file)) {
    std::error_code ec;
    fs::remove(*p, ec);
  }
}

// The ordering of ids: "{millis}-{counter}" by their numbers, else by text.
bool id_after(const std::string& a, const std::string& b) {
  auto split = [](const std::string& id) -> std::optional<std::pair<uint64_t, uint64_t>> {
    size_t dash = id.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == id.size()) return std::nullopt;
    uint64_t ms = 0, n = 0;
    for (size_t i = 0; i < id.size(); ++i) {
      if (i == dash) continue;
      char c = id[i];
      if (c < '0' || c > '9' || (i < dash ? ms : n) > UINT64_MAX / 10 - 9) return std::nullopt;
      (i < dash ? ms : n) = (i < dash ? ms : n) * 10 + uint64_t(c - '0');
    }
    return std::make_pair(ms, n);
  };
  auto pa = split(a), pb = split(b);
  if (pa && pb) return *pa > *pb;
  return a > b;
}

}  // namespace

fs::path history_folder(std::string_view folder) { return fs::path(folder) / kHistoryFolderName; }

std::vector<ConfigRevision> load_config_history(const std::string& folder) { return read_index(folder).revisions; }

Status save_config_history(const std::string& folder, const std::vector<ConfigRevision>& revisions) {
  std::error_code ec;
  fs::create_directories(history_folder(folder), ec);
  if (ec) return err(os_error_text(ec.value()));
  return write_file_atomically(index_path(folder), revisions.empty() ? "[]" : json::to_indented(revisions));
}

Result<ConfigRevision> find_config_revision(const std::string& folder, std::string_view id) {
  for (auto& r : load_config_history(folder))
    if (r.id == id) return r;
  return err("No revision with that id.");
}

Status record_config_revision(const std::string& folder, const std::string& file_path) {
  auto file = resolve_safe_path(folder, file_path);
  if (!file) return std::move(file).take_error();
  ReadOutcome text = read_whole_file(*file);
  if (!text.text || !is_valid_utf8(*text.text)) return ok();

  const uint64_t millis = unix_millis_now();
  const std::string id = std::to_string(millis) + "-" + std::to_string(revision_counter.fetch_add(1));
  ConfigRevision rev{id, file_path, millis / 1000, snapshot_name(file_path, id)};

  FolderLock lock = lock_server_folder(folder);
  std::error_code ec;
  fs::create_directories(history_folder(folder), ec);
  if (ec) return err(os_error_text(ec.value()));
  if (Status s = write_file_atomically(history_folder(folder) / rev.snapshot_file, *text.text); !s) return s;

  std::vector<ConfigRevision> list = load_for_change(folder);
  list.push_back(rev);

  std::vector<size_t> same;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].file_path == file_path) same.push_back(i);
  if (same.size() > kRevisionsPerFile) {
    std::stable_sort(same.begin(), same.end(),
                     [&](size_t a, size_t b) { return list[a].saved_unix < list[b].saved_unix; });
    std::vector<std::string> dropped;
    for (size_t i = 0; i < same.size() - kRevisionsPerFile; ++i) {
      delete_snapshot(folder, list[same[i]].snapshot_file);
      dropped.push_back(list[same[i]].id);
    }
    std::erase_if(list, [&](const ConfigRevision& r) {
      return std::find(dropped.begin(), dropped.end(), r.id) != dropped.end();
    });
  }
  return save_config_history(folder, list);
}

Result<std::string> read_revision_snapshot(const std::string& folder, const std::string& snapshot_file) {
  auto path = snapshot_path(folder, snapshot_file);
  if (!path) return err("Couldn't read that snapshot: " + os_error_text(ENOENT));
  ReadOutcome r = read_whole_file(*path);
  if (!r.text) return err("Couldn't read that snapshot: " + r.error_text());
  if (!is_valid_utf8(*r.text)) return err("Couldn't read that snapshot: stream did not contain valid UTF-8");
  return std::move(*r.text);
}

std::vector<ConfigRevision> list_config_revisions(const std::string& folder, const std::string& file_path) {
  std::vector<ConfigRevision> out;
  for (auto& r : load_config_history(folder))
    if (r.file_path == file_path) out.push_back(std::move(r));
  std::stable_sort(out.begin(), out.end(),
                   [](const ConfigRevision& a, const ConfigRevision& b) { return a.saved_unix > b.saved_unix; });
  return out;
}

Result<std::string> diff_config_revision(const std::string& folder, const std::string& revision_id) {
  auto rev = find_config_revision(folder, revision_id);
  if (!rev) return std::move(rev).take_error();
  auto snapshot = read_revision_snapshot(folder, rev->snapshot_file);
  if (!snapshot) return std::move(snapshot).take_error();
  std::string current;
  if (auto file = resolve_safe_path(folder, rev->file_path)) {
    ReadOutcome r = read_whole_file(*file);
    if (r.text && is_valid_utf8(*r.text)) current = std::move(*r.text);
  }
  return diff_texts(current, *snapshot);
}

Status revert_config_revision(const std::string& folder, const std::string& revision_id) {
  FolderLock lock = lock_server_folder(folder);
  auto rev = find_config_revision(folder, revision_id);
  if (!rev) return std::move(rev).take_error();
  auto snapshot = read_revision_snapshot(folder, rev->snapshot_file);
  if (!snapshot) return std::move(snapshot).take_error();
  // The file to write: only inside the server folder, whatever the index says.
  auto file = resolve_safe_path(folder, rev->file_path);
  if (!file) return std::move(file).take_error();

  std::vector<ConfigRevision> list = load_for_change(folder);
  const bool has_newer = std::any_of(list.begin(), list.end(), [&](const ConfigRevision& r) {
    return r.file_path == rev->file_path && r.id != rev->id && id_after(r.id, rev->id);
  });
  if (has_newer) {
    if (Status s = record_config_revision(folder, rev->file_path); !s) return s;
  }

  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  if (ec) return err(os_error_text(ec.value()));
  if (Status s = write_file_atomically(*file, *snapshot); !s) return s;

  if (!has_newer) {
    // Going back to the newest revision uses it up, now that the file holds its text. Should the
    // index not be saved, the revision stays listed and can be used again.
    std::erase_if(list, [&](const ConfigRevision& r) { return r.id == rev->id; });
    if (save_config_history(folder, list)) delete_snapshot(folder, rev->snapshot_file);
  }
  return ok();
}

}  // namespace kw
