#include "settings/server_identity.h"

#include <cstdio>

#include "lib/files.h"
#include "lib/text.h"
#include "settings/server_config.h"

namespace kw {

uint64_t server_folder_hash(std::string_view folder) {
  std::string bytes(folder);
  bytes.push_back(static_cast<char>(0xFF));
  return siphash13(0, 0, bytes);
}

std::string make_server_id(std::string_view folder) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(server_folder_hash(folder)));
  return std::to_string(unix_millis_now()) + "-" + hex;
}

Result<std::string> get_server_id(const std::string& folder) {
  FolderLock lock = lock_server_folder(folder);
  ServerConfig config = load_server_config(folder);
  if (config.server_id) return *config.server_id;
  std::string id = make_server_id(folder);
  config.server_id = id;
  if (Status s = save_server_config(folder, config); !s) return std::move(s).take_error();
  return id;
}

Result<std::string> server_id_of(const std::string& folder, const ServerConfig& config) {
  if (config.server_id) return *config.server_id;
  return get_server_id(folder);
}

}  // namespace kw
