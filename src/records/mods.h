#pragma once
// Records of the mods and plugins commands: Modrinth projects and versions as the page sees them,
// and the compatibility verdict on one mod jar.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"

namespace kw {

// One search result (a project), read from Modrinth's search reply and passed to the page with the
// same keys; keys Modrinth sends beyond these are skipped.
struct ModrinthHit {
  std::string project_id;
  std::string slug;
  std::string title;
  std::string description;
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  std::vector<std::string> categories;
  std::vector<std::string> versions;
  std::string client_side;
  std::string server_side;
  bool operator==(const ModrinthHit&) const = default;
};
KW_RECORD(ModrinthHit, "ModrinthHit",
          KW_REQUIRED(project_id),
          KW_REQUIRED(slug),
          KW_REQUIRED(title),
          KW_REQUIRED(description),
          KW_OPTIONAL(icon_url),
          KW_REQUIRED(downloads),
          KW_REQUIRED(categories),
          KW_REQUIRED(versions),
          KW_REQUIRED(client_side),
          KW_REQUIRED(server_side));

// A project that another project depends on.
struct DependencyProject {
  std::string id;
  std::string title;
  bool operator==(const DependencyProject&) const = default;
};
KW_RECORD(DependencyProject, "DependencyProject",
          KW_REQUIRED(id),
          KW_REQUIRED(title));

// One version of a project. `filename` and `file_url` name the version's primary file (else its
// first); both are empty when the version has no file.
struct VersionSummary {
  std::string id;
  std::string name;
  std::string version_number;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::uint64_t downloads = 0;
  std::string date_published;
  std::string filename;
  std::string file_url;
  bool operator==(const VersionSummary&) const = default;
};
KW_RECORD(VersionSummary, "VersionSummary",
          KW_REQUIRED(id),
          KW_REQUIRED(name),
          KW_REQUIRED(version_number),
          KW_REQUIRED(game_versions),
          KW_REQUIRED(loaders),
          KW_REQUIRED(downloads),
          KW_REQUIRED(date_published),
          KW_REQUIRED(filename),
          KW_REQUIRED(file_url));

// One version of a modpack.
struct ModpackVersionSummary {
  std::string id;
  std::string name;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  bool operator==(const ModpackVersionSummary&) const = default;
};
KW_RECORD(ModpackVersionSummary, "ModpackVersionSummary",
          KW_REQUIRED(id),
          KW_REQUIRED(name),
          KW_REQUIRED(game_versions),
          KW_REQUIRED(loaders));

// The details of one project: its description as Markdown, the addresses of its gallery pictures,
// and the projects it requires.
struct ProjectDetails {
  std::string body;
  std::vector<std::string> gallery;
  std::vector<DependencyProject> required_dependencies;
  bool operator==(const ProjectDetails&) const = default;
};
KW_RECORD(ProjectDetails, "ProjectDetails",
          KW_REQUIRED(body),
          KW_REQUIRED(gallery),
          KW_REQUIRED(required_dependencies));

// Whether one mod jar suits a server: `status` is "compatible", "incompatible" or "unknown";
// `detail` one sentence for the user.
struct ModCompatResult {
  std::string filename;
  std::string status;
  std::string detail;
  bool operator==(const ModCompatResult&) const = default;
};
KW_RECORD(ModCompatResult, "ModCompatResult",
          KW_REQUIRED(filename),
          KW_REQUIRED(status),
          KW_REQUIRED(detail));

}  // namespace kw
