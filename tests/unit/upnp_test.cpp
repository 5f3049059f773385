// Finding the router and asking it for port mappings, against a tiny SSDP responder and a stand-in
// device on loopback: which answers are believed, how descriptions are read, what is sent.
#include "upnp/upnp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "lib/app.h"
#include "lib/command.h"
#include "support/call.h"
#include "support/run_task.h"
#include "support/stand_in_http.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

using namespace std::chrono_literals;

// Answers every datagram it receives with the scripted datagrams, in order, from the address it is
// bound to (127.0.0.1 or another loopback address). Records what it received.
class SsdpResponder {
 public:
  // Port 0 is left in the zeroed address, so the system picks a free port and tests can run side
  // by side; getsockname then reads back which one it was. The thread starts last, because run()
  // needs the bound socket.
  explicit SsdpResponder(std::vector<std::string> answers, const char* ip = "127.0.0.1")
      : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The port comes back in network byte order, so it is swapped before it goes into the
    // "ip:port" text that a search takes as its destination.
    destination_ = std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this] { run(); });
  }
  // The order matters: the flag ends the loop, the join waits for it (an idle poll returns within
  // about 20 ms), and only then is the socket closed. Closed earlier, the thread could still be
  // polling a descriptor number that something else has since been given.
  ~SsdpResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  const std::string& destination() const { return destination_; }
  // A copy taken under the lock, since the responder's thread may be writing. It holds the latest
  // datagram only: each one received replaces the one before.
  std::string received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void run() {
    char buf[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout is what lets the loop look at stop_ again when nobody sends anything; a
      // blocking receive would leave the destructor waiting in join.
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      {
        // Recorded before the answers go out, so a test that has got its answer finds the search
        // in received(). The block drops the lock before the sends.
        std::lock_guard lock(mu_);
        received_.assign(buf, size_t(n));
      }
      // Sent from the bound socket, so the sender address the search sees is the one given to the
      // constructor. That is the address a LOCATION has to name to be believed.
      for (const auto& a : answers_) ::sendto(fd_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  std::vector<std::string> answers_;
  int fd_ = -1;
  std::string destination_;
  // Set by the destructor's thread and read by the responder's, hence atomic.
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string received_;
  std::thread thread_;
};

// Takes the whole header line, name included, so that a test can vary its spelling or name another
// host.
std::string answer_with_location(const std::string& location_line) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
         "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n" +
         location_line + "\r\n\r\n";
}

// `url_base` is a complete URLBase element, not just its address, and is placed ahead of the
// device; left empty, the description has none.
std::string description(const std::string& services, const std::string& url_base = "") {
  return R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">)" + url_base + "<device><serviceList>" +
         services + "</serviceList></device></root>";
}

// An empty `control` leaves the controlURL element out altogether, which is how the tests describe
// a service that cannot be used.
std::string service(const std::string& type, const std::string& control) {
  std::string s = "<service><serviceType>" + type + "</serviceType><serviceId>x</serviceId>";
  if (!control.empty()) s += "<controlURL>" + control + "</controlURL>";
  return s + "</service>";
}

// These serve twice: as the service type a description offers, and as the prefix expected in the
// SOAPAction header and the body's namespace, since the router must be addressed by the type it
// announced.
const std::string kIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
const std::string kPpp1 = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// The waits are short because several tests run into them on purpose. With no `addresses` there is
// no interface to try after the first search, so the search fails with the general timeout text.
// The lambda keeps its own copy of the list, as the parameter is gone by the time it is called.
SsdpSearch quick_search(std::string destination, std::vector<std::string> addresses = {}) {
  SsdpSearch s;
  s.destination = std::move(destination);
  s.first_wait = 300ms;
  s.address_wait = 150ms;
  s.local_addresses = [addresses] { return addresses; };
  return s;
}

TEST(UpnpDiscovery, SendsTheSixLineSearch) {
  EXPECT_EQ(m_search_datagram(),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
            "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n");
}

TEST(UpnpDiscovery, BelievesOnlyAnswersFromTheLocalHostTheyName) {
  // `location` is what must be taken from the datagram when it arrives from `sender`; nullopt
  // means the answer is to be passed over.
  struct Case {
    std::string_view datagram;
    const char* sender;
    std::optional<std::string> location;
  };
  using namespace std::string_view_literals;
  // The first row needs its "sv" suffix: made from a plain literal, the view would end at the NUL
  // and the bytes after it would never be tested. The accepted rows show the latitude allowed: any
  // letter case in the header name, blanks around the value, bare line feeds, and an IPv6 host in
  // brackets matched against a sender without them.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.1\0.5/d.xml\r\n"sv, "192.168.1.1", std::nullopt},  // a NUL inside
      {"HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.1:5000/rootDesc.xml\r\n\r\n", "192.168.1.1",
       "http://192.168.1.1:5000/rootDesc.xml"},
      {"HTTP/1.1 200 OK\r\nLocation:   http://10.0.0.138:80/igd.xml  \r\n", "10.0.0.138",
       "http://10.0.0.138:80/igd.xml"},
      {"HTTP/1.1 200 OK\nlocation:http://172.20.0.1/d.xml\n", "172.20.0.1", "http://172.20.0.1/d.xml"},
      {"HTTP/1.1 200 OK\r\nLocation : http://192.168.1.1/d.xml\r\n", "192.168.1.1", std::nullopt},  // blank before ':'
      {"HTTP/1.1 200 OK\r\nST: x\r\n\r\n", "192.168.1.1", std::nullopt},                            // no location
      {"HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.2/d.xml\r\n", "192.168.1.1", std::nullopt},   // another host
      {"HTTP/1.1 200 OK\r\nLOCATION: http://8.8.8.8/d.xml\r\n", "8.8.8.8", std::nullopt},           // not local
      {"HTTP/1.1 200 OK\r\nLOCATION: https://192.168.1.1/d.xml\r\n", "192.168.1.1", std::nullopt},  // not http
      {"HTTP/1.1 200 OK\r\nLOCATION: file:///etc/passwd\r\n", "192.168.1.1", std::nullopt},
      {"HTTP/1.1 200 OK\r\nLOCATION: http://router.lan/d.xml\r\n", "192.168.1.1", std::nullopt},  // a name
      {"HTTP/1.1 200 OK\r\nLOCATION: http://[fe80::1]:5000/d.xml\r\n", "fe80::1", "http://[fe80::1]:5000/d.xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(ssdp_location(c.datagram, c.sender), c.location) << c.datagram;
}

TEST(UpnpDiscovery, LocalNetworkAddresses) {
  for (const char* ip : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.1", "169.254.1.1", "127.0.0.1",
                         "fd00::1", "fe80::1", "::1"})
    EXPECT_TRUE(is_local_network_address(ip)) << ip;
  for (const char* ip : {"172.32.0.1", "8.8.8.8", "100.64.0.1", "2001:db8::1", "192.169.0.1", "", "router"})
    EXPECT_FALSE(is_local_network_address(ip)) << ip;
}

TEST(UpnpDiscovery, ReadsIpv4AddressesFromIpconfig) {
  const std::string output =
      "Windows IP Configuration\r\n\r\nEthernet adapter Ethernet:\r\n\r\n"
      "   IPv4 Address. . . . . . . . . . . : 192.168.1.20\r\n"
      "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
      "   IPv4 Address. . . . . . . . . . . : 10.0.0.5(Preferred)\r\n"
      "   Autoconfiguration IPv4 Address. . : 169.254.3.4\r\n"
      "   IPv4 Address. . . . . . . . . . . : 127.0.0.1\r\n"
      "   IPv4-Adresse  . . . . . . . . . . : 192.168.7.7\r\n"
      "   IPv4 Address. . . . . . . . . . . : 192.168.1.20\r\n";
  EXPECT_EQ(ipconfig_ipv4_addresses(output), (std::vector<std::string>{"192.168.1.20", "169.254.3.4", "192.168.1.20"}));
}

// The reader matches the bare tag literally: the first one wins, its text is trimmed, and an
// attribute, a namespace prefix or a missing end tag all give nothing. Entities stay as written,
// so "&amp;" is not decoded.
TEST(UpnpDiscovery, ElementText) {
  EXPECT_EQ(xml_tag_text("<a><b>  x y \n</b><b>z</b></a>", "b"), "x y");
  EXPECT_EQ(xml_tag_text("<b attr=\"1\">x</b>", "b"), std::nullopt);
  EXPECT_EQ(xml_tag_text("<u:b>x</u:b>", "b"), std::nullopt);
  EXPECT_EQ(xml_tag_text("<b>x", "b"), std::nullopt);
  EXPECT_EQ(xml_tag_text("<b>a &amp; b</b>", "b"), "a &amp; b");
}

TEST(UpnpDiscovery, PicksTheFirstWanServiceOnTheRoutersOwnHost) {
  const std::string loc = "http://192.168.1.1:5000/rootDesc.xml";
  struct Case {
    // `control_url` and `type` are set together or not at all; the loop below looks at the first
    // and then reads both.
    std::string what, body;
    std::optional<std::string> control_url, type;
  };
  // Only the host has to match the description's address, not the port: a URLBase on port 49000 is
  // accepted for a description fetched from port 5000. The base ends in a slash, so "ctl" resolves
  // to /igd/ctl. The NULs are added as a counted string, because a literal joined to a string
  // would be cut at the first of them.
  const Case cases[] = {
      {"PPP before IP wins", description(service(kPpp1, "/ctl/PPP") + service(kIp1, "/ctl/IP")),
       "http://192.168.1.1:5000/ctl/PPP", kPpp1},
      {"no controlURL skipped", description(service(kIp1, "") + service(kPpp1, "/ctl/PPP")),
       "http://192.168.1.1:5000/ctl/PPP", kPpp1},
      {"other services skipped",
       description(service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/ctl/L3F") +
                   service(kIp1, "/ctl/IPConn")),
       "http://192.168.1.1:5000/ctl/IPConn", kIp1},
      {"relative path resolved as a URL", description(service(kIp1, "ctl/IPConn")),
       "http://192.168.1.1:5000/ctl/IPConn", kIp1},
      {"URLBase is the base", description(service(kIp1, "ctl"), "<URLBase>http://192.168.1.1:49000/igd/</URLBase>"),
       "http://192.168.1.1:49000/igd/ctl", kIp1},
      {"absolute URL on the same host", description(service(kIp1, "http://192.168.1.1/x")), "http://192.168.1.1/x",
       kIp1},
      {"absolute URL elsewhere refused", description(service(kIp1, "http://10.0.0.1/x")), std::nullopt, std::nullopt},
      {"URLBase elsewhere refused", description(service(kIp1, "/ctl"), "<URLBase>http://203.0.113.9/</URLBase>"),
       std::nullopt, std::nullopt},
      {"https control refused", description(service(kIp1, "https://192.168.1.1/x")), std::nullopt, std::nullopt},
      {"a NUL in URLBase refused",
       description(service(kIp1, "/ctl"), "<URLBase>http://192.168.1.1" + std::string(2, '\0') + " )0/</URLBase>"),
       std::nullopt, std::nullopt},
      {"an error page", "<html><body>404 Not Found</body></html>", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The local address is handed in and must come out unchanged in the gateway, next to the URL
    // and type read from the body.
    auto g = gateway_from_description(loc, c.body, "192.168.1.20");
    if (c.control_url) {
      ASSERT_TRUE(g.ok()) << c.what << ": " << g.error();
      EXPECT_EQ(*g, (UpnpGateway{*c.control_url, *c.type, "192.168.1.20"})) << c.what;
    } else {
      ASSERT_FALSE(g.ok()) << c.what;
      EXPECT_EQ(g.error(), "Router responded but doesn't expose a WAN port-mapping service.") << c.what;
    }
  }
}

TEST(UpnpDiscovery, TakesTheFirstBelievableAnswerAmongSeveral) {
  // From 127.0.0.2: an answer naming another host, one without a location, then the real one.
  SsdpResponder responder(
      {answer_with_location("LOCATION: http://127.0.0.1:5000/spoof.xml"), "HTTP/1.1 200 OK\r\nST: x\r\n\r\n",
       answer_with_location("Location: http://127.0.0.2:5000/rootDesc.xml")},
      "127.0.0.2");
  auto r = ssdp_search("0.0.0.0:0", 2s, responder.destination());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "http://127.0.0.2:5000/rootDesc.xml");
  EXPECT_EQ(responder.received(), m_search_datagram());
}

TEST(UpnpDiscovery, SsdpStageErrors) {
  // With no answers scripted it still receives each search but stays quiet, so the searches below
  // run out their waits.
  SsdpResponder silent({});
  // Nothing answers and there is no address to try.
  auto none = find_gateway_location(quick_search(silent.destination()));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No UPnP-capable router responded (SSDP timed out).");
  // Two addresses that both time out: the last one's error.
  auto two = find_gateway_location(quick_search(silent.destination(), {"127.0.0.1", "127.0.0.1"}));
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error(), "SSDP timed out on this interface.");
  // An address this PC does not have cannot be bound: the system's text.
  auto unbound = find_gateway_location(quick_search(silent.destination(), {"192.0.2.77"}));
  ASSERT_FALSE(unbound.ok());
  EXPECT_EQ(unbound.error(), "Cannot assign requested address (os error 99)");
}

