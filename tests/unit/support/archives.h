#pragma once
// ZIP archives for tests: jars made by the JDK's jar tool, and archives of any shape (entry order,
// folder entries, hostile or non-UTF-8 names, raw bytes) made by Python's zipfile.
//
//   make_jar(dir / "a.jar", {{"META-INF/MANIFEST.MF", "Modrinth-Project-Id: abc\n"}});
//   make_zips({{dir / "p.mrpack", {{"modrinth.index.json", index}, {"overrides/../x", "bad"}}}});
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/hex.h"
#include "unit/support/temp_dir.h"

namespace kw::test {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;  // name (a trailing '/' is a folder), bytes

inline void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A jar of `files` (relative path -> bytes) as the jar tool stores them, with no manifest of its
// own: a META-INF/MANIFEST.MF among the files is stored as given.
inline void make_jar(const std::filesystem::path& jar, const ZipEntries& files) {
  TempDir staging;
  for (const auto& [name, bytes] : files) write_bytes(staging.path() / name, bytes);
  std::filesystem::create_directories(jar.parent_path());
  const std::string cmd = "jar -J-XX:-UsePerfData --create --no-manifest --file '" + jar.string() + "' -C '" +
                          staging.path().string() + "' . 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Several archives in one Python run, each with its entries in the order given (names as given).
inline void make_zips(const std::vector<std::pair<std::filesystem::path, ZipEntries>>& archives) {
  nlohmann::json spec = nlohmann::json::array();
  for (const auto& [path, entries] : archives) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, bytes] : entries) {
      auto hex = [](std::string_view s) { return hex_encode({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); };
      list.push_back({hex(name), hex(bytes)});
    }
    std::filesystem::create_directories(path.parent_path());
    spec.push_back({path.string(), list});
  }
  TempDir work;
  std::ofstream(work.path() / "spec.json") << spec.dump();
  std::ofstream(work.path() / "make.py") << R"(import json, sys, zipfile
for path, entries in json.load(open(sys.argv[1])):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo()
            info.filename = bytes.fromhex(name).decode("utf-8", "surrogateescape")
            info.compress_type = zipfile.ZIP_DEFLATED
            if info.filename.endswith("/"):
                info.external_attr = 0o40755 << 16 | 0x10
            z.writestr(info, bytes.fromhex(data))
)";
  const std::string cmd =
      "python3 '" + (work.path() / "make.py").string() + "' '" + (work.path() / "spec.json").string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

inline void make_zip(const std::filesystem::path& path, const ZipEntries& entries) { make_zips({{path, entries}}); }

}  // namespace kw::test
