#pragma once
// Invites at the vendor's account service: listing, creating and revoking invite links, dismissing
// a whitelist request made through one, and checking a player name against Mojang's profiles.
// Nothing is kept on this PC.
#include <string>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/account.h"

namespace kw {

class App;

// Commands "list_invites", "create_invite", "revoke_invite", "dismiss_whitelist_request".
// Errors: "Not authenticated. Please log in on the Account page." (no device token),
// "Not authenticated: {}" (the credential store's text), "Request failed: {}" (no reply), the
// account service's message (see account/client.h), "Parse error: {}" (a reply that does not read).
Task<Result<std::vector<InviteInfo>>> list_invites(App& app);
Task<Result<InviteInfo>> create_invite(App& app, std::string server_name, std::string address);
Task<Status> revoke_invite(App& app, std::string code);
Task<Status> dismiss_whitelist_request(App& app, std::string code, std::string username);

// Command "verify_minecraft_username": whether Mojang's profile service knows the name. Errors:
// "Couldn't reach Mojang: {}", "Mojang API error ({status}): {body}".
Task<Result<bool>> verify_minecraft_username(App& app, std::string username);

}  // namespace kw
