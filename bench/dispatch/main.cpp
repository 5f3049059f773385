// In-process cost of dispatching a command: name matching, argument reading, the body and the
// reply, for a trivial command and for one that takes a record argument.
// Last line: dispatch_trivial_us=X dispatch_record_us=Y
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "binding/invoke.h"
#include "records/recipes.h"

namespace kw::bench {

std::string trivial() { return "linux"; }
// Bound as export_recipe, which answers nothing; the record is read whole all the same.
Status with_record(ServerRecipe r, std::string dest) {
  return r.fields.ram_mb + r.mods.size() + dest.size() == 0 ? err("empty") : ok();
}

}  // namespace kw::bench

int main() {
  using namespace kw;
  auto dir = std::filesystem::temp_directory_path() / "kw-bench-dispatch";
  std::filesystem::create_directories(dir);
  App app(AppOptions{dir, true, 1});
  CommandRegistry reg;
  auto b = CommandBinder::any_owner(reg);
  bind_command<&bench::trivial>(b, "get_platform");
  bind_command<&bench::with_record>(b, "export_recipe");

  long answers = 0;
  auto channel = [&] { return std::make_shared<AnswerChannel>([&](bool ok, std::string) { answers += ok; }); };
  auto measure = [&](const char* name, const nlohmann::json& args, int n) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      CommandRequest req{name, args, false, channel()};
      reg.invoke_handler(app, std::move(req));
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
  measure("get_platform", nlohmann::json::object(), 20000);  // warm-up
  double trivial = measure("get_platform", nlohmann::json::object(), 200000);
  double record = measure("export_recipe", rec, 100000);
  std::printf("answers=%ld\n", answers);
  std::printf("dispatch_trivial_us=%.3f dispatch_record_us=%.3f\n", trivial, record);
  std::filesystem::remove_all(dir);
  return 0;
}
