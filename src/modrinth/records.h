#pragma once
// The Modrinth API's replies as the program reads them (the reply records the page sees are in
// records/mods.h). Each record keeps only the keys the program uses; Modrinth's many other keys
// are skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"
#include "records/mods.h"

namespace kw {

// ---- read from the Modrinth API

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

}  // namespace kw
