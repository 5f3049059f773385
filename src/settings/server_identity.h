#pragma once
// A server's identity: made once, stored as `server_id` in its configuration, and kept from then on
// (it survives renaming or moving the folder). It names the server's credential entries and
// identifies it to the account service.
//
// Form: Unix milliseconds, "-", the lower-case hexadecimal (no leading zeros) of the 64-bit
// SipHash-1-3 with a zero key over the folder text's bytes followed by one 0xFF byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "records/server_config.h"

namespace kw {

// The hash part of an identity made for `folder`.
uint64_t server_folder_hash(std::string_view folder);
// A new identity for `folder`, made now.
std::string make_server_id(std::string_view folder);

// The stored identity (also an empty text, as stored), or a new one made, stored and answered.
// Made at most once: the folder's lock is held from the load to the save. Fails only when a new
// identity cannot be saved, with the save's error text; nothing is remembered then.
Result<std::string> get_server_id(const std::string& folder);
// The identity of a configuration already loaded from `folder`; get_server_id when it has none yet.
Result<std::string> server_id_of(const std::string& folder, const ServerConfig& config);

}  // namespace kw
