// Fuzz target: a modpack's index (server_templates/mrpack_index.h) and what the install makes of it
// (modrinth/modpack.h, modrinth/paths.h).
//
// The input is the text of "modrinth.index.json". Checked:
//  - a failed reading says where ("… at line L column C");
//  - an index read is written and read back as the same index;
//  - the loader found for its dependencies is one the install knows, with the pack's own version;
//  - every file path either is refused or joins below the server folder, component by component,
//    with no "..", no control character and no bidirectional text control in it, and a path the
//    program keeps for itself is recognised by its first component whatever the separators.
#include "server_templates/mrpack_index.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/safe_path.h"
#include "modrinth/modpack.h"
#include "modrinth/paths.h"
#include "records/json.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "mrpack_index: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = kw::read_mrpack_index(text);
  if (!index) {
    const std::string& m = index.error();
    const auto at = m.rfind(" at line ");
    if (at == std::string::npos || m.find(" column ", at) == std::string::npos)
      fail("reading error without a position", m);
    return 0;
  }

  const std::string compact = kw::json::to_compact(*index);
  auto again = kw::read_mrpack_index(compact);
  if (!again) fail("written index does not read back", compact + "\n" + again.error());
  if (!(*again == *index)) fail("written index reads back as another", compact);

  const auto& deps = index->dependencies;
  if (auto target = kw::detect_modpack_loader(deps)) {
    if (target->platform != "forge" && target->platform != "neoforge" && target->platform != "fabric")
      fail("unknown loader", target->platform);
    if (target->mc_version != deps.at("minecraft")) fail("the version is not the pack's");
  }

  const fs::path folder = "/srv/pack";
  for (const auto& f : index->files) {
    auto joined = kw::safe_join(folder, f.path);
    if (!joined) {
      if (!joined.error().starts_with("Refusing unsafe file ")) fail("refusal of another kind", joined.error());
      continue;
    }
    if (!kw::path_is_within(*joined, folder)) fail("a path joined outside the folder", f.path);
    for (const auto& part : joined->lexically_relative(folder)) {
      const std::string p = part.string();
      if (p == ".." || p.empty()) fail("a climbing component", f.path);
      if (kw::new_name_problem(p)) fail("a component that fails the name rule", f.path);
    }
    const std::string first = joined->lexically_relative(folder).begin()->string();
    if (kw::is_program_file(f.path) != kw::is_program_file(first)) fail("program files judged by separators", f.path);
  }
  return 0;
}
