// Port mappings on the router: AddPortMapping and DeletePortMapping over SOAP, and the renewal of
// the mappings the router grants for a limited time.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "lib/text.h"
#include "upnp/upnp.h"

namespace kw {

namespace {

// 65536 bytes, passed to router_request as the limit for the reply body of each SOAP request.
constexpr size_t kMaxSoapReplyBytes = 64 * 1024;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The longest lease a WANIPConnection:2 router grants when asked for none.
constexpr uint64_t kIgd2MaxLeaseSeconds = 604800;

// The mappings made with a limited lease.
struct LeaseList {
  // Guards both fields below. It is held only for short list work and never across a co_await.
  std::mutex mu;
  std::vector<UpnpLease> leases;
  bool renewing = false;  // the renewal task runs (started with the first lease)
};

bool same_mapping(const UpnpLease& a, const UpnpLease& b) {
  // The control URL is part of the identity, so the same port and protocol on another router is a
  // separate entry.
  return a.port == b.port && a.protocol == b.protocol && a.gateway.control_url == b.gateway.control_url;
}

// Keeps the mapping on the list when it has a lease, takes it off when not.
void note_lease(App& app, UpnpLease lease) {
  auto& list = app.part<LeaseList>();
  bool start_renewing = false;
  {
    std::lock_guard lock(list.mu);
    auto it = std::find_if(list.leases.begin(), list.leases.end(),
                           [&](const UpnpLease& l) { return same_mapping(l, lease); });
    // Lease 0 means no limit, so there is nothing to renew. An entry left from an earlier limited
    // grant has to go, or the renewal pass would keep asking for it.
    if (lease.lease_seconds == 0) {
      if (it != list.leases.end()) list.leases.erase(it);
    } else if (it != list.leases.end()) {
      *it = std::move(lease);
    } else {
      list.leases.push_back(std::move(lease));
    }
    // renewing is set under the same lock that reads it, so two mappings noted at once start one
    // task between them. It is not set back: when the list empties the task keeps running and
    // finds nothing due.
    start_renewing = !list.renewing && !list.leases.empty();
    if (start_renewing) list.renewing = true;
  }
  // Outside the lock: the task's first pass may run at once, on this thread, and read the list.
  if (start_renewing)
    app.runtime().spawn(run_every(
        kLeaseRenewalPeriod, [&app] { return upnp_lease_renewal_loop(app); }, "upnp_lease_renewal_loop"));
}

void forget_lease(App& app, uint16_t port, const std::string& protocol) {
  auto& list = app.part<LeaseList>();
  std::lock_guard lock(list.mu);
  // Matches by port and protocol alone, whatever the control URL, so entries for that port on
  // every router go.
  std::erase_if(list.leases, [&](const UpnpLease& l) { return l.port == port && l.protocol == protocol; });
}

// Adds the mapping and reads back the lease granted: 0 for none. A router that does not answer
// the read-back is taken to hold its protocol version's longest lease.
Task<Result<uint64_t>> map_port(App& app, const UpnpGateway& gateway, uint16_t port, const std::string& protocol,
                                const std::string& description, uint64_t now_unix) {
  // Taken before the add is sent, so the span measured below covers at least the time since the
  // router stored the mapping.
  const auto asked = std::chrono::steady_clock::now();
  Status added = co_await soap_call(gateway, "AddPortMapping",
                                    add_port_mapping_args(port, protocol, gateway.local_ip, description));
  // A failed add leaves the lease list as it was. A renewal that fails this way keeps its old
  // grant time and is due again at the next pass.
  if (!added) co_return std::move(added).take_error();
  Result<uint64_t> lease = co_await granted_lease(gateway, port, protocol);
  // The cast cuts to whole seconds and 1 is added for the part lost: if 2.7 s passed, ticks is 3,
  // and 604798 s read back is taken as a lease of 604800 s.
  const auto between = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asked);
  const uint64_t seconds = lease                                  ? lease_from_read_back(*lease, between.count() + 1)
                           : gateway.service_type.ends_with(":2") ? kIgd2MaxLeaseSeconds
                                                                  : 0;
  // Called for lease 0 too, as that is what takes an old entry off the list.
  note_lease(app, UpnpLease{gateway, port, protocol, description, seconds, now_unix});
  co_return seconds;
}

}  // namespace

