#include "lib/safe_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "lib/files.h"
#include "lib/utf8.h"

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

namespace {

// The format characters (general category Cf) of Unicode 17.0: they do not show, yet join, hide,
// shape or reorder the text around them.
constexpr std::pair<char32_t, char32_t> kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_format_character(char32_t c) {
  for (const auto& [first, last] : kFormatCharacters)
    if (c >= first && c <= last) return true;
  return false;
}

// C0 and C1 controls and DEL.
bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The line and paragraph separators (Zl, Zp).
bool is_line_separator(char32_t c) { return c == 0x2028 || c == 0x2029; }

// The marks, embeddings, overrides and isolates that change the direction text is shown in.
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The space separators (Zs).
bool is_space_separator(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Whether a joiner may stand beside the character: one that shows, so the joiner joins two
// visible things (letters of a script, the parts of an emoji sequence with their modifiers). A path
// separator does not: a name judged as a relative path is judged as each of its components would be.
bool joins_visibly(const Utf8Char& ch) {
  return ch.valid && !is_control_character(ch.code) && !is_line_separator(ch.code) && !is_format_character(ch.code) &&
         !is_space_separator(ch.code) && ch.code != '/' && ch.code != '\\';
}

}  // namespace

std::optional<std::string> new_name_problem(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return "A name can't contain a NUL character.";
  Utf8Char before{};
  for (size_t i = 0; i < name.size();) {
    const Utf8Char ch = utf8_char_at(name, i);
    const size_t next = i + ch.size;
    if (ch.valid) {
      const char32_t c = ch.code;
      if (is_control_character(c) || is_line_separator(c))
        return "A name can't contain line breaks or other control characters.";
      if (is_bidi_control(c)) return "A name can't contain bidirectional text controls.";
      // The zero-width non-joiner and joiner have their use between two visible characters.
      const bool joiner = c == 0x200C || c == 0x200D;
      if (is_format_character(c) &&
          !(joiner && i > 0 && next < name.size() && joins_visibly(before) && joins_visibly(utf8_char_at(name, next))))
        return "A name can't contain invisible formatting characters.";
    }
    before = ch;
    i = next;
  }
  return std::nullopt;
}

}  // namespace kw
