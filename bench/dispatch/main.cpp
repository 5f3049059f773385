// In-process cost of dispatching a command: name matching, argument reading, the body and the
// reply, for a trivial command and for one that takes a record argument.
// Last line: dispatch_trivial_us=X dispatch_record_us=Y
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "lib/invoke.h"

namespace kw::bench {

// Stands in for a record argument of the shape commands take (texts, numbers, a list).
struct Recipe {
  std::string name;
  std::string platform;
  std::string mc_version;
  uint64_t ram_mb = 0;
  bool eula = false;
  std::vector<std::string> mods;
};
KW_RECORD(Recipe, "ServerRecipe", KW_REQUIRED(name), KW_REQUIRED(platform), KW_REQUIRED(mc_version),
          KW_DEFAULT(ram_mb, 2048), KW_DEFAULT(eula, false), KW_DEFAULT(mods, std::vector<std::string>{}));

std::string trivial() { return "linux"; }
Result<uint64_t> with_record(Recipe r, std::string dest) { return r.ram_mb + dest.size(); }

}  // namespace kw::bench

int main() {
  using namespace kw;
  auto dir = std::filesystem::temp_directory_path() / "kw-bench-dispatch";
  std::filesystem::create_directories(dir);
  App app(AppOptions{dir, true, 1});
  CommandRegistry reg;
  bind_command<&bench::trivial>(reg, "get_platform");
  bind_command<&bench::with_record>(reg, "export_recipe");

  long answers = 0;
  auto channel = [&] {
    return std::make_shared<AnswerChannel>([&](bool ok, std::string) { answers += ok; });
  };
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
                         {{"name", "Alpha"}, {"platform", "paper"}, {"mc_version", "1.21.4"}, {"ram_mb", 4096},
                          {"eula", true}, {"mods", {"lithium", "ferritecore", "spark"}}}}};
  measure("get_platform", nlohmann::json::object(), 20000);  // warm-up
  double trivial = measure("get_platform", nlohmann::json::object(), 200000);
  double record = measure("export_recipe", rec, 100000);
  std::printf("answers=%ld\n", answers);
  std::printf("dispatch_trivial_us=%.3f dispatch_record_us=%.3f\n", trivial, record);
  std::filesystem::remove_all(dir);
  return 0;
}
