// Fuzz target: what a router (or anything on the local network pretending to be one) answers
// during UPnP discovery (upnp/upnp.h).
//
// The input is one answer: read as an SSDP datagram from 192.168.1.1 (ssdp_location), as a device
// description fetched from http://192.168.1.1:5000/rootDesc.xml (gateway_from_description), as a
// reference resolved against that location (resolve_url) and as `ipconfig` output
// (ipconfig_ipv4_addresses). Checked:
//  - a location believed is an http URL on the sender's own address;
//  - a gateway found has a control URL over http on the router's own address, the service type
//    of a WAN connection service, and the local address it was given;
//  - every address read from ipconfig output is a dotted-decimal IPv4 address.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/url.h"
#include "upnp/upnp.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "upnp_answers: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool on_router(const std::string& url) {
  const kw::UrlParts p = kw::split_url(url);
  return p.scheme == "http" && p.host() == "192.168.1.1";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto location = kw::ssdp_location(input, "192.168.1.1"); location && !on_router(*location))
    fail("believed a location elsewhere", *location);

  const std::string base = "http://192.168.1.1:5000/rootDesc.xml";
  if (auto g = kw::gateway_from_description(base, input, "192.168.1.20")) {
    if (!on_router(g->control_url)) fail("control URL off the router", g->control_url);
    if (g->service_type.find("WANIPConnection") == std::string::npos &&
        g->service_type.find("WANPPPConnection") == std::string::npos)
      fail("not a WAN connection service", g->service_type);
    if (g->local_ip != "192.168.1.20") fail("local address changed", g->local_ip);
  }

  (void)kw::resolve_url(base, input);

  for (const auto& ip : kw::ipconfig_ipv4_addresses(input)) {
    in_addr a{};
    if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) fail("not an IPv4 address", ip);
  }
  return 0;
}