std::vector<std::string> protocols_for(std::string_view protocol) {
  const std::string upper = ascii_upper(protocol);
  if (upper == "TCP") return {"TCP"};
  if (upper == "UDP") return {"UDP"};
  return {"TCP", "UDP"};
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works in one pass over the input, so the "&" of an entity just written is not escaped a second
  // time: "a<b" becomes "a&lt;b".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string soap_envelope(std::string_view service_type, std::string_view action, const SoapArgs& args) {
  std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
  const std::string act(action);
  body += "<u:" + act + " xmlns:u=\"" + xml_escape(service_type) + "\">";
  // Only the values are escaped. Argument names and the action go in as they are and must already
  // be valid XML names. The order of args is the order in the body.
  for (const auto& [name, value] : args) body += "<" + name + ">" + xml_escape(value) + "</" + name + ">";
  body += "</u:" + act + "></s:Body></s:Envelope>";
  return body;
}

Task<Status> soap_call(const UpnpGateway& gateway, std::string action, SoapArgs args) {
  // The body is dropped; callers of this one only need to know whether the router accepted the
  // action.
  Result<std::string> reply = co_await soap_query(gateway, std::move(action), std::move(args));
  if (!reply) co_return std::move(reply).take_error();
  co_return ok();
}

// The gateway is held by reference across the request, so the caller must keep it alive until the
// task has finished.
Task<Result<std::string>> soap_query(const UpnpGateway& gateway, std::string action, SoapArgs args) {
  HttpClient client;
  HttpRequest req = router_request("POST", gateway.control_url, kMaxSoapReplyBytes);
  req.headers.set("Content-Type", "text/xml; charset=\"utf-8\"");
  // The header value is the service type and the action joined by "#", inside double quotes that
  // are part of the value. It must name the same action as the envelope.
  req.headers.set("SOAPAction", "\"" + gateway.service_type + "#" + action + "\"");
  req.body = soap_envelope(gateway.service_type, action, args);
  auto resp = co_await client.send(std::move(req));
  if (!resp) co_return err("Router did not respond to " + action + ": " + resp.error());
  if (resp->success()) co_return std::move(resp->body);
  // The trimmed body is added to the error, so what the router itself said about the refusal
  // reaches the caller.
  co_return err("Router rejected " + action + " (" + http_status_text(resp->status) +
                "): " + std::string(trim_unicode(resp->body)));
}

SoapArgs add_port_mapping_args(uint16_t port, std::string_view protocol, std::string_view local_ip,
                               std::string_view description) {
  // The external and the internal port are the same number: the router forwards a port to that
  // same port on this PC.
  const std::string p = std::to_string(port);
  return {{"NewRemoteHost", ""},
          {"NewExternalPort", p},
          {"NewProtocol", std::string(protocol)},
          {"NewInternalPort", p},
          {"NewInternalClient", std::string(local_ip)},
          {"NewEnabled", "1"},
          {"NewPortMappingDescription", std::string(description)},
          {"NewLeaseDuration", "0"}};
}

SoapArgs delete_port_mapping_args(uint16_t port, std::string_view protocol) {
  return {{"NewRemoteHost", ""}, {"NewExternalPort", std::to_string(port)}, {"NewProtocol", std::string(protocol)}};
}

Task<Result<uint64_t>> granted_lease(const UpnpGateway& gateway, uint16_t port, std::string protocol) {
  Result<std::string> reply =
      co_await soap_query(gateway, "GetSpecificPortMappingEntry", delete_port_mapping_args(port, protocol));
  if (!reply) co_return std::move(reply).take_error();
  const std::optional<std::string> text = xml_tag_text(*reply, "NewLeaseDuration");
  // At most ten digits means at most 9999999999, which fits in 64 bits, so stoull below can
  // neither overflow nor throw. The test for emptiness is needed because find_first_not_of finds
  // nothing wrong in an empty text.
  if (!text || text->empty() || text->size() > 10 || text->find_first_not_of("0123456789") != std::string::npos)
    co_return err("Router reported no lease for the mapping");
  co_return uint64_t(std::stoull(*text));
}

uint64_t lease_from_read_back(uint64_t remaining, uint64_t ticks) {
  if (remaining == 0) return 0;
  // Tries the largest unit first. With 3599 s left and 1 tick, the next whole day is too far off,
  // but the next whole hour, 3600, is 1 away and is returned. With 7000 s and 3 ticks, the
  // candidates 86400, 7200 and 7020 are all too far, so 7000 stays.
  for (uint64_t unit : {86400u, 3600u, 60u}) {
    const uint64_t whole = (remaining + unit - 1) / unit * unit;
    if (whole - remaining <= ticks) return whole;
  }
  return remaining;
}

