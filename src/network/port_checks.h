#pragma once
// Whether something on this PC accepts TCP connections on a port (loopback only: nothing here says
// whether the internet can reach it).
#include <chrono>
#include <cstdint>
#include <string>

#include "lib/result.h"

namespace kw {

// Whether a TCP connection to 127.0.0.1 at `port` is made within `limit`; it is closed at once and
// nothing is sent. A refused, failed or late connection is false.
bool tcp_connects_locally(uint16_t port, std::chrono::milliseconds limit);

// The commands: the typed port within 500 ms; the server's game port (25565 when its settings name
// none) within 300 ms.
Result<bool> check_port_listening(uint16_t port);
bool check_server_port_open(const std::string& folder);

}  // namespace kw
