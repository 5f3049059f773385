#pragma once
// The page's files, built into the executable Brotli-compressed and keyed by absolute path.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kw {

struct PageAsset {
  std::string_view path;  // "/index.html", "/assets/index-….js"
  std::string_view mime;
  std::span<const unsigned char> brotli;
  std::size_t plain_size;
};

std::span<const PageAsset> page_assets();
const PageAsset* find_page_asset(std::string_view path);
// The file's plain bytes; none when the stored data does not decompress.
std::optional<std::string> decompress_page_asset(const PageAsset& asset);

// The content-security policy the page is served with.
std::string_view page_content_security_policy();

}  // namespace kw
