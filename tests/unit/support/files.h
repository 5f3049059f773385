#pragma once
// Whole-file reads and writes for test fixtures, byte for byte.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kw::test {

// The file's bytes, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file of /proc whose process goes while it is read fails the read: that reads as empty.
  try {
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Replaces the file with `text`, making its parent folders first.
inline void write_file(const std::filesystem::path& p, std::string_view text) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every regular file below `folder` with its text, by its path relative to `folder`; links are not
// followed.
inline std::map<std::string, std::string> files_below(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      out[it->path().lexically_relative(folder).string()] = read_file(it->path());
  return out;
}

// The names in `folder` (itself, not below), sorted: a leftover temporary file shows here.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::map<std::string, bool> sorted;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    sorted[it->path().filename().string()] = true;
  std::vector<std::string> out;
  for (const auto& [name, _] : sorted) out.push_back(name);
  return out;
}

}  // namespace kw::test
