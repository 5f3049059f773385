#pragma once
// Records of the vendor account commands: invites and server admins as the account service sends
// them and the page receives them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"

namespace kw {

// One invite. `created_at` is kept as the service wrote it; `pending_requests` are the player
// names that asked for whitelist access through the invite (absent in the service's reply: none).
struct InviteInfo {
  std::string code;
  std::string url;
  std::string server_name;
  std::string address;
  std::string created_at;
  std::vector<std::string> pending_requests;
  bool operator==(const InviteInfo&) const = default;
};
KW_RECORD(InviteInfo, "InviteInfo",
          KW_REQUIRED(code),
          KW_REQUIRED(url),
          KW_REQUIRED(server_name),
          KW_REQUIRED(address),
          KW_REQUIRED(created_at),
          KW_DEFAULT(pending_requests, std::vector<std::string>{}));

// An admin's account profile.
struct AdminProfile {
  std::string email;
  std::optional<std::string> display_name;
  bool operator==(const AdminProfile&) const = default;
};
KW_RECORD(AdminProfile, "AdminProfile",
          KW_REQUIRED(email),
          KW_OPTIONAL(display_name));

// One admin's grant on one server, the five permission flags standing directly in the object.
// `status` is "active" or "revoked" (another text passes unchanged). The account service sends it
// as an object only; its array form is not part of that service's protocol.
struct ServerAdmin {
  std::int64_t id = 0;
  std::string admin_user_id;
  std::string status;
  bool can_console = false;
  bool can_restart = false;
  bool can_backups = false;
  bool can_files = false;
  bool can_whitelist = false;
  std::optional<AdminProfile> profiles;
  std::optional<std::string> updated_at;
  bool operator==(const ServerAdmin&) const = default;
};
KW_RECORD(ServerAdmin, "ServerAdmin",
          KW_REQUIRED(id),
          KW_REQUIRED(admin_user_id),
          KW_REQUIRED(status),
          KW_REQUIRED(can_console),
          KW_REQUIRED(can_restart),
          KW_REQUIRED(can_backups),
          KW_REQUIRED(can_files),
          KW_REQUIRED(can_whitelist),
          KW_OPTIONAL(profiles),
          KW_OPTIONAL(updated_at));

}  // namespace kw