std::string lease_text(uint64_t seconds) {
  auto count = [](uint64_t n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
  // A unit is used only when it divides the lease exactly, so nothing is rounded: 604800 gives "7
  // days", 5400 gives "90 minutes" and 90 gives "90 seconds".
  if (seconds >= 86400 && seconds % 86400 == 0) return count(seconds / 86400, "day");
  if (seconds >= 3600 && seconds % 3600 == 0) return count(seconds / 3600, "hour");
  if (seconds >= 60 && seconds % 60 == 0) return count(seconds / 60, "minute");
  return count(seconds, "second");
}

std::vector<UpnpLease> upnp_leases(App& app) {
  auto& list = app.part<LeaseList>();
  std::lock_guard lock(list.mu);
  // Returns a copy made under the lock, so callers can go through it and await requests while the
  // list changes.
  return list.leases;
}

Task<void> renew_upnp_leases(App& app, uint64_t now_unix) {
  std::vector<UpnpLease> due;
  // Collects the due mappings first, because each renewal rewrites its entry in the list. A lease
  // of 3600 s granted at 1000 is due from 2800 on.
  for (const UpnpLease& l : upnp_leases(app))
    if (now_unix >= l.granted_unix + l.lease_seconds / 2) due.push_back(l);
  for (const UpnpLease& l : due) {
    // Not renewed when it was removed (or renewed) while this pass ran.
    const auto current = upnp_leases(app);
    auto it = std::find_if(current.begin(), current.end(), [&](const UpnpLease& c) { return same_mapping(c, l); });
    // granted_unix works as a version mark: a different value means that something else renewed
    // the mapping after the snapshot was taken.
    if (it == current.end() || it->granted_unix != l.granted_unix) continue;
    (void)co_await map_port(app, l.gateway, l.port, l.protocol, l.description, now_unix);
  }
}

Task<void> upnp_lease_renewal_loop(App& app) { co_await renew_upnp_leases(app, unix_now()); }

Task<Result<UpnpGateway>> discover_upnp_gateway(App& app) {
  co_return co_await discover_gateway(app, default_ssdp_search(app));
}

Task<Result<std::string>> add_upnp_port_mapping_with(App& app, SsdpSearch search, uint16_t port, std::string protocol,
                                                     std::string description) {
  auto gateway = co_await discover_gateway(app, std::move(search));
  if (!gateway) co_return std::move(gateway).take_error();
  std::vector<std::string> done, failed;
  // 0 stands for "no limited lease so far", which is why the comparison in the loop tests for it
  // before taking the smaller value.
  uint64_t shortest_lease = 0;
  for (const auto& proto : protocols_for(protocol)) {
    // One protocol failing does not stop the other: its error is kept with the protocol's name and
    // the loop goes on.
    Result<uint64_t> lease = co_await map_port(app, *gateway, port, proto, description, unix_now());
    if (!lease) {
      failed.push_back(proto + ": " + lease.error());
      continue;
    }
    done.push_back(proto);
    if (*lease > 0 && (shortest_lease == 0 || *lease < shortest_lease)) shortest_lease = *lease;
  }
  // Fails only when no protocol worked. With TCP mapped and UDP refused the reply is a success
  // that lists the UDP error after "Failed: ".
  if (done.empty()) co_return err(join(failed, "; "));
  std::string reply = "Port " + std::to_string(port) + " forwarded via UPnP (" + join(done, " + ") + ")";
  if (!failed.empty()) reply += ". Failed: " + join(failed, "; ");
  if (shortest_lease > 0)
    reply +=
        ". The router grants it for " + lease_text(shortest_lease) + " at a time; Kettleway renews it while it runs.";
  co_return reply;
}

Task<Status> remove_upnp_port_mapping_with(App& app, SsdpSearch search, uint16_t port, std::string protocol) {
  auto gateway = co_await discover_gateway(app, std::move(search));
  if (!gateway) co_return std::move(gateway).take_error();
  Status last;
  for (const auto& proto : protocols_for(protocol)) {
    Status s = co_await soap_call(*gateway, "DeletePortMapping", delete_port_mapping_args(port, proto));
    // A later success does not clear an earlier failure: when TCP fails and UDP is deleted, the
    // TCP error is returned.
    if (!s) last = std::move(s);
    forget_lease(app, port, proto);  // never renewed again, whether or not the router still had it
  }
  co_return last;
}

Task<Result<std::string>> add_upnp_port_mapping(App& app, uint16_t port, std::string protocol,
                                                std::string description) {
  co_return co_await add_upnp_port_mapping_with(app, default_ssdp_search(app), port, std::move(protocol),
                                                std::move(description));
}

Task<Status> remove_upnp_port_mapping(App& app, uint16_t port, std::string protocol) {
  co_return co_await remove_upnp_port_mapping_with(app, default_ssdp_search(app), port, std::move(protocol));
}

}  // namespace kw
