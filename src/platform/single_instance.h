#pragma once
// One running instance per user: the first launch listens on a Unix socket in the user's runtime
// folder, keyed by the application identifier; a later launch connects, hands over its argument
// list and working directory, and ends. A socket left behind by an instance that died is
// detected (nobody accepts on it) and replaced. A hand-over never waits longer than a few seconds
// in all, whatever the running instance does (stopped, hung, its queue full): it then ends with
// words that say what happened.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/result.h"
#include "lib/runtime_folder.h"

namespace kw {

struct Launch {
  std::vector<std::string> argv;  // program path first
  std::string cwd;
};

// The socket's path for `identifier`: in the user's runtime folder ($XDG_RUNTIME_DIR where it is a
// private folder of this user reached through no other user's link or folder, else a private
// folder in its place: see lib/runtime_folder.h).
Result<std::filesystem::path> single_instance_socket_path(std::string_view identifier);
// The same in the runtime folder of `places`.
Result<std::filesystem::path> single_instance_socket_path(std::string_view identifier, const RuntimePlaces& places);

struct InstanceClaim;
class SingleInstance;
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& socket_path, const Launch& self);

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts accepting later launches, reading several at once: a connection that sends nothing
  // holds up no other, and is dropped once the hand-over's time has passed. `on_launch` runs on the
  // listener's own thread, once per launch, after the launch has been acknowledged.
  void start(std::function<void(Launch)> on_launch);
  // Stops listening and removes the socket.
  void stop();
  const std::filesystem::path& path() const { return path_; }

 private:
  friend Result<InstanceClaim> claim_single_instance(const std::filesystem::path&, const Launch&);
  SingleInstance(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void serve(const std::function<void(Launch)>& on_launch);
  std::filesystem::path path_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};  // a byte written at [1] wakes the listener to stop
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct InstanceClaim {
  std::unique_ptr<SingleInstance> primary;  // set when this process is the first instance
  bool handed_over = false;                 // set when a running instance took `self`
  pid_t holder_pid = 0;                     // then: that instance's process
  std::string handover_error;               // set when one runs but did not acknowledge `self`
};

// Becomes the first instance at `socket_path`, or hands `self` to the one that runs. An error
// means the socket cannot be used at all.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& socket_path, const Launch& self);

// Hands `self` to the instance of this user that listens at `socket_path` (one named by the lock of
// a data folder, in another runtime folder than this launch's), and answers its pid; an error when
// none does, the socket is another user's, or the instance did not acknowledge in time.
Result<pid_t> hand_launch_to(const std::filesystem::path& socket_path, const Launch& self);

}  // namespace kw
