#pragma once
// A server's identity: made once, stored as `server_id` in its configuration, and kept from then on
// (it survives renaming or moving the folder). It names the server's credential entries, marks its
// archives and identifies it to the account service.
//
// Form: Unix milliseconds, "-", the lower-case hexadecimal (no leading zeros) of the 64-bit
// SipHash-1-3 with a zero key over the folder text's bytes followed by one 0xFF byte.
//
// The configuration lies in the server folder, where others write too: a user tidying, a plugin or
// a copy of the folder from elsewhere may delete it, or leave it unreadable (then it is moved aside
// and the server starts from the defaults). The identity must outlive that: the program also keeps
// each server's identity in its own data folder (the setting `server_ids`: by the folder's key, the
// id and the device and inode of the folder it was seen in), and a configuration without one takes
// it back from there while the folder is the one it was kept for, else from the marks of the
// server's own archives when they agree. Only when neither has one is a new identity made.
//
// A copy is not the original: a folder copied by hand carries the original's configuration and so
// its id. An id that another known server holds (another folder, by device and inode) is not this
// folder's: it gets an identity of its own, and with it no secret or archive of the original's.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "records/server_config.h"

namespace kw {

class App;

// The hash part of an identity made for `folder`.
uint64_t server_folder_hash(std::string_view folder);
// A new identity for `folder`, made now.
std::string make_server_id(std::string_view folder);

// The server's identity as it stands, nothing made or saved: the configuration's (also an empty
// text, as stored) unless another known server holds it, else the one the data folder keeps for this very folder, else
// the one the marks of the archives in its backups and snapshots folders agree on, marks of other known servers left
// aside. None when none of these gives one.
std::optional<std::string> find_server_id(App& app, const std::string& folder);
// find_server_id, or a new identity made; saved to the configuration when it held none or another
// known server's, and kept in the data folder. Made at most once: the folder's lock is held from the load to the save.
// Fails only when the identity can't be saved to the configuration, with the save's error text; nothing is remembered
// then.
Result<std::string> get_server_id(App& app, const std::string& folder);
// The identity of a configuration already loaded from `folder`; get_server_id when it has none yet
// or holds another known server's.
Result<std::string> server_id_of(App& app, const std::string& folder, const ServerConfig& config);

// The identities of the known servers other than the one in `folder` (compared as folders, by
// device and inode): each by its configuration, as it stands (read without moving anything aside),
// and by what the data folder keeps for it.
std::set<std::string> other_server_ids(App& app, const std::string& folder);

// Drops what the data folder keeps of the identity of `folder` (its folder deleted).
void forget_server_id(App& app, const std::string& folder);

}  // namespace kw
