#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxMessage = 1 << 20;

using Clock = std::chrono::steady_clock;

// How long a launch tries to hand itself over, from its first try to connect to the running
// program's answer; and how long the running program waits for a launch to send itself. A program
// that is stopped (SIGSTOP, Ctrl-Z in its terminal) or hung takes nothing off its socket's queue:
// a launch never waits for it longer than this.
constexpr std::chrono::seconds kHandOverTime{5};
// Between two tries to connect while the running program's queue is full, and to take the lock a
// launch that is choosing holds.
constexpr std::chrono::milliseconds kRetryEvery{25};

std::string os_error(int e) { return std::strerror(e); }

int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

Result<sockaddr_un> address_of(const fs::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = p.string();
  if (s.size() >= sizeof(addr.sun_path)) return err("socket path too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Waits until `fd` is ready for `events`, at most until `deadline`: false when it is not by then.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, ms_left(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Sends all of `data` by `deadline`.
bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline)) continue;
      return false;
    }
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Reads up to a line end by `deadline`.
std::optional<std::string> read_line(int fd, Clock::time_point deadline, size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return std::nullopt;
    out.append(buf, size_t(n));
    if (size_t nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
    if (out.size() > limit) return std::nullopt;
  }
}

// Connects the socket `fd` to `addr` without blocking: 0, or the error. A listener whose queue is
// full answers EAGAIN at once; it is tried again until `deadline`, and answers EAGAIN then.
int connect_by(int fd, const sockaddr_un& addr, Clock::time_point deadline) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_un)) == 0) return 0;
    const int e = errno;
    if (e == EISCONN) return 0;
    if (e == EINPROGRESS || e == EALREADY || e == EINTR) {
      if (!wait_for(fd, POLLOUT, deadline)) return EAGAIN;
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return errno;
      return so_error;
    }
    if (e != EAGAIN) return e;
    if (Clock::now() >= deadline) return EAGAIN;
    std::this_thread::sleep_for(kRetryEvery);
  }
}

std::string seconds_text(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

// What a launch says when the running program's queue stayed full until the deadline.
std::string queue_full_text(const fs::path& socket_path) {
  return "the running Kettleway at " + socket_path.string() + " took no launch within " + seconds_text(kHandOverTime) +
         ": its queue of launches is full, as when it is stopped or hung. If it stays so, end it and start "
         "Kettleway again";
}

// The process at the other end of the connected socket `fd`.
std::optional<ucred> peer_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred;
}

// A launch's message: one line of JSON with its argument list and working folder.
std::optional<Launch> parse_launch(const std::string& line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("argv") || !j["argv"].is_array() || !j.value("cwd", nlohmann::json()).is_string())
    return std::nullopt;
  Launch l;
  for (const auto& a : j["argv"]) {
    if (!a.is_string()) return std::nullopt;
    l.argv.push_back(a.get<std::string>());
  }
  l.cwd = j["cwd"].get<std::string>();
  return l;
}

// How many connections the running program reads side by side; past that, the oldest is dropped
// for the newest (a launch's whole message comes at once, so only one that went quiet is ever old).
constexpr size_t kMaxReading = 32;

// A connection of this user taken off the queue, whose launch has not come whole yet.
struct Reading {
  int fd;
  std::string got;
  Clock::time_point deadline;
};

// Sends `self` over the connected socket `fd`, whose peer is `holder`, and waits for its
// acknowledgement, all by `deadline`. Answers the holder's pid.
Result<pid_t> send_launch(int fd, const ucred& holder, const Launch& self, Clock::time_point deadline) {
  nlohmann::json msg = {{"argv", self.argv}, {"cwd", self.cwd}};
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::string who = "the running Kettleway (pid " + std::to_string(holder.pid) + ")";
  if (!write_all(fd, text, deadline) || !wait_for(fd, POLLIN, deadline))
    return err(who + " did not answer within " + seconds_text(kHandOverTime) + ": it may be stopped (kill -CONT " +
               std::to_string(holder.pid) + " resumes it) or hung (kill " + std::to_string(holder.pid) +
               " ends it); then start Kettleway again");
  auto ack = read_line(fd, deadline, 16);
  if (!ack || *ack != "ok") return err(who + " did not take the launch");
  return holder.pid;
}

