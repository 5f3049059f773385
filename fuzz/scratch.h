#pragma once
// A scratch folder for the fuzz targets that write files: made once per process in the temporary
// folder, with a sentinel file beside what a target writes, removed at exit. A target checks after
// each input that the sentinel kept its text and that nothing but the names it expects appeared.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>

namespace kwfuzz {

class Scratch {
 public:
  explicit Scratch(const char* prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) {
      std::fprintf(stderr, "%s: no scratch folder\n", prefix);
      std::abort();
    }
    base_ = tmpl;
    std::ofstream(sentinel()) << "sentinel";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::filesystem::path operator/(const char* name) const { return base_ / name; }
  std::filesystem::path sentinel() const { return base_ / "sentinel.txt"; }

  // Whether the sentinel still holds its text.
  bool sentinel_intact() const {
    std::ifstream in(sentinel());
    return std::string((std::istreambuf_iterator<char>(in)), {}) == "sentinel";
  }
  // A name in the folder that is neither the sentinel nor one of `expected`, if there is one.
  std::optional<std::filesystem::path> stranger(std::initializer_list<std::filesystem::path> expected) const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(base_, ec)) {
      if (e.path() == sentinel()) continue;
      bool known = false;
      for (const auto& p : expected) known = known || e.path() == p;
      if (!known) return e.path();
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path base_;
};

}  // namespace kwfuzz
