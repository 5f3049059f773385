// Port mappings on the router: AddPortMapping and DeletePortMapping over SOAP.
#include "lib/app.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "lib/text.h"
#include "upnp/upnp.h"

namespace kw {

namespace {

constexpr size_t kMaxSoapReplyBytes = 64 * 1024;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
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
  for (const auto& [name, value] : args) body += "<" + name + ">" + xml_escape(value) + "</" + name + ">";
  body += "</u:" + act + "></s:Body></s:Envelope>";
  return body;
}

Task<Status> soap_call(const UpnpGateway& gateway, std::string action, SoapArgs args) {
  HttpClient client;
  HttpRequest req = router_request("POST", gateway.control_url, kMaxSoapReplyBytes);
  req.headers.set("Content-Type", "text/xml; charset=\"utf-8\"");
  req.headers.set("SOAPAction", "\"" + gateway.service_type + "#" + action + "\"");
  req.body = soap_envelope(gateway.service_type, action, args);
  auto resp = co_await client.send(std::move(req));
  if (!resp) co_return err("Router did not respond to " + action + ": " + resp.error());
  if (resp->success()) co_return ok();
  co_return err("Router rejected " + action + " (" + http_status_text(resp->status) +
                "): " + std::string(trim_unicode(resp->body)));
}

SoapArgs add_port_mapping_args(uint16_t port, std::string_view protocol, std::string_view local_ip,
                               std::string_view description) {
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

Task<Result<UpnpGateway>> discover_upnp_gateway(App& app) {
  co_return co_await discover_gateway(app, default_ssdp_search(app));
}

Task<Result<std::string>> add_upnp_port_mapping_with(App& app, SsdpSearch search, uint16_t port, std::string protocol,
                                                     std::string description) {
  auto gateway = co_await discover_gateway(app, std::move(search));
  if (!gateway) co_return std::move(gateway).take_error();
  std::vector<std::string> done, failed;
  for (const auto& proto : protocols_for(protocol)) {
    Status s = co_await soap_call(*gateway, "AddPortMapping",
                                  add_port_mapping_args(port, proto, gateway->local_ip, description));
    if (s) done.push_back(proto);
    else failed.push_back(proto + ": " + s.error());
  }
  if (done.empty()) co_return err(join(failed, "; "));
  std::string reply = "Port " + std::to_string(port) + " forwarded via UPnP (" + join(done, " + ") + ")";
  if (!failed.empty()) reply += ". Failed: " + join(failed, "; ");
  co_return reply;
}

Task<Status> remove_upnp_port_mapping_with(App& app, SsdpSearch search, uint16_t port, std::string protocol) {
  auto gateway = co_await discover_gateway(app, std::move(search));
  if (!gateway) co_return std::move(gateway).take_error();
  Status last;
  for (const auto& proto : protocols_for(protocol)) {
    Status s = co_await soap_call(*gateway, "DeletePortMapping", delete_port_mapping_args(port, proto));
    if (!s) last = std::move(s);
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
