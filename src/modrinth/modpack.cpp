#include "modrinth/modpack.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "lib/app.h"
#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/zip_reader.h"
#include "modrinth/browse.h"
#include "modrinth/install.h"
#include "modrinth/paths.h"
#include "server_creation/create.h"
#include "server_templates/mrpack_index.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxIndexBytes = std::uint64_t(64) << 20;

// A temporary file for the pack, removed when it goes.
struct TempFile {
  fs::path path;
  TempFile() {
    std::string tmpl = (fs::temp_directory_path() / "kettleway-modpack-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd >= 0) {
      ::close(fd);
      path = tmpl;
    }
  }
  ~TempFile() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

// The path under the server folder that an entry of the overrides stands for: the entry's safe
// name less its leading "overrides" or "server-overrides" component. None for other entries, for
// those folders themselves, for unsafe names (also when what follows the prefix would climb out of
// it), for names that fail the new-name rule, and for the program's own files.
std::optional<std::string> override_target(const ZipReader::Entry& entry) {
  if (!entry.name || entry.name->parts.size() < 2) return std::nullopt;
  const std::string& first = entry.name->parts.front();
  if (first != "overrides" && first != "server-overrides") return std::nullopt;
  // The name as written must stay inside its prefix on its own ("overrides/../x" does not).
  const std::string_view stored = entry.stored_name;
  auto rest = safe_entry_name(stored.substr(std::min(stored.size(), stored.find_first_of("/\\") + 1)));
  if (!rest || rest->parts.empty()) return std::nullopt;
  const std::string relative = rest->path();
  if (is_program_file(relative) || outside_name_problem(relative)) return std::nullopt;
  return relative;
}

Error too_large(std::uint64_t limit) {
  return err("The modpack unpacks to more than " + std::to_string(limit) + " bytes");
}

// Writes the overrides into the new server folder, in archive order: folders made, files created
// new and renamed into place, all below the folder's descriptor with no link followed on the way.
// Link entries are skipped.
Status unpack_overrides(const ZipReader& zip, const fs::path& folder, const ContentLimits& limits,
                        std::uint64_t& total) {
  auto entries = zip.entries();
  if (!entries) return err(entries.error());
  auto root = open_folder(folder);
  if (!root) return std::move(root).take_error();
  // What will be written passes the checks of every unpacking first: the room on the disk, the
  // total and the ratio, each name's depth, no two entries sharing their bytes.
  std::vector<ZipReader::Entry> written;
  for (const ZipReader::Entry& entry : *entries)
    if (override_target(entry) && !entry.is_link) written.push_back(entry);
  if (Status s = zip.check_unpack(written, root->get()); !s) return s;
  for (const ZipReader::Entry& entry : written) {
    auto relative = override_target(entry);
    std::vector<std::string> parts;
    for (size_t start = 0; start <= relative->size();) {
      const size_t end = std::min(relative->find('/', start), relative->size());
      parts.push_back(relative->substr(start, end - start));
      start = end + 1;
    }
    const bool is_folder = entry.name->is_folder;
    Result<UniqueFd> dir = make_folders_beneath(root->get(), parts, is_folder ? parts.size() : parts.size() - 1);
    if (!dir) return err(dir.error());
    if (is_folder) continue;
    Result<bool> placed = place_new_file(dir->get(), parts.back(), 0666, [&](int out) -> Status {
      return zip.stream(entry.index, limits.max_entry_bytes, [&](const char* data, std::size_t size) -> Status {
        total += size;
        if (total > limits.max_unpacked_bytes) return too_large(limits.max_unpacked_bytes);
        for (std::size_t done = 0; done < size;) {
          const ssize_t w = ::write(out, data + done, size - done);
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) return err(os_error_text(errno));
          done += std::size_t(w);
        }
        return ok();
      });
    });
    if (!placed) return err(placed.error());
  }
  return ok();
}

}  // namespace

Result<ModpackTarget> detect_modpack_loader(const std::map<std::string, std::string, std::less<>>& dependencies) {
  auto mc = dependencies.find("minecraft");
  if (mc == dependencies.end()) return err("This modpack doesn't specify a Minecraft version.");
  auto has = [&](const char* key) { return dependencies.count(key) > 0; };
  if (has("forge")) return ModpackTarget{"forge", mc->second};
  if (has("neoforge")) return ModpackTarget{"neoforge", mc->second};
  if (has("fabric-loader")) return ModpackTarget{"fabric", mc->second};
  if (has("quilt-loader")) return err("Quilt modpacks aren't supported yet - only Forge, NeoForge, and Fabric.");
  return err("Couldn't tell which mod loader this modpack needs.");
}

