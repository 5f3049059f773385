#pragma once
// What another process of the same user can do between the program's check of a path and its use:
// swap a file or a folder for a link to somewhere else, and back, again and again.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/beneath.h"

namespace kw::test {

// Moves `real` aside, puts a link to `target` in its place, then takes the link away and moves
// `real` back. Failures (the path gone meanwhile) are passed over.
inline void swap_for_link_and_back(const std::filesystem::path& real, const std::filesystem::path& target) {
  std::filesystem::path aside = real;
  aside += "-aside";
  std::error_code ec;
  std::filesystem::rename(real, aside, ec);
  std::filesystem::create_symlink(target, real, ec);
  std::filesystem::remove(real, ec);
  std::filesystem::rename(aside, real, ec);
}

// A thread that runs `round` again and again until the swapper goes (at the end of its scope).
class LinkSwapper {
 public:
  explicit LinkSwapper(std::function<void()> round)
      : thread_([this, round = std::move(round)] {
          while (!stop_) round();
        }) {}
  // Swaps `real` for a link to `target` and back.
  LinkSwapper(std::filesystem::path real, std::filesystem::path target)
      : LinkSwapper([real = std::move(real), target = std::move(target)] { swap_for_link_and_back(real, target); }) {}
  ~LinkSwapper() {
    stop_ = true;
    thread_.join();
  }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The same swap at the one moment that matters, with no race: the first entry named `name` that a
// walk below a folder's descriptor looks at is moved aside (to `name` + "-aside") and a link to
// `target` put in its place after the walk's look and before anything opens it. For the life of the
// object; one at a time.
class SwapWhenLookedAt {
 public:
  SwapWhenLookedAt(std::string name, std::filesystem::path target) {
    state().name = std::move(name);
    state().target = std::move(target);
    state().swaps = 0;
    set_walk_look_hook_for_tests(&hook);
  }
  ~SwapWhenLookedAt() { set_walk_look_hook_for_tests(nullptr); }
  SwapWhenLookedAt(const SwapWhenLookedAt&) = delete;
  SwapWhenLookedAt& operator=(const SwapWhenLookedAt&) = delete;
  // How many entries were swapped: 1 once the walk has met the name.
  int swaps() const { return state().swaps; }

 private:
  struct State {
    std::string name;
    std::filesystem::path target;
    std::atomic<int> swaps{0};
  };
  static State& state() {
    static State s;
    return s;
  }
  static void hook(int dir, const char* name) {
    State& s = state();
    if (s.swaps > 0 || s.name != name) return;
    const std::string aside = s.name + "-aside";
    if (::renameat(dir, name, dir, aside.c_str()) == 0 && ::symlinkat(s.target.c_str(), dir, name) == 0) ++s.swaps;
  }
};

}  // namespace kw::test
