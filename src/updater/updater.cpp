/*
 * Finds a newer release, downloads and verifies it, and swaps it in for the executable.
 * Updater::check turns the manifest into an entry under a new handle, download fills in that
 * entry's file once fetch_checked has verified it, and install renames the file over the target;
 * each step needs the one before. The entries are shared state guarded by mu_, which is not held
 * while a download or a replacement runs. During that time the entry's busy flag keeps other calls
 * away from it. The version functions decide what counts as newer, and reexec starts the program's
 * file again.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "lib/app.h"
#include "lib/download_limits.h"
#include "lib/http_client.h"
#include "updater/minisign.h"

namespace kw::updater {

namespace fs = std::filesystem;
using nlohmann::json;

// Our minisign public key (key id 7BE0AF36FE489BA2), as Base64 of its key file:
//   untrusted comment: minisign public key 7BE0AF36FE489BA2
//   RWSim0j+Nq/gexBi92Zc33FFjpE3O1hoLjOflrzw00ePuzYg6sgglnWx
// Releases are signed with its secret key, which is never kept in the repository.
const std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0JFMEFGMzZGRTQ4OUJBMgpSV1NpbTBqK05xL2dleEJpOTJaYzMz"
    "RkZqcEUzTzFob0xqT2Zscnp3MDBlUHV6WWc2c2dnbG5XeAo=";

namespace {

std::string os_error(int e) { return std::strerror(e); }

// The error_code overload does not throw, and the error is dropped: a failed clean-up must not
// hide the result the caller is about to report.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// An empty text is not a number, although all_of alone would say yes.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits, no leading zero unless it is "0", small enough for 64 bits.
std::optional<uint64_t> number(std::string_view s) {
  // The largest number of 19 digits, 9999999999999999999, still fits in 64 bits, so the loop below
  // cannot overflow. Some numbers of 20 digits would not fit, so that length is refused.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) v = v * 10 + uint64_t(c - '0');
  return v;
}

// Keeps empty parts, so that callers can refuse them: "1..2" gives "1", "" and "2", and an empty
// text gives one empty part. The parts are views into the caller's text and are valid only as long
// as it is.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Orders two pre-release identifiers: numbers by value, others by their characters.
int compare_identifiers(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros, which parse_version refuses, the longer number is the larger one: 9
    // comes before 10, although plain text order would say otherwise. Numbers of equal length sort
    // correctly as text.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// A field of another type is treated like a missing one; the caller decides whether that is an
// error.
std::optional<std::string> text_field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A fresh file beside the executable, so that the final rename stays on one file system.
Result<fs::path> temp_file_beside(const fs::path& exe) {
  // mkostemp replaces the six X in place, so tmpl holds the real name afterwards. For
  // /opt/kettleway the file is /opt/.kettleway.update- and six characters. It is created at once
  // and its descriptor closed, since the download is given the path.
  std::string tmpl = (exe.parent_path() / ("." + exe.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return err("Cannot write next to " + exe.string() + ": " + os_error(errno));
  ::close(fd);
  return fs::path(tmpl);
}

// Flushes a file or directory to disk as far as possible. Errors are ignored, so the callers go on
// without that guarantee.
void sync_path(const fs::path& p, int flags) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Shared between the progress callback, which moves away with the request, and fetch_checked,
// which reads it after the transfer.
struct ProgressState {
  uint64_t reported = 0;
  bool started = false;
};

// Downloads the package to a file beside `exe` and checks its signature; the checked file's path.
// Nothing downloaded is kept unless the update key signed it.
Task<Result<fs::path>> fetch_checked(App& app, Update update, fs::path exe, std::string public_key,
                                     DownloadEventFn on_event) {
  // The key, the signature's form and its key id are checked before anything is downloaded, so a
  // bad manifest costs no transfer. verify_file compares the id again later.
  auto key = minisign::decode_public_key(public_key);
  if (!key) co_return err("The update key is invalid: " + key.error());
  auto sig = minisign::parse_signature(update.signature);
  if (!sig) co_return err("The update's signature is invalid: " + sig.error());
  if (sig->key_id != key->key_id)
    co_return err("The update is not signed with the update key (key " + minisign::key_id_text(sig->key_id) + ")");

  auto file = temp_file_beside(exe);
  if (!file) co_return std::move(file).take_error();
  // The temporary file exists from here on, so a failure below has to remove it before returning.
  const fs::path path = *file;

  auto state = std::make_shared<ProgressState>();
  auto emit = [on_event](const DownloadEvent& e) {
    if (on_event) on_event(e);
  };
  HttpRequest req("GET", update.url);
  limit_download(app, req, app.part<UpdateLimits>().max_package_bytes);
  req.output_file = path;
  req.on_progress = [state, emit](uint64_t received, std::optional<uint64_t> total) {
    if (!state->started) {
      state->started = true;
      emit(DownloadEvent{DownloadEvent::Kind::Started, total, 0});
    }
    // `received` is the running total, while the event carries the difference: totals of 1000 and
    // then 2500 are sent as chunks of 1000 and 1500. A call without new bytes sends no Progress
    // event.
    if (received > state->reported) {
      emit(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, received - state->reported});
      state->reported = received;
    }
  };
  Result<HttpResponse> resp = co_await shared_http_client().send(std::move(req));
  if (!resp) {
    remove_quietly(path);
    co_return err("Failed to download the update: " + resp.error());
  }
  if (!resp->success()) {
    remove_quietly(path);
    co_return err("Failed to download the update: HTTP " + std::to_string(resp->status));
  }
  // If the callback never ran, as can happen with an empty body, the page still gets Started
  // before Finished.
  if (!state->started) emit(DownloadEvent{DownloadEvent::Kind::Started, uint64_t(0), 0});
  // Finished means only that the transfer is over; the signature is checked afterwards and may
  // still refuse the file.
  emit(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});

  const minisign::PublicKey k = *key;
  const minisign::Signature s = *sig;
  // Reading and hashing the whole package takes time, so it runs as blocking work. The lambda
  // holds its own copies of the key, signature and path.
  Status verdict = co_await app.runtime().run_blocking([k, s, path] { return minisign::verify_file(k, s, path); });
  if (!verdict) {
    remove_quietly(path);
    co_return err("The update was refused: " + verdict.error());
  }
  co_return path;
}

}  // namespace

// ---- versions

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // Build metadata is cut off first because it may contain a dash: in "1.2.0+b-7" the dash must
  // not start a pre-release. It is checked for form but not kept. "v1.2.0-rc.1+b-7" ends as 1.2.0
  // with the pre-release parts "rc" and "1".
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!identifier_chars(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      // Digits alone must also pass number(), so "01" is refused; compare_identifiers depends on
      // this when it compares lengths.
      if (!identifier_chars(part) || (all_digits(part) && !number(part))) return std::nullopt;
      v.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A pre-release sorts before the release of the same numbers.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : a.pre_release.empty() ? 1 : -1;
  // The first identifier that differs decides: rc.2 comes before rc.10.
  for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i)
    if (int c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  // When all shared identifiers are equal, the shorter list is older: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

// ---- the manifest

Result<std::optional<Update>> parse_manifest(std::string_view body, std::string_view current_version,
                                             std::string_view platform) {
  using Answer = Result<std::optional<Update>>;
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and so
  // fails the next test.
  const json m = json::parse(body, nullptr, false);
  if (!m.is_object()) return err("Invalid update manifest: not a JSON object");
  auto version = text_field(m, "version");
  if (!version) return err("Invalid update manifest: no version");
  auto offered = parse_version(*version);
  if (!offered) return err("Invalid update manifest: version " + *version + " is not a semantic version");
  auto current = parse_version(current_version);
  if (!current) return err("This build's version " + std::string(current_version) + " is not a semantic version");
  // Decided before the platforms are looked at, so a manifest that offers nothing newer is no
  // error even if it has no package for this platform. An equal version counts as not newer.
  if (compare_versions(*offered, *current) <= 0) return Answer(std::optional<Update>());

  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) return err("Invalid update manifest: no platforms");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return err("The update manifest has no package for " + std::string(platform));
  auto url = text_field(*entry, "url");
  auto signature = text_field(*entry, "signature");
  if (!url || url->empty()) return err("Invalid update manifest: no url for " + std::string(platform));
  if (!signature || signature->empty())
    return err("Invalid update manifest: no signature for " + std::string(platform));
  // Removes only the outer Base64 layer, leaving the text of the signature file; fetch_checked
  // parses that text when the download starts.
  auto sig_text = minisign::base64_decode(*signature);
  if (!sig_text) return err("Invalid update manifest: the signature for " + std::string(platform) + " is not Base64");

  Update u;
  u.version = *version;
  u.current_version = std::string(current_version);
  u.notes = text_field(m, "notes").value_or("");
  u.pub_date = text_field(m, "pub_date").value_or("");
  u.url = std::move(*url);
  u.signature = std::move(*sig_text);
  return Answer(std::optional<Update>(std::move(u)));
}

json progress_payload(uint32_t id, const DownloadEvent& e) {
  switch (e.kind) {
    case DownloadEvent::Kind::Started:
      return {{"id", id},
              {"event", "Started"},
              {"data", {{"contentLength", e.content_length ? json(*e.content_length) : json(nullptr)}}}};
    case DownloadEvent::Kind::Progress:
      return {{"id", id}, {"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
    case DownloadEvent::Kind::Finished: break;
  }
  return {{"id", id}, {"event", "Finished"}, {"data", nullptr}};
}

json pending_json(const Pending& p) {
  const Update& u = p.update;
  return {{"id", p.id},
          {"version", u.version},
          {"currentVersion", u.current_version},
          {"date", u.pub_date.empty() ? json(nullptr) : json(u.pub_date)},
          {"body", u.notes.empty() ? json(nullptr) : json(u.notes)}};
}

// ---- the executable

Result<fs::path> running_executable() {
  // Taken once: after an update has replaced the file, the link names it with " (deleted)".
  static std::mutex mu;
  static fs::path cached;
  std::lock_guard lock(mu);
  // Only a success is cached; after a failure the next call reads the link again.
  if (!cached.empty()) return cached;
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return err("Cannot find the program's file: " + os_error(errno));
  std::string path(buf, size_t(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // Needed when the first call comes after the replacement: "/opt/kettleway (deleted)" becomes
  // "/opt/kettleway", the path where the new file now stands.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  cached = path;
  return cached;
}

// The order matters: permissions and contents are settled before the rename, so the target's name
// leads to either the old file or the complete new one. Both paths must be on one file system, or
// the rename fails. A failure leaves the target as it was.
Status replace_executable(const fs::path& verified, const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return err("Cannot replace " + target.string() + ": " + os_error(errno));
  // The temporary file was created without execute permission. The mask keeps the permission bits
  // and drops the file type: 0100755 becomes 0755.
  if (::chmod(verified.c_str(), st.st_mode & 07777) != 0) return err("Cannot prepare the update: " + os_error(errno));
  sync_path(verified, O_RDONLY);
  if (::rename(verified.c_str(), target.c_str()) != 0)
    return err("Cannot replace " + target.string() + ": " + os_error(errno));
  // The rename is an entry in the directory, so the directory is flushed as well. A bare file name
  // has no parent path and means the current directory.
  sync_path(target.parent_path().empty() ? fs::path(".") : target.parent_path(), O_RDONLY | O_DIRECTORY);
  return ok();
}

Status reexec(const std::vector<std::string>& argv) {
  auto exe = running_executable();
  if (!exe) return std::move(exe).take_error();
  // execv takes pointers to writable characters, so the arguments are copied; cargv points into
  // these strings, which must stay unchanged until the call. An empty argv still gives the program
  // its own path as first argument.
  std::vector<std::string> args = argv.empty() ? std::vector<std::string>{exe->string()} : argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  ::execv(exe->c_str(), cargv.data());
  return err("Failed to restart: " + os_error(errno));
}

// ---- the updater

Updater::Updater(Options options) : options_(std::move(options)) {}

// Removes downloads that were checked but not installed, so they do not stay beside the
// executable.
Updater::~Updater() {
  for (auto& [id, e] : pending_) forget_download(e);
}

Result<fs::path> Updater::target() const {
  if (!options_.executable.empty()) return options_.executable;
  return running_executable();
}

// Callers that share the entry hold mu_. Clearing the path also makes install refuse the entry
// until it is downloaded again.
void Updater::forget_download(Entry& e) {
  if (!e.downloaded.empty()) remove_quietly(e.downloaded);
  e.downloaded.clear();
}

Task<Result<std::optional<Pending>>> Updater::check(App& app) {
  using Answer = Result<std::optional<Pending>>;
  HttpRequest req("GET", app.endpoints().get("update") + std::string(kManifestPath));
  req.headers.set("Accept", "application/json");
  limit_download(app, req, app.part<UpdateLimits>().max_manifest_bytes);
  Result<HttpResponse> resp = co_await shared_http_client().send(std::move(req));
  if (!resp) co_return err("Could not reach the update service: " + resp.error());
  // The service answers 204 when it has no update, so there is no manifest to parse.
  if (resp->status == 204) co_return Answer(std::optional<Pending>());
  if (!resp->success()) co_return err("The update service answered HTTP " + std::to_string(resp->status));
  auto update = parse_manifest(resp->body, options_.current_version, options_.platform);
  if (!update) co_return std::move(update).take_error();
  if (!*update) co_return Answer(std::optional<Pending>());

  // Taken only after the last co_await, so the lock is never held while the coroutine is
  // suspended.
  std::lock_guard lock(mu_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    // A running download or install looks its entry up again when it ends, so a busy entry has to
    // stay.
    if (it->second.busy) {
      ++it;
      continue;
    }
    forget_download(it->second);
    it = pending_.erase(it);
  }
  const uint32_t id = next_id_++;
  // The update is copied into the entry first and moved into the answer after that; the other
  // order would store an emptied one.
  pending_[id] = Entry{**update, {}, false};
  co_return Answer(std::optional<Pending>(Pending{id, std::move(**update)}));
}

Task<Status> Updater::download(App& app, uint32_t id, DownloadEventFn on_event) {
  Update update;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) co_return err("No update is pending under this handle");
    if (it->second.busy) co_return err("The update is already being downloaded or installed");
    it->second.busy = true;
    // A second download of the same handle starts over, and the earlier file is removed.
    forget_download(it->second);
    // Copied so that the transfer can work without the lock and without a reference into the map.
    update = it->second.update;
  }
  Result<fs::path> exe = target();
  Result<fs::path> file = err("");
  if (exe) file = co_await fetch_checked(app, update, *exe, options_.public_key, std::move(on_event));
  else file = std::move(exe).take_error();
  Status checked = file ? ok() : Status(err(file.error()));

  std::lock_guard lock(mu_);
  // Looked up again, because the map may have changed while the lock was released.
  auto it = pending_.find(id);
  if (it != pending_.end()) {
    it->second.busy = false;
    // Set only after the signature check passed; install relies on a path here meaning a verified
    // file.
    if (checked) it->second.downloaded = *file;
  } else if (checked) {
    remove_quietly(*file);
  }
  co_return checked;
}

Status Updater::install(uint32_t id) {
  fs::path file;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return err("No update is pending under this handle");
    if (it->second.busy) return err("The update is already being downloaded or installed");
    if (it->second.downloaded.empty()) return err("The update has not been downloaded");
    // Keeps check() from erasing the entry while the lock is released below, so the lookup
    // afterwards still finds it.
    it->second.busy = true;
    file = it->second.downloaded;
  }
  Result<fs::path> exe = target();
  Status s = exe ? replace_executable(file, *exe) : Status(std::move(exe).take_error());
  std::lock_guard lock(mu_);
  auto it = pending_.find(id);
  if (s) {
    // The rename has already moved the file, so there is nothing to delete. The handle is used up:
    // a second install finds no pending update.
    pending_.erase(it);
  } else {
    // After a failed replacement the file is dropped but the handle stays, so the page can
    // download again and retry.
    forget_download(it->second);
    it->second.busy = false;
  }
  return s;
}

// Built on first use and shared by all callers, so handles from one call are valid in the next.
Updater& program_updater() {
  static Updater updater{Options{}};
  return updater;
}

}  // namespace kw::updater
