#include "lib/safe_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/files.h"

namespace kw {

namespace fs = std::filesystem;

Error unsafe_path_error(std::string_view relative) { return err("Refusing unsafe path: " + std::string(relative)); }

bool is_safe_relative_text(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return false;
  if (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) return false;
  // A drive letter, with or without a root after it ("C:\x", "C:x").
  if (relative.size() >= 2 && relative[1] == ':' &&
      ((relative[0] >= 'A' && relative[0] <= 'Z') || (relative[0] >= 'a' && relative[0] <= 'z')))
    return false;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    if (relative.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

namespace {

struct LinkWalk {
  int links_left = 40;
  int error = 0;

  // `path` is absolute; the answer is its physical form.
  fs::path resolve(const fs::path& path) {
    fs::path out = "/";
    for (const fs::path& part : path.relative_path()) {
      if (error) return {};
      const std::string s = part.string();
      if (s.empty() || s == ".") continue;
      if (s == "..") {
        out = out.parent_path();
        continue;
      }
      fs::path next = out / part;
      struct stat st {};
      if (::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (--links_left < 0) {
          error = ELOOP;
          return {};
        }
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n < 0) {
          error = errno;
          return {};
        }
        target.resize(static_cast<size_t>(n));
        fs::path t(target);
        out = resolve(t.is_absolute() ? t : out / t);
      } else {
        out = std::move(next);
      }
    }
    return out;
  }
};

}  // namespace

Result<fs::path> follow_links(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return err(os_error_text(ec.value()));
  LinkWalk walk;
  fs::path out = walk.resolve(abs);
  if (walk.error) return err(os_error_text(walk.error));
  return out;
}

bool path_is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin(), r = root.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Result<fs::path> resolve_safe_path(const fs::path& base, std::string_view relative) {
  if (!is_safe_relative_text(relative)) return unsafe_path_error(relative);
  std::string rel(relative);
  for (char& c : rel)
    if (c == '\\') c = '/';
  fs::path joined = rel.empty() ? base : base / rel;
  if (rel.empty()) return joined;
  auto real_base = follow_links(base);
  auto real_joined = follow_links(joined);
  if (!real_base || !real_joined || !path_is_within(*real_joined, *real_base)) return unsafe_path_error(relative);
  return joined;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::string> folder_path_problem(std::string_view folder) {
  if (folder.find('\0') != std::string_view::npos) return "A folder path can't contain a NUL character.";
  if (folder.empty()) return "No folder was given.";
  if (folder.front() != '/') return "The folder must be given as an absolute path: " + std::string(folder);
  std::string_view rest = folder;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "." || part == "..")
      return "The folder path can't contain \".\" or \"..\" components: " + std::string(folder);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::nullopt;
}

std::optional<std::string> new_name_problem(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return "A name can't contain a NUL character.";
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return "A name can't contain line breaks or other control characters.";
    // C1 controls (U+0080–U+009F): C2 80–C2 9F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F)
      return "A name can't contain line breaks or other control characters.";
    // U+200E/F marks, U+202A–U+202E embeddings and overrides (E2 80 8E/8F, E2 80 AA–AE), U+2066–U+2069
    // isolates (E2 81 A6–A9), U+061C (D8 9C).
    if (c == 0xE2 && i + 2 < name.size()) {
      const auto b1 = static_cast<unsigned char>(name[i + 1]), b2 = static_cast<unsigned char>(name[i + 2]);
      if ((b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) ||
          (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))
        return "A name can't contain bidirectional text controls.";
    }
    if (c == 0xD8 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0x9C)
      return "A name can't contain bidirectional text controls.";
  }
  return std::nullopt;
}

}  // namespace kw
