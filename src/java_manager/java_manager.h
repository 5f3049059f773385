#pragma once
// The Java runtimes the servers run on: the Java major version a Minecraft version needs, and the
// program's own runtimes under the application data folder (java/<major>/bin/java), downloaded
// from the Adoptium API (linux x64 JDK, tar.gz) the first time they are needed.
//
// How starting uses it (a version known from get_server_info):
//
//   std::uint8_t major = co_await resolve_java_major(app, *version);
//   Result<std::filesystem::path> java = co_await ensure_java_runtime(app, major);
//   std::string program = java ? java->string() : "java";   // a failure falls back to PATH
//
// ensure_java_runtime emits "download-progress" {"label": "Java 21", "percent"} through app.events()
// while it downloads: 0 at the start, then up to 90 by the bytes of the package as they arrive (in
// whole steps, when its length is announced), and 100 once it is unpacked. A downloaded archive is checked against the
// SHA-256 that Adoptium publishes for the package before anything is unpacked, and is unpacked into a staging folder
// that is renamed into place only when bin/java is there, so a failed download leaves no partial runtime behind.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"
#include "lib/zip_limits.h"

namespace kw {

class App;

// The largest replies read from Adoptium: a metadata reply (the releases, the assets listing, a
// checksum document) and the JDK package written to disk (about 200 MB today). Larger ones fail the
// request with the client's "Response is larger than {} bytes". An App part; tests lower them.
//
// And how long they may take, so that a reply that trickles never keeps a start waiting without end.
// A metadata reply is small: it has a fixed deadline. The package keeps every download's pace
// (DownloadPace, lib/download_limits.h): with the usual two minutes' grace and 32 KiB a second, a
// 200 MB package may take up to about an hour and three quarters on a link slower than any
// broadband, while a trickle fails a little after two minutes.
struct JavaDownloadLimits {
  std::uint64_t max_metadata_bytes = std::uint64_t(4) << 20;
  std::uint64_t max_package_bytes = std::uint64_t(1) << 30;
  std::chrono::milliseconds metadata_deadline{std::chrono::seconds(60)};
};

// The major used when the version table has no answer and the LTS query fails.
inline constexpr std::uint8_t JAVA_FALLBACK_MAJOR = 21;

// The Java major of a Minecraft release: 1.0-1.16 → 8, 1.17-1.19 → 17, 1.20-1.20.4 → 17,
// 1.20.5+ → 21, 1.21 → 21; none for anything else (1.22+, 2.x, snapshots). Pure.
std::optional<std::uint8_t> java_major_for_mc_version(std::string_view version);

// Adoptium's latest long-term-support major (GET {adoptium}/v3/info/available_releases, field
// `most_recent_lts`); none on any failure.
Task<std::optional<std::uint8_t>> fetch_latest_lts_java(App& app);

// The table, else the LTS query, else JAVA_FALLBACK_MAJOR. Never fails.
Task<std::uint8_t> resolve_java_major(App& app, std::string version);

// {data dir}/java/{major}; nothing is created. Error: "Could not resolve app data directory: {}".
Result<std::filesystem::path> java_install_dir(App& app, std::uint8_t major);

// The path of the runtime's bin/java: at once when present (no event, no network), else after
// downloading and unpacking it. Errors: "Failed to download Java {}: {}", "Adoptium returned {} for
// Java {}" (e.g. "404 Not Found"), "Failed to read Java {} download: {}", "Java {} download does not
// match its published SHA-256 checksum", "Could not get the checksum of Java {}: {}",
// "Invalid Java archive: {}", the system's error text, and "Java {} extraction completed but the
// java binary was not found at the expected path".
Task<Result<std::filesystem::path>> ensure_java_runtime(App& app, std::uint8_t major);

// Unpacks a JDK tar.gz archive file into `runtime_folder`, dropping each entry's first path
// component (the archive's top folder) and keeping permission bits and symbolic links. Entries
// whose names are absolute or hold a ".." component, links whose targets lead outside the folder,
// and writes through links are skipped: nothing is ever written outside `runtime_folder`. What it
// unpacks to passes the checks of every unpacking before the first write (lib/zip_limits.h, the
// copies hard links make included). Errors: "Invalid Java archive: {}", those checks' texts, or the
// system's error text.
Status extract_java_archive(const std::filesystem::path& archive_file, const std::filesystem::path& runtime_folder,
                            const ZipLimits& limits = {});

}  // namespace kw
