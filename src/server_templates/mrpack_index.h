#pragma once
// The index of a modpack archive (.mrpack): the entry "modrinth.index.json", read into the few
// parts the modpack install uses. Everything else in the index (format version, game, the pack's
// name, version and summary, the client side of each file's environment) is skipped.
//
//   Result<MrpackIndex> index = read_mrpack_index(bytes_of_the_entry);
//   // index->dependencies: "minecraft" (the game version), and one of "forge", "neoforge",
//   // "fabric-loader", "quilt-loader" naming the loader.
//   // index->files: in document order; fetch downloads[0] into `path` under the server folder
//   // unless `downloads` is empty or env->server is exactly "unsupported". The paths are the
//   // pack's own text: refuse absolute ones and ones that climb out of the folder.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "records/json.h"

namespace kw {

// A file's server-side requirement as the format words it ("required", "optional",
// "unsupported"), taken as written.
struct MrpackEnv {
  std::optional<std::string> server;
  bool operator==(const MrpackEnv&) const = default;
};
KW_RECORD(MrpackEnv, "MrpackEnv",
          KW_OPTIONAL(server));

// The digests a file is listed with, as hex texts; the download is checked against those given.
struct MrpackHashes {
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
  bool operator==(const MrpackHashes&) const = default;
};
KW_RECORD(MrpackHashes, "MrpackHashes", KW_OPTIONAL_DEFAULT_NONE(sha1), KW_OPTIONAL_DEFAULT_NONE(sha512));

struct MrpackFile {
  std::string path;                    // inside the server folder, as written in the index
  std::vector<std::string> downloads;  // addresses, in document order; may be empty
  std::optional<MrpackEnv> env;
  std::optional<MrpackHashes> hashes;
  std::optional<std::uint64_t> file_size;  // the listed size in bytes
  bool operator==(const MrpackFile&) const = default;
};
KW_RECORD(MrpackFile, "MrpackFile",
          KW_REQUIRED(path),
          KW_REQUIRED(downloads),
          KW_OPTIONAL(env),
          KW_OPTIONAL_DEFAULT_NONE(hashes),
          KW_KEY("fileSize", KW_OPTIONAL_DEFAULT_NONE(file_size)));

struct MrpackIndex {
  json::TextMap<std::string> dependencies;  // looked up by key; a key given twice keeps its last value
  std::vector<MrpackFile> files;            // document order
  bool operator==(const MrpackIndex&) const = default;
};
KW_RECORD(MrpackIndex, "MrpackIndex",
          KW_REQUIRED(dependencies),
          KW_REQUIRED(files));

// Reads the bytes of "modrinth.index.json". Any reading failure (not JSON, a missing `dependencies`
// or `files`, a value of the wrong type anywhere, trailing bytes) fails the whole index with the
// reader's message ending in " at line L column C"; there is no partial result.
Result<MrpackIndex> read_mrpack_index(std::string_view bytes);

}  // namespace kw
