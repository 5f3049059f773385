#pragma once
// Jars inside jars for the tests: an entry may hold the bytes of another jar made by make_jar.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "temp_dir.h"
#include "unit/support/archives.h"

namespace kw::test {

// The jar itself is made by make_jar (archives.h): one maker of jars for every test.
using JarEntries = ZipEntries;

// The bytes of a jar of these entries, to put inside another.
inline std::string jar_bytes(const JarEntries& entries) {
  TempDir dir;
  make_jar(dir.path() / "inner.jar", entries);
  return read_file(dir.path() / "inner.jar");
}

}  // namespace kw::test
