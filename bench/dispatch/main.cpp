// In-process cost of a command from its call to its answer: name matching, argument reading, the
// body and the reply, for a trivial command and for one that takes a record argument, called from a
// thread that may wait (the body runs on it, as for the test host's HTTP threads); and the trivial command called
// the way the window's event loop calls it (the body handed to the runtime's blocking pool). Each
// call is timed until its answer has arrived, on whichever thread it comes.
//   build/bench/dispatch [SCALE [PATHS]]   SCALE divides the number of calls (for a run under
//                                          valgrind); PATHS: both (default), inline or handoff
// Last line: dispatch_trivial_us=X dispatch_record_us=Y dispatch_handoff_us=Z
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "binding/invoke.h"
#include "records/recipes.h"

namespace kw::bench {

std::string trivial() { return "linux"; }
// Bound as export_recipe, which answers nothing; the record is read whole all the same.
Status with_record(ServerRecipe r, std::string dest) {
  return r.fields.ram_mb + r.mods.size() + dest.size() == 0 ? err("empty") : ok();
}

}  // namespace kw::bench

int main(int argc, char** argv) {
  using namespace kw;
  const int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const std::string paths = argc > 2 ? argv[2] : "both";
  auto dir = std::filesystem::temp_directory_path() / "kw-bench-dispatch";
  std::filesystem::create_directories(dir);
  App app(AppOptions{dir, true, 1});
  CommandRegistry reg;
  auto b = CommandBinder::any_owner(reg);
  bind_command<&bench::trivial>(b, "get_platform");
  bind_command<&bench::with_record>(b, "export_recipe");

  // Answers arrive on the caller's thread or on the blocking pool's: counted atomically, and each
  // call waits for its own before the next is made.
  std::atomic<long> answered{0};
  std::atomic<long> refused{0};
  auto measure = [&](const char* name, const nlohmann::json& args, CallerThread caller, int n) {
    n = std::max(1, n / scale);
    const long before = answered.load();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      CommandRequest req{name, args, false, std::make_shared<AnswerChannel>([&](bool ok, std::string) {
                           if (!ok) refused.fetch_add(1, std::memory_order_relaxed);
                           answered.fetch_add(1, std::memory_order_release);
                         }),
                         caller};
      reg.invoke_handler(app, std::move(req));
      while (answered.load(std::memory_order_acquire) != before + i + 1) std::this_thread::yield();
    }
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
  };
  nlohmann::json rec = {{"destPath", "/home/u/alpha.json"},
                        {"recipe",
                         {{"name", "Alpha"},
                          {"platform", "paper"},
                          {"mc_version", "1.21.4"},
                          {"fields",
                           {{"ram_mb", 4096},
                            {"jvm_flag_preset", "default"},
                            {"backup_enabled", true},
                            {"backup_interval_hours", 24},
                            {"max_backups", 10},
                            {"restart_enabled", false},
                            {"restart_interval_hours", 24},
                            {"health_alert_threshold", nullptr},
                            {"scheduled_commands", nlohmann::json::array()},
                            {"automation_rules", nlohmann::json::array()}}},
                          {"mods",
                           {{{"project_id", "AANobbMI"}, {"project_type", "mod"}},
                            {{"project_id", "P7dR8mSH"}, {"project_type", "mod"}}}}}}};
  const auto none = nlohmann::json::object();
  double trivial = 0, record = 0, handoff = 0;
  if (paths != "handoff") {
    measure("get_platform", none, CallerThread::MayWait, 20000);  // warm-up
    trivial = measure("get_platform", none, CallerThread::MayWait, 200000);
    record = measure("export_recipe", rec, CallerThread::MayWait, 100000);
  }
  if (paths != "inline") {
    measure("get_platform", none, CallerThread::EventLoop, 2000);  // warm-up of the pool's threads
    handoff = measure("get_platform", none, CallerThread::EventLoop, 20000);
  }
  std::printf("answers=%ld refused=%ld\n", answered.load(), refused.load());
  std::printf("dispatch_trivial_us=%.3f dispatch_record_us=%.3f dispatch_handoff_us=%.3f\n", trivial, record, handoff);
  std::filesystem::remove_all(dir);
  return refused.load() == 0 ? 0 : 1;
}
