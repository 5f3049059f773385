#include "settings/running_check.h"

#include <memory>
#include <mutex>

#include "server_process/status.h"

namespace kw {

namespace {
std::mutex check_mu;
std::shared_ptr<const ServerRunningCheck> installed;
}  // namespace

void set_server_running_check(ServerRunningCheck check) {
  auto p = check ? std::make_shared<const ServerRunningCheck>(std::move(check)) : nullptr;
  std::lock_guard lock(check_mu);
  installed = std::move(p);
}

Result<bool> server_is_running(ServerState& state, const std::string& folder) {
  std::shared_ptr<const ServerRunningCheck> check;
  {
    std::lock_guard lock(check_mu);
    check = installed;
  }
  if (!check) return is_server_running(state, folder);
  return (*check)(state, folder);
}

}  // namespace kw
