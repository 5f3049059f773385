#pragma once
// Real jars for the tests, packed by the JDK's `jar` tool from a list of entries (a name and its
// bytes; an entry may hold another jar made the same way).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "temp_dir.h"
#include "zip_tools.h"

namespace kw::test {

using JarEntries = std::vector<std::pair<std::string, std::string>>;

inline void make_jar(const std::filesystem::path& out, const JarEntries& entries) {
  TempDir staging;
  for (const auto& [name, bytes] : entries) {
    std::filesystem::create_directories((staging.path() / name).parent_path());
    write_file(staging.path() / name, bytes);
  }
  std::filesystem::create_directories(out.parent_path());
  const auto r = run_command("jar -J-XX:-UsePerfData --create --no-manifest --file " + quoted(out) + " -C " +
                             quoted(staging.path()) + " .");
  if (r.status != 0) throw std::runtime_error("jar failed: " + r.output);
}

// The bytes of a jar of these entries, to put inside another.
inline std::string jar_bytes(const JarEntries& entries) {
  TempDir dir;
  make_jar(dir.path() / "inner.jar", entries);
  return read_file(dir.path() / "inner.jar");
}

}  // namespace kw::test
