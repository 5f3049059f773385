#include "lib/front_door.h"

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>

#include "lib/app.h"
#include "lib/command.h"

namespace kw {

namespace {

struct InstalledRegistry {
  const CommandRegistry* registry = nullptr;
};

// The initiation of one dispatched call, as a named type (see runtime_detail::BlockingOp).
struct DispatchOp {
  App* app;
  const CommandRegistry* registry;
  asio::any_io_executor exec;
  std::string command;
  nlohmann::json args;

  template <class Handler>
  void operator()(Handler handler) {
    // The answer may come from any thread; it resumes the caller on its executor, which counts the
    // call as outstanding work until then.
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto work = asio::prefer(exec, asio::execution::outstanding_work.tracked);
    // Neither door calls from a thread that may wait, so a sync body is handed to the blocking pool
    // (CallerThread::EventLoop, the default): the relay's calls are tasks on the runtime's workers,
    // and the local API's one thread serves up to its cap of connections side by side (is_server_running
    // alone may run the docker program there).
    CommandRequest req;
    req.name = std::move(command);
    // Nothing a front door's caller sends brings the keyring's prompt up on the user's desktop.
    req.keyring_prompt = KeyringPrompt::Refused;
    if (args.is_object()) req.args = std::move(args);
    req.answer = std::make_shared<AnswerChannel>([shared, work](bool ok, std::string payload) {
      asio::post(work, [shared, ok, payload = std::move(payload)]() mutable {
        std::move (*shared)(CommandAnswer{ok, std::move(payload)});
      });
    });
    dispatch(*app, *registry, std::move(req));
  }
};

}  // namespace

void install_command_registry(App& app, const CommandRegistry& registry) {
  app.part<InstalledRegistry>().registry = &registry;
}

bool FrontDoor::allows(std::string_view command) const {
  return std::find(allowed_.begin(), allowed_.end(), command) != allowed_.end();
}

Task<CommandAnswer> FrontDoor::call(App& app, std::string command, nlohmann::json args) const {
  const CommandRegistry* registry = app.part<InstalledRegistry>().registry;
  if (!allows(command) || !registry) co_return CommandAnswer{false, command_not_found_message(command)};
  auto exec = co_await asio::this_coro::executor;
  DispatchOp op{&app, registry, exec, std::move(command), std::move(args)};
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(CommandAnswer)>(std::move(op),
                                                                                              asio::use_awaitable);
}

}  // namespace kw
