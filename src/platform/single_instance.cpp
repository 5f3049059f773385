#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxMessage = 1 << 20;
constexpr int kAckTimeoutMs = 5000;

std::string os_error(int e) { return std::strerror(e); }

Result<sockaddr_un> address_of(const fs::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = p.string();
  if (s.size() >= sizeof(addr.sun_path)) return err("socket path too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Reads up to a line end, within `timeout_ms` in all.
std::optional<std::string> read_line(int fd, int timeout_ms, size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    out.append(buf, size_t(n));
    if (size_t nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
    if (out.size() > limit) return std::nullopt;
  }
}

// Handles one connection: checks that the peer is this user, reads its launch, acknowledges it.
std::optional<Launch> receive_launch(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return std::nullopt;
  auto line = read_line(fd, kAckTimeoutMs, kMaxMessage);
  if (!line) return std::nullopt;
  auto j = nlohmann::json::parse(*line, nullptr, false);
  if (!j.is_object() || !j.contains("argv") || !j["argv"].is_array() || !j.value("cwd", nlohmann::json()).is_string())
    return std::nullopt;
  Launch l;
  for (const auto& a : j["argv"]) {
    if (!a.is_string()) return std::nullopt;
    l.argv.push_back(a.get<std::string>());
  }
  l.cwd = j["cwd"].get<std::string>();
  if (!write_all(fd, "ok\n")) return std::nullopt;
  return l;
}

// A private folder of this user: exists, is no symbolic link, is owned by us, and only we may use it.
Status check_private_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return err(dir.string() + ": " + os_error(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return err(dir.string() + " is not a private folder of this user");
  return ok();
}

// Sends `self` over the connected socket `fd` and waits for its acknowledgement.
Status send_launch(int fd, const Launch& self) {
  nlohmann::json msg = {{"argv", self.argv}, {"cwd", self.cwd}};
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  bool sent = write_all(fd, text);
  auto ack = sent ? read_line(fd, kAckTimeoutMs, 16) : std::nullopt;
  if (!ack || *ack != "ok") return err("the running instance did not take the launch");
  return ok();
}

}  // namespace

Status hand_launch_to(const fs::path& socket_path, const Launch& self) {
  auto addr = address_of(socket_path);
  if (!addr) return std::move(addr).take_error();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err("socket: " + os_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0)
    return err("connect " + socket_path.string() + ": " + os_error(errno));
  // The arguments go only to a program of this user.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
    return err(socket_path.string() + " is not a program of this user");
  return send_launch(fd, self);
}

Result<fs::path> single_instance_socket_path(std::string_view identifier) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  return single_instance_socket_path(identifier, run ? run : "", "/tmp");
}

Result<fs::path> single_instance_socket_path(std::string_view identifier, std::string_view runtime_dir,
                                             const fs::path& fallback_parent) {
  const std::string name = std::string(identifier) + ".sock";
  if (runtime_dir.starts_with('/')) return fs::path(runtime_dir) / name;
  fs::path dir = fallback_parent / ("kettleway-runtime-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(dir.string() + ": " + os_error(errno));
  if (Status s = check_private_dir(dir); !s) return std::move(s).take_error();
  return dir / name;
}

Result<InstanceClaim> claim_single_instance(const fs::path& socket_path, const Launch& self) {
  auto addr = address_of(socket_path);
  if (!addr) return std::move(addr).take_error();

  // The lock keeps two launches at the same moment from both taking the socket.
  fs::path lock_path = socket_path;
  lock_path.replace_extension(".lock");
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return err(lock_path.string() + ": " + os_error(errno));
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct LockGuard {
    int fd;
    ~LockGuard() { ::close(fd); }
  } guard{lock};

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err("socket: " + os_error(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0) {
    InstanceClaim c;
    if (Status handed = send_launch(fd, self); !handed) c.handover_error = handed.error();
    else c.handed_over = true;
    ::close(fd);
    return c;
  }
  int e = errno;
  if (e != ECONNREFUSED && e != ENOENT) {
    ::close(fd);
    return err("connect " + socket_path.string() + ": " + os_error(e));
  }
  // Nobody listens: a socket file left behind by an instance that died is replaced.
  if (e == ECONNREFUSED) ::unlink(socket_path.c_str());
  mode_t old = ::umask(077);
  int b = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
  ::umask(old);
  if (b != 0 || ::listen(fd, 16) != 0) {
    int be = errno;
    ::close(fd);
    return err("listen on " + socket_path.string() + ": " + os_error(be));
  }
  InstanceClaim c;
  c.primary.reset(new SingleInstance(socket_path, fd));
  return c;
}

void SingleInstance::start(std::function<void(Launch)> on_launch) {
  thread_ = std::thread([this, on_launch = std::move(on_launch)] {
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (stopping_) break;
        // Out of descriptors and the like: try again shortly rather than spin.
        ::usleep(100000);
        continue;
      }
      auto launch = receive_launch(c);
      ::close(c);
      if (launch && !stopping_) on_launch(std::move(*launch));
    }
  });
}

void SingleInstance::stop() {
  if (stopping_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::unlink(path_.c_str());
}

SingleInstance::~SingleInstance() { stop(); }

}  // namespace kw