Task<Result<std::string>> install_modpack(App& app, std::string version_id, std::string parent_folder, std::string name,
                                          ServerCreator create, ContentLimits limits) {
  // 1-2: the version and its pack file.
  auto version = co_await fetch_version(app, version_id, "Failed to fetch modpack version with status ");
  if (!version) co_return err(version.error());
  const ModrinthFile* pack_file = chosen_file(*version);
  if (!pack_file) co_return err("This modpack version has no downloadable file.");

  // 3: the pack, into a temporary file.
  TempFile pack;
  if (pack.path.empty()) co_return err("Failed to download modpack: no temporary file could be made");
  Download d = co_await download_checked(app, shared_http_client(), HttpRequest("GET", pack_file->url),
                                         expected_of(*pack_file), limits.max_pack_bytes, pack.path);
  if (!d.ok())
    co_return err((d.while_reading ? "Failed to read downloaded modpack: " : "Failed to download modpack: ") + d.error);

  // 4-5: its index, and what server it needs.
  struct Opened {
    std::optional<ZipReader> zip;
    Result<MrpackIndex> index = err("");
  };
  Opened opened = co_await app.runtime().run_blocking([&]() -> Opened {
    Opened o;
    auto zip = ZipReader::open(pack.path);
    if (!zip) {
      o.index = err("Modpack file isn't a valid archive: " + zip.error());
      return o;
    }
    auto entry = zip->find("modrinth.index.json");
    if (!entry) {
      o.index = err("Modpack is missing modrinth.index.json - not a valid .mrpack file.");
      return o;
    }
    auto text = zip->read(*entry, kMaxIndexBytes);
    if (!text) {
      o.index = err(text.error());
      return o;
    }
    auto index = read_mrpack_index(*text);
    o.index = index ? std::move(index) : Result<MrpackIndex>(err("Couldn't parse modpack index: " + index.error()));
    o.zip.emplace(std::move(*zip));
    return o;
  });
  if (!opened.index) co_return err(opened.index.error());
  const MrpackIndex& index = *opened.index;
  auto target = detect_modpack_loader(index.dependencies);
  if (!target) co_return err(target.error());

  // 6: the server itself, made inside a folder under a hidden name beside the target: the pack's
  // files go in there too, and the whole takes its name only at the end, so that a kill leaves no
  // half-installed server under the name and a failure removes only what this install made.
  const fs::path new_folder = fs::path(parent_folder) / name;
  if (Status s = check_folder_name(name); !s) co_return std::move(s).take_error();
  if (Status s = check_target_free(new_folder); !s) co_return std::move(s).take_error();
  Result<PendingFolder> staged = co_await app.runtime().run_blocking(
      [&app, new_folder] { return make_new_server_folder(app, new_folder, "modpack"); });
  if (!staged) co_return std::move(staged).take_error();
  Result<std::string> created =
      co_await create(app, target->platform, target->mc_version, staged->path().string(), name);
  auto fail = [&](std::string message) -> Task<Result<std::string>> {
    co_return co_await app.runtime().run_blocking(
        [&, message] { return cleanup_failed_creation(err(message), *staged, new_folder); });
  };
  if (!created) co_return co_await fail(created.error());
  const fs::path folder = *created;

  // 7: the overrides.
  std::uint64_t total = 0;
  Status unpacked =
      co_await app.runtime().run_blocking([&] { return unpack_overrides(*opened.zip, folder, limits, total); });
  if (!unpacked) co_return co_await fail(unpacked.error());

  // 8: the pack's files, one after another.
  for (const MrpackFile& f : index.files) {
    if ((f.env && f.env->server == "unsupported") || f.downloads.empty()) continue;
    auto path = safe_join(folder, f.path);
    if (path && is_program_file(f.path)) path = err("Refusing unsafe file path: " + f.path);
    if (!path) co_return co_await fail(path.error());
    ExpectedFile expected;
    if (f.hashes) {
      expected.sha1 = f.hashes->sha1;
      expected.sha512 = f.hashes->sha512;
    }
    expected.size = f.file_size;
    Download got = co_await download_checked(app, shared_http_client(), HttpRequest("GET", f.downloads.front()),
                                             expected, limits.max_file_bytes);
    if (!got.ok())
      co_return co_await fail((got.while_reading ? "Failed to read " : "Failed to download ") + f.path + ": " +
                              got.error);
    total += got.bytes.size();
    if (total > limits.max_unpacked_bytes) co_return co_await fail(too_large(limits.max_unpacked_bytes).message);
    // Written below the new folder's handle: a link on the way, whoever put it there, is refused.
    Status written = co_await app.runtime().run_blocking([&]() -> Status {
      auto root = ServerRoot::open(folder);
      if (!root) return std::move(root).take_error();
      const std::string relative = *root_relative(f.path);  // safe_join took the text
      const size_t slash = relative.rfind('/');
      const std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash);
      UniqueFd dir = root->make_folders(parent);
      if (!dir) return root_error(errno, relative);
      return write_file_atomically_at(dir.get(), relative.substr(slash + 1), got.bytes);
    });
    if (!written) co_return co_await fail(written.error());
  }
  // Whole: the server takes its name beside the hidden folder, never replacing what is there.
  co_return co_await app.runtime().run_blocking([&]() -> Result<std::string> {
    if (rename_no_replace(staged->fd(), name.c_str(), staged->parent_fd(), name.c_str()) != 0) {
      const int e = errno;
      Status taken = check_target_free(new_folder);
      return cleanup_failed_creation(taken ? Status(err(os_error_text(e))) : std::move(taken), *staged, new_folder);
    }
    (void)staged->remove();  // empty now
    return new_folder.string();
  });
}

Task<Result<std::string>> install_modrinth_modpack(App& app, std::string project_id, std::string version_id,
                                                   std::string parent_folder, std::string name) {
  co_return co_await install_modpack(app, std::move(version_id), std::move(parent_folder), std::move(name),
                                     &create_server, ContentLimits{});
}

}  // namespace kw
