// The environment the benches give the programs they start: a child reads the first of two
// entries of one name, so a name given twice would silently keep the wrong one.
#include <gtest/gtest.h>

#include <map>

#include "../../bench/support/bench.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

std::map<std::string, std::vector<std::string>> by_name(const std::vector<std::string>& env) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& e : env) out[e.substr(0, e.find('='))].push_back(e.substr(e.find('=') + 1));
  return out;
}

TEST(BenchChildEnvironment, GivesEachNameOnceAndTheCallersPathWins) {
  test::TempDir tmp;
  const std::string mine = (tmp / "mine").string();
  const std::string ours = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct Case {
    std::vector<std::string> extra;
    std::string path;  // what the child's PATH must end with
  };
  const Case cases[] = {
      {{}, ours},
      {{"PATH=" + mine + ":" + ours, "DISPLAY=:7", "HOME=" + mine}, mine + ":" + ours},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.empty() ? "no extra" : "extra PATH");
    const auto env = by_name(bench::child_environment(tmp / "child", c.extra));
    for (const auto& [name, values] : env) EXPECT_EQ(values.size(), 1u) << name;
    ASSERT_EQ(env.count("PATH"), 1u);
    EXPECT_TRUE(env.at("PATH")[0].ends_with(c.path)) << env.at("PATH")[0];
    // Before it, at most the folder of the Java wrapper the bench makes.
    const std::string before = env.at("PATH")[0].substr(0, env.at("PATH")[0].size() - c.path.size());
    EXPECT_TRUE(before.empty() || before == (tmp / "child" / "bin").string() + ":") << before;
  }
}

}  // namespace
}  // namespace kw
