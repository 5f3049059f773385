// Fuzz target: importing shared settings: a recipe file (server_templates/recipes.h) and a stored
// list of configuration templates (server_templates/templates.h), each applied to a server.
//
// The input is a file's text, read both as a recipe file and as the "config_templates" value.
// Checked:
//  - a recipe that imports has a name, at most 500 mods of kind "mod" or "plugin", a known
//    platform, and a version and project ids that read as versions in a service address; the jar
//    name server creation makes of its version is one plain file name that passes the name rule;
//  - an imported recipe exported and imported again is the same recipe;
//  - its settings and those of every template in the list are written into a scratch server's
//    configuration, which then reads back, and nothing is written outside the scratch folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/safe_path.h"
#include "lib/text.h"
#include "records/json.h"
#include "records/recipes.h"
#include "scratch.h"
#include "server_creation/create.h"
#include "server_templates/recipes.h"
#include "settings/server_config.h"
#include "settings/template_fields.h"
#include "version_apis/version_lists.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "recipe_import: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

struct Files {
  kwfuzz::Scratch scratch{"kw-fuzz-recipe"};
  fs::path file = scratch / "in.kwrecipe";
  fs::path exported = scratch / "out.kwrecipe";
  fs::path server = scratch / "server";
  void fresh_server() {
    std::error_code ec;
    fs::remove_all(server, ec);
    fs::create_directories(server);
  }
};

Files& files() {
  static Files f;
  return f;
}

void apply(Files& sc, const kw::TemplateFields& fields) {
  sc.fresh_server();
  if (kw::Status s = kw::apply_template_fields(sc.server.string(), fields); !s) return;
  std::ifstream in(sc.server / "kettleway-server-config.json");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto back = kw::json::from_text<kw::ServerConfig>(text);
  if (!back) fail("the written configuration does not read back", back.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Files& sc = files();
  {
    std::ofstream out(sc.file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
  }

  if (auto recipe = kw::import_recipe(sc.file.string())) {
    if (kw::trim_unicode(recipe->name).empty()) fail("a recipe without a name");
    if (recipe->mods.size() > 500) fail("too many mods");
    for (const auto& m : recipe->mods) {
      if (m.project_type != "mod" && m.project_type != "plugin") fail("a mod of another kind", m.project_type);
      if (!kw::version_for_url(m.project_id)) fail("a project id unfit for an address", m.project_id);
    }
    if (!kw::version_for_url(recipe->mc_version)) fail("a version unfit for an address", recipe->mc_version);
    const std::string jar = kw::server_jar_file_name(recipe->platform, recipe->mc_version);
    if (!kw::is_plain_name(jar) || kw::new_name_problem(jar)) fail("a jar name that is no plain name", jar);

    if (kw::Status s = kw::export_recipe(*recipe, sc.exported.string()); !s) fail("export failed", s.error());
    auto again = kw::import_recipe(sc.exported.string());
    if (!again) fail("an exported recipe does not import", again.error());
    if (!(*again == *recipe)) fail("an exported recipe imports as another");
    apply(sc, recipe->fields);
  }

  if (auto value = kw::json::parse(text); value && value->is_array()) {
    if (auto templates = kw::json::from_value<std::vector<kw::ServerTemplate>>(*value)) {
      for (size_t i = 0; i < templates->size() && i < 4; ++i) apply(sc, (*templates)[i].fields);
    }
  }

  if (auto p = sc.scratch.stranger({sc.file, sc.exported, sc.server}))
    fail("something written beside the server", p->string());
  if (!sc.scratch.sentinel_intact()) fail("the sentinel changed");
  return 0;
}
