#pragma once
// Port forwarding on the home router through UPnP: finding the router's Internet Gateway Device
// (an SSDP search, the device description, the WAN connection service in it) and asking its
// control endpoint to add or delete a port mapping with SOAP.
//
// Nothing is cached: every command runs a whole discovery. Only a router on the local network is
// believed: an SSDP answer counts only when it comes from the very host its location names, that
// host has a private, link-local or loopback address and the location is plain http; the control
// endpoint must be on that same host. Requests to the router go straight to it (no proxy, no
// redirects) with time-outs of their own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http_client.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "records/replies.h"

namespace kw {

class App;

// A request to the router: straight to it (no proxy, no redirects), 5 s to connect and 15 s in
// all, a reply body of at most `max_bytes`.
HttpRequest router_request(std::string method, std::string url, uint64_t max_bytes);

// ---- discovery

inline constexpr std::string_view kSsdpMulticast = "239.255.255.250:1900";
inline constexpr std::string_view kIgdSearchTarget = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

// How the SSDP stage searches.
struct SsdpSearch {
  std::string destination{kSsdpMulticast};       // where the M-SEARCH goes ("{IPv4}:{port}")
  std::chrono::milliseconds first_wait{3000};    // the search bound to 0.0.0.0
  std::chrono::milliseconds address_wait{1500};  // each search bound to one of this PC's addresses
  // This PC's IPv4 addresses, for the searches after the first one.
  std::function<std::vector<std::string>()> local_addresses;
  uint16_t probe_port = 1900;  // the port the local-address probe connects to
};

// The program's own search: the multicast destination from the endpoints object (service "ssdp"),
// the addresses of this PC's interfaces.
SsdpSearch default_ssdp_search(App& app);

// The M-SEARCH datagram for the gateway device: six CR LF-ended lines.
std::string m_search_datagram();

// Whether an IP address text is on this PC or its local network: private (10/8, 172.16/12,
// 192.168/16, fc00::/7), link-local (169.254/16, fe80::/10) or loopback.
bool is_local_network_address(std::string_view ip);

// The location an SSDP answer from `sender_ip` gives, when it is believable: its first header line
// that is longer than 8 bytes and starts with "location:" in any letter case, the value trimmed; an
// http URL whose host is an IP address equal to the sender's and on the local network. None for
// any other datagram.
std::optional<std::string> ssdp_location(std::string_view datagram, std::string_view sender_ip);

// One search from `bind_address` ("{IPv4}:{port}"): the first believable location answered within
// `wait`. Blocking. Errors: the system's text (bind), "Failed to send SSDP discovery: {}",
// "SSDP timed out on this interface.".
Result<std::string> ssdp_search(const std::string& bind_address, std::chrono::milliseconds wait,
                                const std::string& destination);

// The whole SSDP stage: one search from 0.0.0.0, then one from each local address. Blocking. Fails
// with the last per-address error, or "No UPnP-capable router responded (SSDP timed out)." when
// there was no address to try.
Result<std::string> find_gateway_location(const SsdpSearch& search);

// The IPv4 addresses of `ipconfig` output: lines whose lower-cased text contains "ipv4 address",
// the text between their first and second colon, trimmed, when it is a dotted-decimal IPv4 address
// other than 127.0.0.1. In order, repeats kept.
std::vector<std::string> ipconfig_ipv4_addresses(std::string_view output);
// The IPv4 addresses of this PC's interfaces that are up, loopback left out.
std::vector<std::string> interface_ipv4_addresses();

// This PC's address toward the location's host (a UDP socket connected to it at `probe_port`,
// which sends nothing). Blocking. Errors: "Could not determine local IP for gateway: {}", or the
// system's text.
Result<std::string> local_ip_for_gateway(std::string_view location, uint16_t probe_port = 1900);

// The text of the first "<tag>…</tag>" element, trimmed; none when either tag is missing. No
// entity decoding; an element with attributes or a namespace prefix is not found.
std::optional<std::string> xml_tag_text(std::string_view xml, std::string_view tag);

// The control URL as an absolute URL: resolved against `base` (the description's URLBase, or its
// location) by RFC 3986.
std::string resolve_control_url(std::string_view base, std::string_view control_url);

// The gateway a device description names: the first service block whose serviceType contains
// "WANIPConnection" or "WANPPPConnection" and that has a controlURL on the location's host, over
// http. Fails with "Router responded but doesn't expose a WAN port-mapping service.".
Result<UpnpGateway> gateway_from_description(std::string_view location, std::string_view description,
                                             std::string local_ip);

// SSDP stage, local address, description, service: the whole discovery.
Task<Result<UpnpGateway>> discover_gateway(App& app, SsdpSearch search);

// ---- port mappings

// "TCP", "UDP", or both in that order: the protocol setting upper-cased, "TCP" and "UDP" naming
// one, anything else ("BOTH" included) both.
std::vector<std::string> protocols_for(std::string_view protocol);

using SoapArgs = std::vector<std::pair<std::string, std::string>>;

// `&`, `<`, `>`, `"` and `'` as XML entities.
std::string xml_escape(std::string_view text);

// The SOAP 1.1 request body of an action, on one line, every argument value XML-escaped.
std::string soap_envelope(std::string_view service_type, std::string_view action, const SoapArgs& args);

// Posts the action to the gateway's control URL. Errors: "Router did not respond to {}: {}" (no
// response), "Router rejected {} ({}): {}" (a status outside 200-299, its text and the trimmed body).
Task<Status> soap_call(const UpnpGateway& gateway, std::string action, SoapArgs args);
// The same, with the reply's body.
Task<Result<std::string>> soap_query(const UpnpGateway& gateway, std::string action, SoapArgs args);

SoapArgs add_port_mapping_args(uint16_t port, std::string_view protocol, std::string_view local_ip,
                               std::string_view description);
SoapArgs delete_port_mapping_args(uint16_t port, std::string_view protocol);

// ---- leases
//
// The program asks for lease 0 ("no limit"), but a router may grant a limited one (a WANIPConnection:2
// router stores at most 604,800 s, one week). After each mapping the lease granted is read back
// with GetSpecificPortMappingEntry; a mapping with a lease is kept in the App's list and renewed
// (asked for again) by the renewal pass once half its lease has passed, for as long as the program
// runs (leases shorter than about two renewal periods may lapse between passes). Removing the mapping takes it off the
// list.

// A mapping the program made that the router holds for a limited time.
struct UpnpLease {
  UpnpGateway gateway;
  uint16_t port = 0;
  std::string protocol;  // "TCP" or "UDP"
  std::string description;
  uint64_t lease_seconds = 0;
  uint64_t granted_unix = 0;  // when the router last granted it
};

// The lease the router reports for the mapping: its NewLeaseDuration in seconds (0: no limit).
// Errors: soap_query's, "Router reported no lease for the mapping".
Task<Result<uint64_t>> granted_lease(const UpnpGateway& gateway, uint16_t port, std::string protocol);

// The lease granted, from the one read back: the router reports the time left, which is short of
// the lease by the whole seconds its clock ticked since the mapping was added (at most `ticks`, one
// more than the whole seconds between the add and the read-back's reply). The nearest whole day,
// hour or minute at or above `remaining` within `ticks` of it, else `remaining`; 0 stays 0 (no limit).
uint64_t lease_from_read_back(uint64_t remaining, uint64_t ticks);

// A lease as the user reads it: "7 days", "1 hour", "90 seconds".
std::string lease_text(uint64_t seconds);

// The mappings with a lease, in the order they were made.
std::vector<UpnpLease> upnp_leases(App& app);
// One renewal pass at `now_unix`: every mapping past half its lease is added again and its lease
// read back. A failed renewal is tried again at the next pass.
Task<void> renew_upnp_leases(App& app, uint64_t now_unix);
// The pass at the system clock: the body of the renewal task, which the first mapping with a lease
// starts and which then runs every kLeaseRenewalPeriod until the program ends.
Task<void> upnp_lease_renewal_loop(App& app);
inline constexpr std::chrono::minutes kLeaseRenewalPeriod{5};

// ---- the commands (discovery as `search` says)

Task<Result<UpnpGateway>> discover_upnp_gateway(App& app);
// Maps the port for each protocol; replies "Port {} forwarded via UPnP ({})" (the protocols that
// worked joined by " + "), with ". Failed: {}" and the failures when only some worked; fails with
// the failures ("{protocol}: {error}" joined by "; ") when none did. When the router granted a
// limited lease, the reply ends with ". The router grants it for {lease_text} at a time; Kettleway
// renews it while it runs." (the shortest lease of the protocols).
Task<Result<std::string>> add_upnp_port_mapping(App& app, uint16_t port, std::string protocol, std::string description);
// Deletes the mapping of each protocol; fails with the last failure.
Task<Status> remove_upnp_port_mapping(App& app, uint16_t port, std::string protocol);

Task<Result<std::string>> add_upnp_port_mapping_with(App& app, SsdpSearch search, uint16_t port, std::string protocol,
                                                     std::string description);
Task<Status> remove_upnp_port_mapping_with(App& app, SsdpSearch search, uint16_t port, std::string protocol);

}  // namespace kw
