#pragma once
// A stand-in Modrinth on 127.0.0.1 for the tests of mods and plugins: an App whose endpoint
// "modrinth" points at it, with loopback download targets allowed, server folders whose jar name
// tells their platform and version, and Modrinth's JSON forms of versions and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "lib/app.h"
#include "lib/digest.h"
#include "unit/support/files.h"
#include "unit/support/run_task.h"
#include "unit/support/stand_in_http.h"
#include "unit/support/temp_dir.h"

namespace kw::test {

inline AppOptions modrinth_app_options(const std::filesystem::path& data) {
  AppOptions o;
  o.data_dir = data;
  o.workers = 2;
  o.allow_loopback_targets = true;
  return o;
}

struct ModrinthTest : ::testing::Test {
  TempDir dir;
  StandInHttp modrinth;
  App app{modrinth_app_options(dir / "data")};

  ModrinthTest() { app.endpoints().set("modrinth", modrinth.url()); }

  // A server folder `name` holding an empty server jar named `jar` ("fabric-1.20.1.jar" is a
  // Fabric server of 1.20.1, "server.jar" a vanilla one of unknown version).
  std::string server(const std::string& name, const std::string& jar) {
    const auto folder = dir / name;
    write_file(folder / jar, "");
    return folder.string();
  }

  template <class T>
  T run(Task<T> task) {
    return run_task(app, std::move(task));
  }

  // A file served at /files/{name}, listed with its true size and SHA-512 (or those given).
  nlohmann::json file(const std::string& name, const std::string& bytes, bool primary = true) {
    modrinth.route("GET", "/files/" + name, StandInReply{200, {}, bytes});
    return {
        {"url", modrinth.url("/files/" + name)},
        {"filename", name},
        {"primary", primary},
        {"size", bytes.size()},
        {"hashes", {{"sha1", digest_hex(DigestKind::Sha1, bytes)}, {"sha512", digest_hex(DigestKind::Sha512, bytes)}}}};
  }

  static nlohmann::json version(const std::string& id, std::vector<std::string> loaders,
                                std::vector<std::string> game_versions, std::vector<nlohmann::json> files,
                                const std::string& number = "") {
    return {{"id", id},
            {"name", "Version " + id},
            {"version_number", number.empty() ? id : number},
            {"loaders", std::move(loaders)},
            {"game_versions", std::move(game_versions)},
            {"files", std::move(files)}};
  }
};

}  // namespace kw::test
