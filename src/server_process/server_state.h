#pragma once
// The process-wide state of running servers, keyed by server folder.
// Its members each get their own lock as the supervision code fills them in.

namespace kw {

class ServerState {
 public:
  ServerState() = default;
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;
};

}  // namespace kw
