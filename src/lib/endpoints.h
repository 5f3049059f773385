#pragma once
// The base addresses of every outside service the program talks to, in one place, so that a
// test can point each client at a stand-in on 127.0.0.1.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kw {

class Endpoints {
 public:
  Endpoints();  // the built-in addresses

  // Base URL of a service, without a trailing slash; empty when the name is unknown.
  std::string get(std::string_view service) const;
  void set(std::string service, std::string base_url);

  // Overrides from a JSON object of service name -> base URL.
  Status load_overrides(const std::filesystem::path& file);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> urls_;
};

}  // namespace kw
