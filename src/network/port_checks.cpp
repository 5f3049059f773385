#include "network/port_checks.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "lib/files.h"
#include "platform/process.h"
#include "rust_config/rust_config.h"

namespace kw {

namespace {

// The socket is non-blocking, so connect returns at once and the limit is kept by poll rather than
// by the system's own connect timeout.
bool connects(const sockaddr* addr, socklen_t len, std::chrono::milliseconds limit) {
  Fd sock(::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return false;
  if (::connect(sock.get(), addr, len) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{sock.get(), POLLOUT, 0};
  int n;
  do {
    n = ::poll(&p, 1, int(limit.count()));
  } while (n < 0 && errno == EINTR);
  // Zero means the limit ran out, a negative number that poll itself failed.
  if (n <= 0) return false;
  int so_error = 0;
  socklen_t sl = sizeof so_error;
  // A refused connection also wakes the poll, so only a zero SO_ERROR shows that the connect
  // succeeded.
  return ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &so_error, &sl) == 0 && so_error == 0;
}

// 127.0.0.1 with the port, resolved as a host name would be.
Result<std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>> loopback(uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo("127.0.0.1", std::to_string(port).c_str(), &hints, &found);
  // For EAI_SYSTEM the actual reason is in errno, not in the resolver's code.
  if (rc == EAI_SYSTEM) return err(os_error_text(errno));
  if (rc != 0) return err(::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  if (!found) return err("Could not resolve localhost address");
  return list;
}

}  // namespace

// A failed lookup counts as not connecting, whereas check_port_listening returns it as an error.
bool tcp_connects_locally(uint16_t port, std::chrono::milliseconds limit) {
  auto addr = loopback(port);
  return addr && connects((*addr)->ai_addr, (*addr)->ai_addrlen, limit);
}

Result<bool> check_port_listening(uint16_t port) {
  auto addr = loopback(port);
  if (!addr) return std::move(addr).take_error();
  return connects((*addr)->ai_addr, (*addr)->ai_addrlen, std::chrono::milliseconds(500));
}

bool check_server_port_open(const std::string& folder) {
  // Without a port from read_server_port, 25565 is tried, Minecraft's default.
  return tcp_connects_locally(read_server_port(folder).value_or(25565), std::chrono::milliseconds(300));
}

}  // namespace kw
