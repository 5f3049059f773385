#pragma once
// Saved configuration templates (the list under the settings key "config_templates") and
// shareable server recipes (one per recipe file), both carrying a `TemplateFields`.
#include <cstdint>
#include <string>
#include <vector>

#include "records/json.h"
#include "records/templates.h"

namespace kw {

struct ServerTemplate {
  std::string id;  // the saving time in Unix milliseconds, as decimal digits
  std::string name;
  std::uint64_t created_unix = 0;
  TemplateFields fields;
  bool operator==(const ServerTemplate&) const = default;
};
KW_RECORD(ServerTemplate, "ServerTemplate",
          KW_REQUIRED(id),
          KW_REQUIRED(name),
          KW_REQUIRED(created_unix),
          KW_REQUIRED(fields));

// A Modrinth project to install; `project_type` is "mod" or "plugin" as we write it, but any text
// reads here.
struct RecipeMod {
  std::string project_id;
  std::string project_type;
  bool operator==(const RecipeMod&) const = default;
};
KW_RECORD(RecipeMod, "RecipeMod",
          KW_REQUIRED(project_id),
          KW_REQUIRED(project_type));

struct ServerRecipe {
  std::string name;
  std::string platform;
  std::string mc_version;
  TemplateFields fields;
  std::vector<RecipeMod> mods;
  bool operator==(const ServerRecipe&) const = default;
};
KW_RECORD(ServerRecipe, "ServerRecipe",
          KW_REQUIRED(name),
          KW_REQUIRED(platform),
          KW_REQUIRED(mc_version),
          KW_REQUIRED(fields),
          KW_REQUIRED(mods));

}  // namespace kw
