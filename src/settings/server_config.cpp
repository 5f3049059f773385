#include "settings/server_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>

#include "lib/failure_words.h"
#include "lib/log.h"
#include "lib/server_root.h"
#include "settings/credentials.h"
#include "settings/server_identity.h"

namespace kw {

namespace fs = std::filesystem;

fs::path server_config_path(std::string_view folder) { return fs::path(folder) / kServerConfigFileName; }

ServerConfig default_server_config() { return ServerConfig{}; }

namespace {

static_assert(kMaxWholeFileBytes == 8ull << 20, "kServerConfigTooLarge names the read limit");

Status write_config(std::string_view folder, const ServerConfig& config) {
  const std::string text = json::to_indented(config);
  // A file past the read limit would be moved aside at the next load and every setting in it (the
  // server id, backups, cloud upload) would start again from the defaults: the old file stays.
  if (text.size() > kMaxWholeFileBytes) return err(std::string(kServerConfigTooLarge));
  // Private: it holds the Discord webhook address, whose token lets anyone post as the server.
  auto root = ServerRoot::open(fs::path(folder));
  if (!root) return std::move(root).take_error();
  return root->write(kServerConfigFileName, text, FileMode::Private);
}

// Puts the DNS tokens a record carries into the credential store (the record gets a server id
// first when it has none) and clears them from the record. On failure the record is unchanged.
Status move_tokens_to_store(std::string_view folder, ServerConfig& config) {
  ServerConfig moved = config;
  if (!moved.server_id) moved.server_id = make_server_id(folder);
  CredentialStore& store = current_credentials();
  if (moved.duckdns_token) {
    if (Status s = store.set(duckdns_token_entry(*moved.server_id).account, *moved.duckdns_token); !s) return s;
    moved.duckdns_token.reset();
  }
  if (moved.cf_api_token) {
    if (Status s = store.set(cloudflare_api_token_entry(*moved.server_id).account, *moved.cf_api_token); !s) return s;
    moved.cf_api_token.reset();
  }
  config = std::move(moved);
  return ok();
}

// After a failed attempt to move a folder's tokens, loads leave them alone for a while instead of
// waiting on an unreachable credential store every time.
constexpr auto kTokenMoveRetry = std::chrono::seconds(60);
std::mutex retry_mu;
std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> retry_after;

bool token_move_due(std::string_view folder) {
  std::lock_guard lock(retry_mu);
  auto it = retry_after.find(folder);
  return it == retry_after.end() || std::chrono::steady_clock::now() >= it->second;
}

void postpone_token_move(std::string_view folder) {
  std::lock_guard lock(retry_mu);
  retry_after[std::string(folder)] = std::chrono::steady_clock::now() + kTokenMoveRetry;
}

}  // namespace

ReadOutcome read_server_config_file(std::string_view folder) {
  auto root = ServerRoot::open(fs::path(folder));
  if (!root) return {std::nullopt, ENOENT};
  return root->read(kServerConfigFileName);
}

ServerConfig load_server_config(std::string_view folder) {
  // A read takes no lock: the file is only ever replaced whole. What a load may change on the way
  // (a file that can't be read set aside, tokens moved to the store) is done under the folder's
  // lock, and only when that can be had at once: a lock another program holds never holds up a
  // read, which then answers what it read and leaves the change to a later load.
  std::optional<FolderLock> lock;
  {
    ReadOutcome r = read_server_config_file(folder);
    if (!r.text && (r.error == ENOENT || r.error == ENOTDIR)) return default_server_config();
    if (r.text) {
      auto parsed = json::from_text<ServerConfig>(*r.text);
      if (parsed.ok() && !parsed->duckdns_token && !parsed->cf_api_token) return std::move(parsed).value();
      lock = try_lock_server_folder(folder);
      if (!lock && parsed.ok()) return std::move(parsed).value();
    } else {
      lock = try_lock_server_folder(folder);
    }
    if (!lock) return default_server_config();
  }
  const fs::path path = server_config_path(folder);
  auto root = ServerRoot::open(fs::path(folder));
  if (!root) return default_server_config();
  // Read through the folder's handle: a configuration that is a link (to another server's, say) is
  // never read through; like any file that can't be read it is set aside, the link as itself.
  ReadOutcome r = root->read(kServerConfigFileName);
  if (!r.text) {
    struct stat st {};
    if (r.error != ENOENT && r.error != ENOTDIR && root->stat_at(kServerConfigFileName, st) == 0)
      move_unreadable_aside_at(root->fd(), std::string(kServerConfigFileName), path,
                               r.error == ELOOP ? "it is a link" : r.error_text());
    return default_server_config();
  }
  auto parsed = json::from_text<ServerConfig>(*r.text);
  if (!parsed.ok()) {
    move_unreadable_aside_at(root->fd(), std::string(kServerConfigFileName), path, parsed.error());
    return default_server_config();
  }
  ServerConfig config = std::move(parsed).value();

  // A file from before the DNS tokens moved to the credential store.
  if ((config.duckdns_token || config.cf_api_token) && token_move_due(folder)) {
    if (Status s = move_tokens_to_store(folder, config); !s) {
      log_line("kettleway: could not move the DNS tokens of " + std::string(folder) +
               " into the credential store: " + s.error());
      postpone_token_move(folder);
    } else if (Status w = write_config(folder, config); !w) {
      log_line("kettleway: could not rewrite " + path.string() + " without its DNS tokens: " + w.error());
    }
  }
  return config;
}

namespace {

Status save_locked(std::string_view folder, const ServerConfig& config) {
  if (!config.duckdns_token && !config.cf_api_token) return write_config(folder, config);
  // Only a record loaded from an old file still carries tokens: move them out on the way. When the
  // credential store cannot take them they stay where they already were.
  ServerConfig moved = config;
  if (Status s = move_tokens_to_store(folder, moved); !s) {
    log_line("kettleway: could not move the DNS tokens of " + std::string(folder) +
             " into the credential store: " + s.error());
    postpone_token_move(folder);
    return write_config(folder, config);
  }
  return write_config(folder, moved);
}

}  // namespace

Status save_server_config(std::string_view folder, const ServerConfig& config) {
  return save_server_config(folder, config, "settings");
}

Status save_server_config(std::string_view folder, const ServerConfig& config, std::string_view what) {
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  Status s = save_locked(folder, config);
  if (!s)
    return err(
        naming_what_failed("Couldn't save " + server_display_name(folder) + "'s " + std::string(what), s.error()));
  return s;
}

Status update_server_config(std::string_view folder, const std::function<void(ServerConfig&)>& change) {
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  ServerConfig config = load_server_config(folder);
  change(config);
  return save_server_config(folder, config);
}

Status update_server_config_unless_same(std::string_view folder, const std::function<void(ServerConfig&)>& change) {
  if (auto root = ServerRoot::open(fs::path(folder))) {
    const ReadOutcome r = root->read(kServerConfigFileName);
    struct stat st {};
    if (r.text && root->stat_at(kServerConfigFileName, st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0) {
      auto parsed = json::from_text<ServerConfig>(*r.text);
      if (parsed.ok() && !parsed->duckdns_token && !parsed->cf_api_token) {
        ServerConfig after = *parsed;
        change(after);
        if (json::to_indented(after) == json::to_indented(*parsed)) return ok();
      }
    }
  }
  return update_server_config(folder, change);
}

}  // namespace kw
