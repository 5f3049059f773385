// Fuzz target: the JDK archive reader (java_manager/archive.cpp, extract_java_archive).
//
// The input is the archive file: a tar stream, gzip-compressed or not (the reader passes plain
// bytes through as they are, so the fuzzer can work on the tar headers directly). It is unpacked
// into a scratch runtime folder, beside a sentinel file and a sibling folder. Checked:
//  - a failure says "Invalid Java archive: …" or is the system's text ("… (os error N)");
//  - nothing is written outside the runtime folder: the sentinel keeps its text, the sibling stays
//    empty, and no other name appears beside the runtime folder;
//  - every link kept in the runtime folder that leads anywhere leads inside it.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "java_manager/java_manager.h"
#include "lib/safe_path.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "java_archive: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

struct Files {
  kwfuzz::Scratch scratch{"kw-fuzz-jdk"};
  fs::path archive = scratch / "jdk.tar.gz";
  fs::path runtime = scratch / "runtime";
  fs::path sibling = scratch / "sibling";
  Files() { fs::create_directories(sibling); }
};

Files& files() {
  static Files f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Files& sc = files();
  {
    std::ofstream out(sc.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  std::error_code ec;
  fs::remove_all(sc.runtime, ec);
  fs::create_directories(sc.runtime);

  kw::Status s = kw::extract_java_archive(sc.archive, sc.runtime);
  if (!s && !s.error().starts_with("Invalid Java archive: ") && s.error().find("(os error ") == std::string::npos)
    fail("a failure of another kind", s.error());

  char* real_root = ::realpath(sc.runtime.c_str(), nullptr);
  if (!real_root) fail("the runtime folder went");
  const fs::path root(real_root);
  std::free(real_root);
  for (fs::recursive_directory_iterator it(sc.runtime, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    char* real = ::realpath(it->path().c_str(), nullptr);
    if (!real) continue;  // leads nowhere
    const fs::path target(real);
    std::free(real);
    if (!kw::path_is_within(target, root))
      fail("a link that leads out", it->path().string() + " -> " + target.string());
  }

  if (auto p = sc.scratch.stranger({sc.archive, sc.runtime, sc.sibling}))
    fail("something written beside the runtime", p->string());
  if (!fs::is_empty(sc.sibling, ec)) fail("something written into the sibling folder");
  if (!sc.scratch.sentinel_intact()) fail("the sentinel changed");
  return 0;
}