TEST(UpnpDiscovery, ProbesTheLocalAddressAtTheProbePort) {
  // Nothing here listens on port 5000 and none is needed: the result is this machine's own address
  // on the way to the gateway. For a loopback gateway that is loopback itself.
  auto ip = local_ip_for_gateway("http://127.0.0.1:5000/rootDesc.xml");
  ASSERT_TRUE(ip.ok()) << ip.error();
  EXPECT_EQ(*ip, "127.0.0.1");
  // The .invalid domain is reserved never to resolve, so this fails at the name lookup.
  auto bad = local_ip_for_gateway("http://no-such-host.invalid:5000/x");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Could not determine local IP for gateway: ")) << bad.error();
}

// A router on loopback: the responder points at a stand-in device that serves its description and
// records the SOAP actions, answering each with the status `soap_status(action, protocol)`; the
// lease read-back reports `lease` seconds when set (else its reply names no lease).
struct FakeRouter {
  test::StandInHttp device;
  std::unique_ptr<SsdpResponder> ssdp;
  // Asked afresh for each request, the lease read-backs included, so a test can change the
  // router's mind between two calls. The default accepts everything.
  std::function<int(const std::string& action, const std::string& protocol)> soap_status = [](auto&, auto&) {
    return 200;
  };
  std::atomic<uint64_t> lease{0};

