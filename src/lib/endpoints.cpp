/*
 * Keeps a map from service name to base address, filled with the built-in values on construction,
 * replaced by set and read by get. load_overrides passes a JSON file's entries through set, so
 * they get the same slash trimming. One mutex guards the map between get and set, and get answers
 * a copy, so a later set cannot change what a caller holds.
 */
#include "lib/endpoints.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kw {

Endpoints::Endpoints() {
  urls_ = {
      {"update", "https://updates.kettleway.app"},
      {"account", "https://api.kettleway.app"},
      {"website", "https://kettleway.app"},
      {"crash_report", "https://api.kettleway.app"},
      {"paper_versions", "https://api.kettleway.app"},
      {"mojang_versions", "https://piston-meta.mojang.com"},
      {"mojang_profiles", "https://api.mojang.com"},
      {"fabric", "https://meta.fabricmc.net"},
      {"forge", "https://maven.minecraftforge.net"},
      {"forge_files", "https://files.minecraftforge.net"},
      {"neoforge", "https://maven.neoforged.net"},
      {"adoptium", "https://api.adoptium.net"},
      {"modrinth", "https://api.modrinth.com"},
      {"cloudflare", "https://api.cloudflare.com"},
      {"duckdns", "https://www.duckdns.org"},
      {"anthropic", "https://api.anthropic.com"},
      {"openrouter", "https://openrouter.ai"},
      {"public_ip", "https://api.ipify.org"},
      {"steam", "https://steamcdn-a.akamaihd.net"},
      // Not a URL: the address and port SSDP searches for the home router are sent to.
      {"ssdp", "239.255.255.250:1900"},
  };
}

std::string Endpoints::get(std::string_view service) const {
  std::lock_guard lock(mu_);
  auto it = urls_.find(service);
  return it == urls_.end() ? std::string() : it->second;
}

void Endpoints::set(std::string service, std::string base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  std::lock_guard lock(mu_);
  urls_[std::move(service)] = std::move(base_url);
}

Status Endpoints::load_overrides(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return err("cannot open endpoints file " + file.string());
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // fails the next check.
  auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (!j.is_object()) return err("endpoints file must hold a JSON object of service name to base URL");
  for (auto& [k, v] : j.items()) {
    // Entries already set before this one stay in force when it fails.
    if (!v.is_string()) return err("endpoint " + k + " must be a string");
    set(k, v.get<std::string>());
  }
  return ok();
}

}  // namespace kw
