#pragma once
// The Modrinth API's replies as the program reads them, and the reply records the page's browse
// commands answer with. Each read record keeps only the keys the program uses; Modrinth's many
// other keys are skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"

namespace kw {

// ---- read from the Modrinth API

// One search result (a project); also written to the page with the same ten keys.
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

struct SearchResponse {
  std::vector<ModrinthHit> hits;
};
KW_RECORD(SearchResponse, "SearchResponse", KW_REQUIRED(hits));

struct GalleryImage {
  std::string url;
};
KW_RECORD(GalleryImage, "GalleryImage", KW_REQUIRED(url));

struct ProjectResponse {
  std::string body;
  std::vector<GalleryImage> gallery;
};
KW_RECORD(ProjectResponse, "ProjectResponse", KW_REQUIRED(body), KW_REQUIRED(gallery));

// A project another project depends on; also written to the page.
struct DependencyProject {
  std::string id;
  std::string title;
  bool operator==(const DependencyProject&) const = default;
};
KW_RECORD(DependencyProject, "DependencyProject", KW_REQUIRED(id), KW_REQUIRED(title));

struct DependenciesResponse {
  std::vector<DependencyProject> projects;
};
KW_RECORD(DependenciesResponse, "DependenciesResponse", KW_REQUIRED(projects));

// The checksums Modrinth lists for a file (lower-case hex).
struct ModrinthHashes {
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
};
KW_RECORD(ModrinthHashes, "ModrinthHashes", KW_OPTIONAL_DEFAULT_NONE(sha1), KW_OPTIONAL_DEFAULT_NONE(sha512));

// One downloadable file of a version. `hashes` and `size` are what a download is checked against.
struct ModrinthFile {
  std::string url;
  std::string filename;
  bool primary = false;
  std::optional<ModrinthHashes> hashes;
  std::optional<std::uint64_t> size;
};
KW_RECORD(ModrinthFile, "ModrinthFile",
          KW_REQUIRED(url),
          KW_REQUIRED(filename),
          KW_REQUIRED(primary),
          KW_OPTIONAL_DEFAULT_NONE(hashes),
          KW_OPTIONAL_DEFAULT_NONE(size));

struct ModrinthVersion {
  std::string id;
  std::string name;
  std::string version_number;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::uint64_t downloads = 0;
  std::string date_published;  // as sent
  std::vector<ModrinthFile> files;
};
KW_RECORD(ModrinthVersion, "ModrinthVersion",
          KW_DEFAULT(id, ""),
          KW_DEFAULT(name, ""),
          KW_DEFAULT(version_number, ""),
          KW_REQUIRED(game_versions),
          KW_REQUIRED(loaders),
          KW_DEFAULT(downloads, 0),
          KW_DEFAULT(date_published, ""),
          KW_REQUIRED(files));

// ---- written to the page

// One version of a project with its chosen file (empty texts when it has none).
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

// `gallery` holds the pictures' addresses.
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

}  // namespace kw