  // Without an argument the router offers one WANIPConnection:1 service with its control path
  // under /ctl/, where the SOAP route below listens. A test giving its own services has to keep to
  // that path.
  explicit FakeRouter(std::string services = "") {
    if (services.empty()) services = service(kIp1, "/ctl/IPConn");
    device.route("GET", "/rootDesc.xml",
                 test::StandInReply{200, {{"Content-Type", "text/xml"}}, description(services)});
    // The handler holds `this`, so the router must stay where it was built; its atomic member
    // already rules out moving it.
    device.route("POST", "/ctl/*", [this](const test::RecordedRequest& r) {
      const std::string action = r.header("SOAPAction").value_or("");
      // The header is the quoted text "type#Action". For "urn:x#Add" with its quotes the size is
      // 11 and '#' is at 6, so 11 - 6 - 2 = 3 characters are taken from 7 on: Add, without the
      // closing quote.
      const std::string name = action.substr(action.find('#') + 1, action.size() - action.find('#') - 2);
      auto proto = xml_tag_text(r.body, "NewProtocol").value_or("");
      const int status = soap_status(name, proto);
      if (status == 200 && name == "GetSpecificPortMappingEntry" && lease > 0)
        return test::StandInReply{200, {}, "<NewLeaseDuration>" + std::to_string(lease) + "</NewLeaseDuration>"};
      if (status == 200) return test::StandInReply{200, {}, "<ok/>"};
      // The line breaks around the envelope are deliberate: the errors the tests expect carry the
      // fault without them, so the program has to trim the body before quoting it.
      return test::StandInReply{status,
                                {},
                                "\n<s:Envelope><s:Body><s:Fault><detail><UPnPError><errorCode>718</errorCode>"
                                "</UPnPError></detail></s:Fault></s:Body></s:Envelope>\n"};
    });
    // Made last, once the device has its address and its routes: the answer carries the device's
    // URL, and a search could follow it at once.
    ssdp = std::make_unique<SsdpResponder>(
        std::vector<std::string>{answer_with_location("LOCATION: " + device.url("/rootDesc.xml"))});
  }
  SsdpSearch search() const { return quick_search(ssdp->destination()); }
  // The SOAP actions but the lease read-backs.
  std::vector<test::RecordedRequest> soap() const {
    std::vector<test::RecordedRequest> out;
    // The read-backs are filtered out so that the tests can count and index the mapping actions
    // alone. The suffix compared includes the header's closing quote.
    for (auto& r : device.requests())
      if (r.method == "POST" && !r.header("SOAPAction").value_or("").ends_with("#GetSpecificPortMappingEntry\""))
        out.push_back(r);
    return out;
  }
};

