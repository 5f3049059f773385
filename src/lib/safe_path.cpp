#include "lib/safe_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

#include "lib/files.h"
#include "lib/unicode_tables.h"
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

template <size_t N>
bool in_table(const unicode::CodePointRange (&table)[N], char32_t c) {
  const auto* after = std::upper_bound(std::begin(table), std::end(table), c,
                                       [](char32_t x, const unicode::CodePointRange& r) { return x < r.first; });
  return after != std::begin(table) && c <= std::prev(after)->second;
}

// C0 and C1 controls and DEL.
bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The line and paragraph separators (Zl, Zp).
bool is_line_separator(char32_t c) { return c == 0x2028 || c == 0x2029; }

// What does not show yet joins, hides, shapes or reorders the text around it: Unicode's default
// ignorable code points (zero-width characters, fillers, variation selectors, tags…) and its
// format characters (Cf), which add a few marks of their own.
bool is_invisible(char32_t c) { return in_table(unicode::kDefaultIgnorable, c) || in_table(unicode::kFormat, c); }

// What draws as blank beside the ordinary space: the other space separators (Zs) and the braille
// pattern without dots.
bool draws_as_blank(char32_t c) { return (c != 0x20 && in_table(unicode::kSpaceSeparator, c)) || c == 0x2800; }

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kEmojiPresentation = 0xFE0F;

}  // namespace

std::optional<std::string> new_name_problem(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return "A name can't contain a NUL character.";
  // The text so far ends in an emoji: a pictograph, perhaps with its presentation selector and
  // skin tone. A joiner after one, before the next, makes an emoji sequence.
  bool after_emoji = false;
  char32_t before = 0;
  for (size_t i = 0; i < name.size();) {
    const Utf8Char ch = utf8_char_at(name, i);
    i += ch.size;
    if (!ch.valid) {
      after_emoji = false;
      before = 0;
      continue;
    }
    const char32_t c = ch.code;
    if (is_control_character(c) || is_line_separator(c))
      return "A name can't contain line breaks or other control characters.";
    if (in_table(unicode::kBidiControl, c)) return "A name can't contain bidirectional text controls.";
    const bool emoji_selector = c == kEmojiPresentation && in_table(unicode::kEmojiStyleBase, before);
    bool emoji_joiner = false;
    if (c == kZeroWidthJoiner && after_emoji && i < name.size()) {
      const Utf8Char next = utf8_char_at(name, i);
      emoji_joiner = next.valid && in_table(unicode::kExtendedPictographic, next.code);
    }
    if (is_invisible(c) && !emoji_selector && !emoji_joiner)
      return "A name can't contain invisible formatting characters.";
    if (draws_as_blank(c)) return "A name can't contain blank characters other than the ordinary space.";
    after_emoji = in_table(unicode::kExtendedPictographic, c) ||
                  (after_emoji && (emoji_selector || in_table(unicode::kEmojiModifier, c)));
    before = c;
  }
  return std::nullopt;
}

}  // namespace kw
