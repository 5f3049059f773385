/*
 * Finds a running server by name or else by folder identity, and keeps console lines in a ring
 * that push overwrites and copy unrolls.
 */
#include "server_process/server_state.h"

#include "lib/app.h"

namespace kw {

ServerState::ServerState() { ignore_sigpipe(); }

RunningMap::iterator find_running_entry(RunningMap& running, std::string_view folder,
                                        const std::optional<FolderIdentity>& identity) {
  auto it = running.find(folder);
  // Without an identity the scan must not run: two empty optionals compare equal, so it would
  // match any entry lacking one.
  if (it != running.end() || !identity) return it;
  for (it = running.begin(); it != running.end(); ++it)
    if (it->second.identity == identity) return it;
  return it;
}

void ConsoleLines::push(std::string_view line) {
  if (slots_.size() < CONSOLE_CAPTURE_LIMIT) {
    slots_.emplace_back(line);
    return;
  }
  // Full: the oldest slot takes the new line, keeping its buffer.
  slots_[head_].assign(line);
  head_ = (head_ + 1) % slots_.size();
}

std::vector<std::string> ConsoleLines::copy() const {
  std::vector<std::string> out;
  out.reserve(slots_.size());
  // Until the ring fills, head_ is 0 and this is plain insertion order.
  for (size_t i = 0; i < slots_.size(); ++i) out.push_back(slots_[(head_ + i) % slots_.size()]);
  return out;
}

}  // namespace kw

namespace kw {

ServerState& App::state() { return part<ServerState>(); }

}  // namespace kw