struct UpnpMapping : ::testing::Test {
  // Declared before the app, so it is destroyed after it: the folder outlives the App that was
  // given its path.
  test::TempDir dir;
  App app{AppOptions{dir.path(), true, 2}};
};

TEST_F(UpnpMapping, DiscoversTheDeviceBehindTheAnswer) {
  FakeRouter router(service(kIp1, "ctl/IPConn"));
  auto g = test::run_task(app, discover_gateway(app, router.search()));
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_EQ(*g, (UpnpGateway{router.device.url("/ctl/IPConn"), kIp1, "127.0.0.1"}));
}

TEST_F(UpnpMapping, DescriptionFailures) {
  // An error page is read like any body; a device that does not answer HTTP at all fails the fetch.
  FakeRouter router;
  // This must take the place of the route the constructor set for the same path; were the first
  // still served, discovery would succeed.
  router.device.route("GET", "/rootDesc.xml", test::StandInReply{404, {}, "<html>Not Found</html>"});
  auto g = test::run_task(app, discover_gateway(app, router.search()));
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error(), "Router responded but doesn't expose a WAN port-mapping service.");

  // The answer is believable, as it names its own sender, so the failure falls in the fetch:
  // nothing is expected to listen on port 1.
  SsdpResponder dead({answer_with_location("LOCATION: http://127.0.0.1:1/rootDesc.xml")});
  auto d = test::run_task(app, discover_gateway(app, quick_search(dead.destination())));
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(d.error().starts_with("Failed to fetch device description: ")) << d.error();
}

