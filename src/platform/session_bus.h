#pragma once
// The desktop session's D-Bus, as GLib reaches it, set up once.
//
// GLib makes the types of a D-Bus connection (and of what the keyring's proxies build on) on their
// first use, under locks of its own: two threads that use them for the first time at once can each
// hold what the other waits for, and both wait for ever (a start whose tray and keyring worker both
// reached for the bus at the same moment did). So the program sets GLib's D-Bus up on its main
// thread, with `session_bus()`, before any other thread of it uses GLib; the keyring's store makes
// the rest of its own types there too (platform/secret_service.h), and the tray uses this bus.
#include <chrono>
#include <string>

#include "lib/result.h"

// GLib's connection and error types, whose headers only the desktop layer includes.
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GError GError;

namespace kw {

// How long the first call waits for the session bus to answer.
inline constexpr std::chrono::milliseconds kSessionBusLimit{5000};

// The session bus: opened by the first call, on its thread, waiting at most kSessionBusLimit for
// it (a bus that never answers holds up no start for longer); every later call answers the same at
// once, from any thread. The connection is never closed. The error is GLib's own words (no bus
// address, a bus that refused) or "the session bus did not answer within 5 s".
Result<GDBusConnection*> session_bus();

// The words of a D-Bus call's error `e` (the remote error's name stripped), freeing it; "unknown
// error" for none.
std::string dbus_error_text(GError* e);

}  // namespace kw
