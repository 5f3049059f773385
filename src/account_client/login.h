#pragma once
// Signing this PC in to the vendor's account service, and the account state: the e-mail of the
// signed-in account in the settings (`logged_in_email`, with `display_name` beside it) and the
// device token in the credential store.
#include <optional>
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// Command "device_login": signs in with e-mail, password and, for accounts with two-factor
// sign-in, the authenticator code; stores the account's e-mail (as the service spells it) and the
// device token of the reply, and answers the e-mail. A refusal answers the service's own error
// text (the page looks for "mfa_required" in it).
Task<Result<std::string>> device_login(App& app, std::string email, std::string password,
                                       std::optional<std::string> totp_code);

// Commands "get_logged_in_email" and "get_display_name": the stored text, none when it is absent,
// not a text or blank.
Result<std::optional<std::string>> get_logged_in_email(App& app);
Result<std::optional<std::string>> get_display_name(App& app);
// Command "set_logged_in_email": stores the text as given.
Status set_logged_in_email(App& app, std::string email);
// Command "log_out": empties the e-mail and the display name and deletes the device token. The
// account service is not told.
Status log_out(App& app);

}  // namespace kw
