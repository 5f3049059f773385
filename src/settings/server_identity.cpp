#include "settings/server_identity.h"

#include <sys/stat.h>

#include <cstdio>

#include "lib/archive_marks.h"
#include "lib/files.h"
#include "lib/log.h"
#include "lib/text.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"
#include "settings/settings_store.h"

namespace kw {

namespace fs = std::filesystem;

uint64_t server_folder_hash(std::string_view folder) {
  std::string bytes(folder);
  bytes.push_back(static_cast<char>(0xFF));
  return siphash13(0, 0, bytes);
}

std::string make_server_id(std::string_view folder) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(server_folder_hash(folder)));
  return std::to_string(unix_millis_now()) + "-" + hex;
}

namespace {

constexpr const char* kServerIds = "server_ids";

std::optional<struct stat> folder_stat(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return st;
}

bool same_folder(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

json::Value kept_entry(const std::string& id, const struct stat& st) {
  return {{"id", id}, {"dev", uint64_t(st.st_dev)}, {"ino", uint64_t(st.st_ino)}};
}

// The identity an entry of `server_ids` keeps, when it was kept for the folder `st`.
std::optional<std::string> id_kept_for(const json::Value& entry, const struct stat& st) {
  if (!entry.is_object()) return std::nullopt;
  const auto id = entry.find("id"), dev = entry.find("dev"), ino = entry.find("ino");
  if (id == entry.end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
  if (dev == entry.end() || ino == entry.end() || !dev->is_number_unsigned() || !ino->is_number_unsigned())
    return std::nullopt;
  if (dev->get<uint64_t>() != uint64_t(st.st_dev) || ino->get<uint64_t>() != uint64_t(st.st_ino)) return std::nullopt;
  return id->get<std::string>();
}

// Whether the entry of `server_ids` under `key` is of the folder `st` by another of its names: the
// entry was kept for that folder and its name leads to it still. A name that no longer does (its
// folder gone) is never taken for this one, whose inode may be the gone folder's.
bool another_name_of(const std::string& key, const json::Value& entry, const struct stat& st) {
  const auto there = folder_stat(key);
  return there && same_folder(*there, st) && id_kept_for(entry, st);
}

// The identity the data folder keeps for `folder`, when it was kept for the folder that is there
// now (a folder made anew at the same path is another server): under the folder's key, or under
// another name that leads to the very folder (a bind mount of it, a path reached another way).
std::optional<std::string> kept_id(App& app, const std::string& folder, const struct stat& st) {
  const auto ids = settings_store(app).get(kServerIds);
  if (!ids || !ids->is_object()) return std::nullopt;
  const std::string key = server_folder_key(folder);
  if (const auto it = ids->find(key); it != ids->end())
    if (auto id = id_kept_for(*it, st)) return id;
  for (const auto& [other, entry] : ids->items())
    if (other != key && another_name_of(other, entry, st)) return id_kept_for(entry, st);
  return std::nullopt;
}

// Keeps `id` for `folder` in the data folder, under its key alone (an entry under another of its
// names goes); written only when it changes.
void keep_id(App& app, const std::string& folder, const std::string& id) {
  const auto st = folder_stat(folder);
  if (!st || id.empty()) return;
  const std::string key = server_folder_key(folder);
  const json::Value entry = kept_entry(id, *st);
  const auto is_other_name = [&](const json::Value& ids) {
    for (const auto& [other, kept] : ids.items())
      if (other != key && another_name_of(other, kept, *st)) return true;
    return false;
  };
  if (const auto ids = settings_store(app).get(kServerIds); ids && ids->is_object()) {
    const auto it = ids->find(key);
    if (it != ids->end() && *it == entry && !is_other_name(*ids)) return;
  }
  Status saved = settings_store(app).update([&](json::Value& s) {
    json::Value& ids = s[kServerIds];
    if (!ids.is_object()) ids = json::Value::object();
    for (auto it = ids.begin(); it != ids.end();)
      it = it.key() != key && another_name_of(it.key(), it.value(), *st) ? ids.erase(it) : std::next(it);
    ids[key] = entry;
  });
  if (!saved) log_line("kettleway: could not keep the server id of " + folder + " in the settings: " + saved.error());
}

// The identity stored in the configuration of `folder`, read as it stands: never moved aside, no
// lock taken (the caller may hold its own server's).
std::optional<std::string> stored_id(const std::string& folder) {
  ReadOutcome r = read_server_config_file(folder);
  if (!r.text) return std::nullopt;
  auto parsed = json::from_text<ServerConfig>(*r.text);
  if (!parsed.ok()) return std::nullopt;
  return parsed->server_id;
}

// The identity of a server whose configuration holds none: what the data folder keeps for it, else
// the one id its own archives are marked with, marks of other known servers aside.
std::optional<std::string> recovered_id(App& app, const std::string& folder) {
  const auto st = folder_stat(folder);
  if (!st) return std::nullopt;
  if (auto id = kept_id(app, folder, *st)) return id;
  std::set<std::string> marks;
  collect_marked_ids(fs::path(folder) / "backups", marks);
  collect_marked_ids(fs::path(folder) / "backups" / "snapshots", marks);
  if (marks.empty()) return std::nullopt;
  for (const std::string& other : other_server_ids(app, folder)) marks.erase(other);
  if (marks.size() != 1) return std::nullopt;
  return *marks.begin();
}

// Whether the hash part of `id` is the one an identity made for `folder` has.
bool made_for(const std::string& id, const std::string& folder) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(server_folder_hash(folder)));
  const size_t dash = id.find('-');
  return dash != std::string::npos && std::string_view(id).substr(dash + 1) == hex;
}

// Whether the identity `id`, found in the configuration of `folder` (whose status is `st`), is
// another known server's: the folder is then a copy of that server's (copied by hand with its
// configuration) and a new server. Another known folder (by device and inode) holds the id when the
// data folder keeps it for that folder, or when its configuration has it. Between two folders that
// both claim it the one the data folder keeps it for wins; when that does not tell them apart, the
// one whose path the id was made for; when nothing does, the folder that asks first keeps it, and
// the data folder remembers that for the next time.
bool held_by_another(App& app, const std::string& folder, const struct stat& st, const std::string& id) {
  const bool kept_here = kept_id(app, folder, st) == id;
  if (kept_here) {
    // Usually no other entry of the data folder names the id: then no other server can be kept
    // with it, and the configurations of the others need not be read.
    const auto ids = settings_store(app).get(kServerIds);
    const std::string self = server_folder_key(folder);
    bool elsewhere = false;
    if (ids && ids->is_object())
      for (const auto& [key, entry] : ids->items())
        if (key != self && entry.is_object() && entry.value("id", json::Value()) == json::Value(id) &&
            !another_name_of(key, entry, st))
          elsewhere = true;
    if (!elsewhere) return false;
  }
  const auto known = get_known_servers(app);
  if (!known) return false;
  bool claimed = false, claimed_and_kept = false, made_for_them = false;
  for (const std::string& other : *known) {
    const auto there = folder_stat(other);
    if (!there || same_folder(st, *there)) continue;
    const bool kept = kept_id(app, other, *there) == id;
    if (!kept && stored_id(other) != id) continue;
    claimed = true;
    claimed_and_kept = claimed_and_kept || kept;
    made_for_them = made_for_them || made_for(id, other);
  }
  if (!claimed) return false;
  if (claimed_and_kept != kept_here) return claimed_and_kept;
  const bool made_for_me = made_for(id, folder);
  if (made_for_me != made_for_them) return made_for_them;
  return false;
}

// The configuration's identity, unless another known server holds it.
std::optional<std::string> own_stored_id(App& app, const std::string& folder, const std::optional<std::string>& id) {
  if (!id || id->empty()) return id;
  const auto st = folder_stat(folder);
  if (st && held_by_another(app, folder, *st, *id)) return std::nullopt;
  return id;
}

}  // namespace

