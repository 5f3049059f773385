#pragma once
// What another process of the same user can do between the program's check of a path and its use:
// swap a file or a folder for a link to somewhere else, and back, again and again.
#include <atomic>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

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

}  // namespace kw::test
