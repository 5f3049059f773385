#include "page/page_assets.h"

#include <brotli/decode.h>

namespace kw {
namespace detail {
extern const PageAsset kPageAssets[];
extern const std::size_t kPageAssetCount;
}  // namespace detail

std::span<const PageAsset> page_assets() { return {detail::kPageAssets, detail::kPageAssetCount}; }

const PageAsset* find_page_asset(std::string_view path) {
  for (const auto& a : page_assets())
    if (a.path == path) return &a;
  return nullptr;
}

std::optional<std::string> decompress_page_asset(const PageAsset& asset) {
  std::string out(asset.plain_size, '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.plain_size)
    return std::nullopt;
  return out;
}

// A server's live map is served on localhost, on the port its map plugin is configured with; the
// page is loaded once while the selected server (and so that port) changes, so every port of the
// loopback name may be framed, and no other address.
std::string_view page_content_security_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: https://mc-heads.net https://cdn.modrinth.com; "
         "connect-src 'self' https: ipc: http://ipc.localhost; font-src 'self' data:; "
         "frame-src 'self' http://localhost:*; "
         "object-src 'none'; base-uri 'self'; form-action 'none'";
}

}  // namespace kw
