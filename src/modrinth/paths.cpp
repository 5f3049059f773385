#include "modrinth/paths.h"

#include <string>
#include <vector>

#include "lib/files.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

bool separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || separator(path[i])) {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool drive_name(std::string_view first) {
  const char c = first.empty() ? '\0' : first[0];
  return first.size() >= 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && first[1] == ':';
}

Error refused(std::string_view path) { return err("Refusing unsafe file path: " + std::string(path)); }

}  // namespace

Result<fs::path> safe_join(const fs::path& folder, std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return refused(relative);
  if (!relative.empty() && separator(relative.front())) return refused(relative);
  const auto parts = components(relative);
  if (drive_name(parts.front())) return refused(relative);
  fs::path out = folder;
  for (std::string_view p : parts) {
    if (p == "..") return refused(relative);
    if (p.empty() || p == ".") continue;
    out /= fs::path(std::string(p));
  }
  return out;
}

Result<fs::path> join_bare_name(const fs::path& folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || drive_name(name)) return refused(name);
  for (char c : name)
    if (separator(c) || c == '\0') return refused(name);
  return folder / fs::path(std::string(name));
}

bool is_program_file(std::string_view relative) {
  std::string_view first;
  for (std::string_view p : components(relative)) {
    if (p.empty() || p == ".") continue;
    first = p;
    break;
  }
  return first.starts_with("kettleway-") || first == ".kettleway-history" || first == ".kettleway-backup" ||
         first == "user_jvm_args.txt";
}

Status write_file_creating_folders(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return err(os_error_text(ec.value()));
  return write_file_atomically(file, bytes);
}

bool links_outside(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return false;
  const fs::path target = fs::weakly_canonical(path, ec);
  if (ec) return true;
  const fs::path root = fs::weakly_canonical(folder, ec);
  if (ec) return true;
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t)
    if (t == target.end() || *t != *r) return true;
  return false;
}

}  // namespace kw