// Hands `self` to the program of this user at the other end of `fd`, once `connect_by` answered
// `connected` (0, or its error), by `deadline`. Answers its pid.
Result<pid_t> hand_over(int fd, int connected, const fs::path& socket_path, const Launch& self,
                        Clock::time_point deadline) {
  if (connected == EAGAIN) return err(queue_full_text(socket_path));
  if (connected != 0) return err("connect " + socket_path.string() + ": " + os_error(connected));
  // The arguments go only to a program of this user.
  const auto peer = peer_of(fd);
  if (!peer || peer->uid != ::geteuid()) return err(socket_path.string() + " is not a program of this user");
  return send_launch(fd, *peer, self, deadline);
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<pid_t> hand_launch_to(const fs::path& socket_path, const Launch& self) {
  const auto deadline = Clock::now() + kHandOverTime;
  auto addr = address_of(socket_path);
  if (!addr) return std::move(addr).take_error();
  // A socket of another user is never connected to: one whose queue is full would hold the launch
  // until the deadline, to be refused then.
  struct stat st {};
  if (::lstat(socket_path.c_str(), &st) != 0) return err(socket_path.string() + ": " + os_error(errno));
  if (!S_ISSOCK(st.st_mode)) return err(socket_path.string() + " is not a socket");
  if (st.st_uid != ::geteuid())
    return err(socket_path.string() + " belongs to another user (uid " + std::to_string(st.st_uid) +
               "), not to this one: no launch is handed to it");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err("socket: " + os_error(errno));
  FdCloser closer{fd};
  return hand_over(fd, connect_by(fd, *addr, deadline), socket_path, self, deadline);
}

Result<fs::path> single_instance_socket_path(std::string_view identifier) {
  const Result<RuntimeFolder>& run = this_process_runtime_folder();
  if (!run) return err(run.error());
  return run->path / (std::string(identifier) + ".sock");
}

Result<fs::path> single_instance_socket_path(std::string_view identifier, const RuntimePlaces& places) {
  Result<RuntimeFolder> run = open_runtime_folder(places);
  if (!run) return std::move(run).take_error();
  ::close(run->fd);
  return run->path / (std::string(identifier) + ".sock");
}

Result<InstanceClaim> claim_single_instance(const fs::path& socket_path, const Launch& self) {
  const auto deadline = Clock::now() + kHandOverTime;
  auto addr = address_of(socket_path);
  if (!addr) return std::move(addr).take_error();

  // The lock keeps two launches at the same moment from both taking the socket. It is held only
  // while a launch looks whether a program listens and, when none does, takes the socket: never
  // while one waits for a program to answer, so a program that is stopped holds up no other launch
  // longer than the hand-over's own time.
  fs::path lock_path = socket_path;
  lock_path.replace_extension(".lock");
  // Never through a link, and only a file of this user's own: another user's lock would hold every
  // launch up.
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (lock < 0) return err(lock_path.string() + ": " + os_error(errno));
  FdCloser lock_closer{lock};
  if (struct stat st{}; ::fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return err(lock_path.string() + " is not a file of this user");
  for (;;) {
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return err(lock_path.string() + ": " + os_error(errno));
      if (Clock::now() >= deadline)
        return err("another launch of Kettleway has held " + lock_path.string() + " for " +
                   seconds_text(kHandOverTime));
      std::this_thread::sleep_for(kRetryEvery);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err("socket: " + os_error(errno));
    FdCloser closer{fd};
    // One look, the deadline now: a full queue answers EAGAIN at once.
    const int e = connect_by(fd, *addr, Clock::now());
    if (e == 0 || e == EAGAIN) {
      ::flock(lock, LOCK_UN);
      // A full queue is waited for without the lock; a program that ends meanwhile (its socket
      // refuses, or is gone) is looked for again under the lock.
      const int connected = e == 0 ? 0 : connect_by(fd, *addr, deadline);
      if (connected == ECONNREFUSED || connected == ENOENT) continue;
      InstanceClaim c;
      const Result<pid_t> handed = hand_over(fd, connected, socket_path, self, deadline);
      if (handed) {
        c.handed_over = true;
        c.holder_pid = *handed;
      } else {
        c.handover_error = handed.error();
      }
      return c;
    }
    if (e != ECONNREFUSED && e != ENOENT) return err("connect " + socket_path.string() + ": " + os_error(e));
    // Nobody listens: a socket file left behind by an instance that died is replaced.
    if (e == ECONNREFUSED) ::unlink(socket_path.c_str());
    mode_t old = ::umask(077);
    int b = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
    ::umask(old);
    if (b != 0 || ::listen(fd, 16) != 0) {
      int be = errno;
      return err("listen on " + socket_path.string() + ": " + os_error(be));
    }
    InstanceClaim c;
    c.primary.reset(new SingleInstance(socket_path, fd));
    closer.fd = -1;
    return c;
  }
}

void SingleInstance::start(std::function<void(Launch)> on_launch) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  // Never waits in accept: every connection is read side by side, in the one loop below.
  if (const int flags = ::fcntl(fd_, F_GETFL); flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  thread_ = std::thread([this, on_launch = std::move(on_launch)] { serve(on_launch); });
}

void SingleInstance::serve(const std::function<void(Launch)>& on_launch) {
  std::vector<Reading> reading;
  auto drop = [&reading](size_t i) {
    ::close(reading[i].fd);
    reading.erase(reading.begin() + static_cast<std::ptrdiff_t>(i));
  };
  std::vector<pollfd> fds;
  while (!stopping_) {
    // A connection that has not sent its launch in the hand-over's own time is dropped unanswered.
    const auto now = Clock::now();
    for (size_t i = reading.size(); i-- > 0;)
      if (reading[i].deadline <= now) drop(i);
    fds.assign({{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}});
    int timeout = -1;
    for (const Reading& r : reading) {
      fds.push_back({r.fd, POLLIN, 0});
      const int left = ms_left(r.deadline) + 1;
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno != EINTR) ::usleep(100000);
      continue;
    }
    if (stopping_) break;
    std::vector<Launch> taken;
    for (size_t i = reading.size(); i-- > 0;) {
      if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Reading& r = reading[i];
      char buf[4096];
      const ssize_t n = ::recv(r.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        drop(i);
        continue;
      }
      r.got.append(buf, size_t(n));
      const size_t nl = r.got.find('\n');
      if (nl == std::string::npos) {
        if (r.got.size() > kMaxMessage) drop(i);
        continue;
      }
      // The launch is taken once it is acknowledged.
      auto launch = parse_launch(r.got.substr(0, nl));
      if (launch && ::send(r.fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT) == 3) taken.push_back(std::move(*launch));
      drop(i);
    }
    if (fds[1].revents & POLLIN) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        // Only a launch of this user is read.
        if (const auto peer = peer_of(c); !peer || peer->uid != ::geteuid()) {
          ::close(c);
        } else {
          if (reading.size() >= kMaxReading) drop(0);
          reading.push_back({c, {}, Clock::now() + kHandOverTime});
        }
      } else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN && errno != EWOULDBLOCK) {
        // Out of descriptors and the like: try again shortly rather than spin.
        ::usleep(100000);
      }
    }
    for (Launch& l : taken)
      if (!stopping_) on_launch(std::move(l));
  }
  for (const Reading& r : reading) ::close(r.fd);
}

void SingleInstance::stop() {
  if (stopping_.exchange(true)) return;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  // Wakes the listener too where its pipe could not be made.
  ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  for (int& w : wake_) {
    if (w >= 0) ::close(w);
    w = -1;
  }
  ::close(fd_);
  ::unlink(path_.c_str());
}

SingleInstance::~SingleInstance() { stop(); }

}  // namespace kw
