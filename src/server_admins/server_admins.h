#pragma once
// The admins of a server at the vendor's account service: list, invite by e-mail, change their
// permissions, revoke. Each is one request to /api/servers naming the server by its id; nothing is
// kept on this PC but the server id made on first need.
#include <string>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/account.h"
#include "records/player_lists.h"

namespace kw {

class App;

// Commands "list_server_admins", "invite_server_admin", "update_server_admin_permissions",
// "revoke_server_admin". Errors: the server id's, the credential store's, "Log in first (Account
// page) to manage server admins.", "Couldn't reach the account server: {}", the account service's
// message (account/client.h); for the list, "error decoding response body" when the reply does not
// read.
Task<Result<std::vector<ServerAdmin>>> list_server_admins(App& app, std::string folder);
Task<Status> invite_server_admin(App& app, std::string folder, std::string server_name, std::string admin_email,
                                 AdminPermissions permissions);
Task<Status> update_server_admin_permissions(App& app, std::string folder, std::string admin_user_id,
                                             AdminPermissions permissions);
Task<Status> revoke_server_admin(App& app, std::string folder, std::string admin_user_id);

}  // namespace kw
