#pragma once
// Keyring tests that run in a child process of the test program (libsecret reads its bus name and
// the session bus once per process), and the local API requests they make.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/local_api.h"
#include "lib/app.h"
#include "unit/support/run_task.h"

extern char** environ;

namespace kw::test {

// Runs this test program again with only `test` selected, with `env` ("NAME=value") in place of
// those variables of this process (and no DISPLAY).
inline int run_child(const std::string& test, const std::vector<std::string>& env) {
  auto replaced = [&](const char* entry) {
    if (std::strncmp(entry, "DISPLAY=", 8) == 0) return true;
    for (const auto& e : env)
      if (std::strncmp(entry, e.c_str(), e.find('=') + 1) == 0) return true;
    return false;
  };
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e)
    if (!replaced(*e)) env_store.emplace_back(*e);
  env_store.insert(env_store.end(), env.begin(), env.end());
  env_store.push_back("KW_KEYRING_CHILD=1");
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=" + test;
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool in_child() { return std::getenv("KW_KEYRING_CHILD") != nullptr; }

// The API key stored in the keyring by the tests, of the form the program makes.
inline const std::string kApiKey(64, 'e');

// One request to the local API with `authorization`, answered as the server would.
inline LocalApiReply api_request(App& app, const std::string& target,
                                 std::optional<std::string> authorization = "Bearer " + kApiKey) {
  return run_task(app, answer_local_api_request(app, LocalApiRequest{"GET", target, authorization, ""}));
}
inline std::string error_body(std::string_view words) { return nlohmann::json{{"error", std::string(words)}}.dump(); }

}  // namespace kw::test