TEST_F(UpnpMapping, SendsEscapedSoapActionsPerProtocol) {
  FakeRouter router;
  auto r =
      test::run_task(app, add_upnp_port_mapping_with(app, router.search(), 25565, "Both", "Kettleway & <friends>"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Port 25565 forwarded via UPnP (TCP + UDP)");

  auto sent = router.soap();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("SOAPAction"), "\"" + kIp1 + "#AddPortMapping\"");
  EXPECT_EQ(sent[0].header("Content-Type"), "text/xml; charset=\"utf-8\"");
  // The whole body is compared, so element order counts as well. The description must be escaped
  // or its "&" and "<" would break the XML; the internal port repeats the external one, and a
  // lease of 0 asks for no limit.
  EXPECT_EQ(
      sent[0].body,
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:AddPortMapping xmlns:u=\"" +
          kIp1 +
          "\"><NewRemoteHost></NewRemoteHost><NewExternalPort>25565</NewExternalPort><NewProtocol>TCP</NewProtocol>"
          "<NewInternalPort>25565</NewInternalPort><NewInternalClient>127.0.0.1</NewInternalClient>"
          "<NewEnabled>1</NewEnabled><NewPortMappingDescription>Kettleway &amp; &lt;friends&gt;"
          "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration></u:AddPortMapping></s:Body>"
          "</s:Envelope>");
  EXPECT_EQ(xml_tag_text(sent[1].body, "NewProtocol"), "UDP");

  // One protocol: "tcp" maps TCP only.
  auto tcp = test::run_task(app, add_upnp_port_mapping_with(app, router.search(), 25570, "tcp", "K"));
  EXPECT_EQ(tcp.ok() ? *tcp : tcp.error(), "Port 25570 forwarded via UPnP (TCP)");
  // Two actions from the first call and one from this: UDP was not tried.
  EXPECT_EQ(router.soap().size(), 3u);
}

TEST_F(UpnpMapping, ReportsWhatTheRouterRefused) {
  const std::string fault =
      "<s:Envelope><s:Body><s:Fault><detail><UPnPError><errorCode>718</errorCode></UPnPError></detail></s:Fault>"
      "</s:Body></s:Envelope>";
  FakeRouter router;
  // Only the protocol decides here, so UDP is refused whatever the action. One protocol mapped is
  // enough for the call to succeed, with the other's error added to the message.
  router.soap_status = [](const std::string&, const std::string& proto) { return proto == "UDP" ? 500 : 200; };
  auto partly = test::run_task(app, add_upnp_port_mapping_with(app, router.search(), 25565, "BOTH", "K"));
  ASSERT_TRUE(partly.ok()) << partly.error();
  EXPECT_EQ(*partly,
            "Port 25565 forwarded via UPnP (TCP). Failed: UDP: Router rejected AddPortMapping "
            "(500 Internal Server Error): " +
                fault);

  // 599 has no standard reason phrase, which brings out the "<unknown status code>" wording. The
  // empty protocol in the next call means both, and with both refused the errors are joined in the
  // order tried.
  router.soap_status = [](const std::string&, const std::string& proto) { return proto == "UDP" ? 599 : 500; };
  auto none = test::run_task(app, add_upnp_port_mapping_with(app, router.search(), 25565, "", "K"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "TCP: Router rejected AddPortMapping (500 Internal Server Error): " + fault +
                              "; UDP: Router rejected AddPortMapping (599 <unknown status code>): " + fault);

  // Removing: both tried, the last failure reported alone.
  auto removed = test::run_task(app, remove_upnp_port_mapping_with(app, router.search(), 25565, "BOTH"));
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "Router rejected DeletePortMapping (599 <unknown status code>): " + fault);
  auto sent = router.soap();
  // Two actions from each of the three calls: a refused TCP request never keeps the UDP one from
  // being sent. The deletes are therefore at 4 and 5.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(xml_tag_text(sent[4].body, "NewProtocol"), "TCP");
  EXPECT_NE(sent[4].body.find("<u:DeletePortMapping xmlns:u=\"" + kIp1 +
                              "\"><NewRemoteHost></NewRemoteHost><NewExternalPort>25565</NewExternalPort>"
                              "<NewProtocol>TCP</NewProtocol></u:DeletePortMapping>"),
            std::string::npos);

  router.soap_status = [](auto&, auto&) { return 200; };
  auto ok = test::run_task(app, remove_upnp_port_mapping_with(app, router.search(), 25565, "UDP"));
  EXPECT_TRUE(ok.ok());
}

// A lease granted is said and renewed once half of it has passed (the clock handed in); a router
// that reports none (or no lease at all, as a first-version router may) is never renewed.
TEST_F(UpnpMapping, LeasesAreSaidAndRenewed) {
  FakeRouter router;
  router.lease = 3600;
  auto r = test::run_task(app, add_upnp_port_mapping_with(app, router.search(), 25565, "TCP", "K"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r,
            "Port 25565 forwarded via UPnP (TCP). The router grants it for 1 hour at a time; Kettleway renews "
            "it while it runs.");
  auto leases = upnp_leases(app);
  ASSERT_EQ(leases.size(), 1u);
  EXPECT_EQ(leases[0].lease_seconds, 3600u);
  // Later times are counted from the recorded grant and passed in, so the test moves the clock
  // without waiting.
  const uint64_t t = leases[0].granted_unix;
  EXPECT_EQ(router.soap().size(), 1u);

  // Half of 3600 is 1800: one second before that nothing is sent, and at exactly that second the
  // mapping is added again.
  test::run_task(app, renew_upnp_leases(app, t + 1799));
  EXPECT_EQ(router.soap().size(), 1u);
  // Changed before the renewal to show that the lease is read back anew each time: the entry takes
  // over both the new length and the time of the pass.
  router.lease = 7200;
  test::run_task(app, renew_upnp_leases(app, t + 1800));
  ASSERT_EQ(router.soap().size(), 2u);
  EXPECT_NE(router.soap()[1].body.find("<u:AddPortMapping"), std::string::npos);
  EXPECT_EQ(upnp_leases(app).at(0).lease_seconds, 7200u);
  EXPECT_EQ(upnp_leases(app).at(0).granted_unix, t + 1800);

  // A failed renewal is tried again at the next pass.
  router.soap_status = [](const std::string& action, auto&) { return action == "AddPortMapping" ? 500 : 200; };
  test::run_task(app, renew_upnp_leases(app, t + 1800 + 3600));
  EXPECT_EQ(upnp_leases(app).at(0).granted_unix, t + 1800);
  router.soap_status = [](auto&, auto&) { return 200; };

  // No lease reported: nothing kept; removing takes the mapping off the list.
  router.lease = 0;
  ASSERT_TRUE(test::run_task(app, add_upnp_port_mapping_with(app, router.search(), 25570, "UDP", "K")).ok());
  // The one entry is still port 25565; the new mapping on 25570 succeeded but is not listed, as
  // there is nothing to renew.
  EXPECT_EQ(upnp_leases(app).size(), 1u);
  ASSERT_TRUE(test::run_task(app, remove_upnp_port_mapping_with(app, router.search(), 25565, "TCP")).ok());
  EXPECT_TRUE(upnp_leases(app).empty());
  // 604800 is 7 times 86400 and is said in days; 90 is no whole number of minutes, so it stays in
  // seconds.
  EXPECT_EQ(lease_text(604800), "7 days");
  EXPECT_EQ(lease_text(90), "90 seconds");
}

// The router reads back the time left of the lease it granted, a second short when its clock
// ticked between the add and the read-back (a slow router, a busy machine): the lease is the
// granted one all the same.
TEST(UpnpLease, GrantedLeaseFromTheTimeLeft) {
  struct Case {
    // `ticks` is how many seconds may have been lost before the read-back. 604797 with 3 reaches
    // 604800, while 604798 with 1 falls short and is kept as read. 119 becomes 120, a whole
    // minute, but 89 stays 89: 90 is a second away yet not a round lease. Zero stays zero.
    uint64_t remaining, ticks, lease;
  } cases[] = {
      {604800, 1, 604800}, {604799, 1, 604800}, {604798, 1, 604798}, {604797, 3, 604800}, {3599, 1, 3600},
      {3600, 1, 3600},     {119, 1, 120},       {90, 1, 90},         {89, 1, 89},         {0, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lease_from_read_back(c.remaining, c.ticks), c.lease) << c.remaining << " " << c.ticks;
}

TEST_F(UpnpMapping, NoRouterFailsBeforeAnythingIsSent) {
  SsdpResponder silent({});
  auto r = test::run_task(app, add_upnp_port_mapping_with(app, quick_search(silent.destination()), 25565, "BOTH", "K"));
  ASSERT_FALSE(r.ok());
  // The search's error comes back alone, without the "TCP: " that a refused mapping carries,
  // because the gateway is looked for once, before either protocol is tried.
  EXPECT_EQ(r.error(), "No UPnP-capable router responded (SSDP timed out).");
}

TEST(UpnpProtocols, EveryOtherSettingMeansBoth) {
  // Letter case does not matter for the two names that are known.
  EXPECT_EQ(protocols_for("tcp"), std::vector<std::string>{"TCP"});
  EXPECT_EQ(protocols_for("Udp"), std::vector<std::string>{"UDP"});
  // An empty or unknown setting is not an error. TCP comes first in the pair, and the tests that
  // index the requests sent rely on that order.
  for (const char* p : {"Both", "BOTH", "", "SCTP"})
    EXPECT_EQ(protocols_for(p), (std::vector<std::string>{"TCP", "UDP"}));
}

}  // namespace
}  // namespace kw
