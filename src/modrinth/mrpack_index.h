/*
 * Turns the text of a modpack index into plain records. read_mrpack_index takes the top level and
 * the dependency map apart by hand, then passes the files array to the record reader, which
 * follows the KW_RECORD line of each struct. The first problem met ends the read with its error,
 * so a caller gets a complete index or none.
 */
#pragma once
// The part of a modpack's modrinth.index.json that is read.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "records/json.h"

namespace kw {

struct MrpackEnv {
  std::optional<std::string> server;
};
KW_RECORD(MrpackEnv, "MrpackEnv", KW_OPTIONAL_DEFAULT_NONE(server));

struct MrpackHashes {
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
};
KW_RECORD(MrpackHashes, "MrpackHashes", KW_OPTIONAL_DEFAULT_NONE(sha1), KW_OPTIONAL_DEFAULT_NONE(sha512));

struct MrpackFile {
  std::string path;
  std::vector<std::string> downloads;
  std::optional<MrpackEnv> env;
  std::optional<MrpackHashes> hashes;
  std::optional<std::uint64_t> file_size;
};
// The size is stored under the JSON key "fileSize", which differs from the member's name, so the
// key is spelled out.
KW_RECORD(MrpackFile, "MrpackFile",
          KW_REQUIRED(path),
          KW_REQUIRED(downloads),
          KW_OPTIONAL_DEFAULT_NONE(env),
          KW_OPTIONAL_DEFAULT_NONE(hashes),
          KW_KEY("fileSize", KW_OPTIONAL_DEFAULT_NONE(file_size)));

struct MrpackIndex {
  std::map<std::string, std::string> dependencies;
  std::vector<MrpackFile> files;
};

// Reads the index text: `dependencies` (an object of texts) and `files` are required, other keys
// are ignored. Errors are the JSON reader's texts.
inline Result<MrpackIndex> read_mrpack_index(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return err(doc.error());
  if (!doc->is_object()) return err("invalid type: " + json::describe(*doc) + ", expected struct MrpackIndex");
  auto deps = doc->find("dependencies");
  if (deps == doc->end()) return err("missing field `dependencies`");
  // Both keys are looked up before either value's type is checked, so a missing `files` is
  // reported ahead of a `dependencies` of the wrong type.
  auto files = doc->find("files");
  if (files == doc->end()) return err("missing field `files`");
  if (!deps->is_object()) return err("invalid type: " + json::describe(*deps) + ", expected a map");
  MrpackIndex index;
  // One value that is not a string fails the whole index: {"minecraft": "1.20.1", "forge": 47} is
  // refused at the number.
  for (auto it = deps->begin(); it != deps->end(); ++it) {
    if (!it->is_string()) return err("invalid type: " + json::describe(*it) + ", expected a string");
    index.dependencies[it.key()] = it->get<std::string>();
  }
  auto read = json::from_value<std::vector<MrpackFile>>(*files);
  if (!read) return err(read.error());
  index.files = std::move(*read);
  return index;
}

}  // namespace kw