std::optional<std::string> find_server_id(App& app, const std::string& folder) {
  if (auto id = own_stored_id(app, folder, load_server_config(folder).server_id)) return id;
  return recovered_id(app, folder);
}

Result<std::string> get_server_id(App& app, const std::string& folder) {
  // An identity of its own, stored: read and answered without the folder's lock, which another
  // program may hold a while. Only giving the server an identity changes its configuration.
  if (const ServerConfig stored = load_server_config(folder);
      stored.server_id && own_stored_id(app, folder, stored.server_id)) {
    keep_id(app, folder, *stored.server_id);
    return *stored.server_id;
  }
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  ServerConfig config = load_server_config(folder);
  if (config.server_id && !own_stored_id(app, folder, config.server_id)) {
    // A copy of another known server's folder: a new server, with an identity (and so secrets and
    // archives) of its own. Nothing of the original's is taken back from the data folder or marks.
    const std::string copied = *config.server_id;
    config.server_id = make_server_id(folder);
    if (Status s = save_server_config(folder, config); !s) return std::move(s).take_error();
    log_line("kettleway: " + folder + " holds the server id " + copied +
             " of another known server (a copy of its folder); it has an id of its own now: " + *config.server_id);
    keep_id(app, folder, *config.server_id);
    return *config.server_id;
  }
  if (config.server_id) {
    keep_id(app, folder, *config.server_id);
    return *config.server_id;
  }
  const std::optional<std::string> found = recovered_id(app, folder);
  const std::string id = found ? *found : make_server_id(folder);
  config.server_id = id;
  if (Status s = save_server_config(folder, config); !s) return std::move(s).take_error();
  if (found) log_line("kettleway: the configuration of " + folder + " held no server id; it keeps its id " + id);
  keep_id(app, folder, id);
  return id;
}

Result<std::string> server_id_of(App& app, const std::string& folder, const ServerConfig& config) {
  if (auto id = own_stored_id(app, folder, config.server_id)) return *id;
  return get_server_id(app, folder);
}

std::set<std::string> other_server_ids(App& app, const std::string& folder) {
  std::set<std::string> out;
  const auto self = folder_stat(folder);
  const auto known = get_known_servers(app);
  if (!known) return out;
  for (const std::string& other : *known) {
    const auto there = folder_stat(other);
    if (!there || (self && same_folder(*self, *there))) continue;
    if (auto id = stored_id(other); id && !id->empty()) out.insert(*id);
    if (auto id = kept_id(app, other, *there)) out.insert(*id);
  }
  return out;
}

void forget_server_id(App& app, const std::string& folder) {
  const std::string key = server_folder_key(folder);
  const auto st = folder_stat(folder);
  // Under its key, and every entry kept for this very folder (by device and inode) under another
  // name: a folder made later under any of them is another server.
  const auto forgotten = [&](const std::string& k, const json::Value& entry) {
    return k == key || (st && id_kept_for(entry, *st));
  };
  const auto ids = settings_store(app).get(kServerIds);
  if (!ids || !ids->is_object()) return;
  bool any = false;
  for (const auto& [k, entry] : ids->items()) any = any || forgotten(k, entry);
  if (!any) return;
  Status saved = settings_store(app).update([&](json::Value& s) {
    if (auto it = s.find(kServerIds); it != s.end() && it->is_object())
      for (auto e = it->begin(); e != it->end();) e = forgotten(e.key(), e.value()) ? it->erase(e) : std::next(e);
  });
  if (!saved) log_line("kettleway: could not drop the server id of " + folder + " from the settings: " + saved.error());
}

}  // namespace kw
