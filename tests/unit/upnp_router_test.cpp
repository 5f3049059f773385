// Port forwarding against a real Internet Gateway Device: miniupnpd in a "router" network
// namespace with nftables tables of its own, and the program's side in a "LAN" namespace joined to
// it by a veth pair. Discovery goes by SSDP multicast, the mappings by SOAP, and each mapping must
// show up (and go away again) in the router's nftables.
//
// Everything this test makes it removes again, whatever happens: its two namespaces (with the
// interfaces inside them), the daemon, its temporary folder. It never touches the host's own
// interfaces, routes or nftables. Without the right to make namespaces (not root) it is skipped,
// saying why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <random>
#include <thread>

#include "lib/app.h"
#include "platform/process.h"
#include "platform/program_run.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "upnp/upnp.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string run(const std::vector<std::string>& argv, bool* ok = nullptr) {
  auto r = run_program(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
  const bool fine = r && r->exit_code == 0;
  if (ok) *ok = fine;
  else EXPECT_TRUE(fine) << argv[1] << " " << argv[2] << ": " << (r ? r->err : r.error());
  return r ? r->out : std::string();
}

std::string random_suffix() {
  std::random_device rd;
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", rd());
  return buf;
}

// The two namespaces, the daemon and its folder; the destructor undoes all of it.
struct RouterLab {
  test::TempDir dir;
  std::string suffix = random_suffix();
  std::string lan = "kwlan-" + suffix, router = "kwrtr-" + suffix;
  bool lan_made = false, router_made = false;
  std::unique_ptr<ChildProcess> daemon;
  std::thread log_reader;
  std::mutex log_mu;
  std::condition_variable log_grew;
  std::string log;
  bool log_ended = false;

  ~RouterLab() {
    if (daemon) {
      (void)daemon->kill();
      (void)daemon->wait();
    }
    if (log_reader.joinable()) log_reader.join();
    bool ignored;
    if (lan_made) run({"ip", "netns", "delete", lan}, &ignored);
    if (router_made) run({"ip", "netns", "delete", router}, &ignored);
  }

  // Makes the namespaces; false (with the reason) when the system does not let us.
  bool make_namespaces(std::string& why) {
    auto r = run_program("ip", {"netns", "add", lan});
    if (!r || r->exit_code != 0) {
      why = r ? r->err : r.error();
      return false;
    }
    lan_made = true;
    run({"ip", "netns", "add", router});
    router_made = true;
    return true;
  }

  std::vector<std::string> in_router(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", router});
    return argv;
  }

  void wire() {
    run({"ip", "link", "add", "name", "lan0", "netns", lan, "type", "veth", "peer", "name", "lan0", "netns", router});
    run({"ip", "-n", lan, "addr", "add", "10.77.0.2/24", "dev", "lan0"});
    run({"ip", "-n", lan, "link", "set", "lo", "up"});
    run({"ip", "-n", lan, "link", "set", "lan0", "up"});
    run({"ip", "-n", lan, "route", "add", "default", "via", "10.77.0.1"});
    run({"ip", "-n", router, "addr", "add", "10.77.0.1/24", "dev", "lan0"});
    run({"ip", "-n", router, "link", "set", "lo", "up"});
    run({"ip", "-n", router, "link", "set", "lan0", "up"});
    // The WAN side: a veth pair inside the router with a public address.
    run({"ip", "-n", router, "link", "add", "wan0", "type", "veth", "peer", "name", "wan1"});
    run({"ip", "-n", router, "addr", "add", "11.22.33.44/24", "dev", "wan0"});
    run({"ip", "-n", router, "link", "set", "wan0", "up"});
    run({"ip", "-n", router, "link", "set", "wan1", "up"});

    const fs::path rules = dir / "router.nft";
    std::ofstream(rules) << "table inet filter {\n"
                            "  chain miniupnpd {\n  }\n"
                            "  chain forward {\n    type filter hook forward priority 0; policy drop;\n"
                            "    jump miniupnpd\n  }\n}\n"
                            "table inet nat {\n"
                            "  chain prerouting_miniupnpd {\n  }\n"
                            "  chain postrouting_miniupnpd {\n  }\n"
                            "  chain prerouting {\n    type nat hook prerouting priority -100; policy accept;\n"
                            "    jump prerouting_miniupnpd\n  }\n"
                            "  chain postrouting {\n    type nat hook postrouting priority 100; policy accept;\n"
                            "    jump postrouting_miniupnpd\n  }\n}\n";
    run(in_router({"nft", "-f", rules.string()}));
  }

  void start_daemon() {
    const fs::path conf = dir / "miniupnpd.conf";
    std::ofstream(conf) << "ext_ifname=wan0\nlistening_ip=lan0\nhttp_port=5000\nenable_natpmp=no\nenable_upnp=yes\n"
                           "secure_mode=yes\nsystem_uptime=yes\nuuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                           "upnp_table_name=filter\nupnp_nat_table_name=nat\n"
                           "allow 1024-65535 10.77.0.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    SpawnOptions o;
    o.program = "ip";
    o.args = {"netns", "exec", router, "miniupnpd", "-d", "-f", conf.string(), "-P", (dir / "pid").string()};
    o.pipe_stdin = false;
    auto child = spawn_process(o);
    ASSERT_TRUE(child.ok()) << child.error();
    daemon = std::move(*child);
    log_reader = std::thread([this, out = daemon->take_stdout(), errs = daemon->take_stderr()]() mutable {
      char buf[4096];
      for (int fd : {errs.get(), out.get()}) {
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
          std::lock_guard lock(log_mu);
          log.append(buf, size_t(n));
          log_grew.notify_all();
        }
        std::lock_guard lock(log_mu);
        log_ended = true;
        log_grew.notify_all();
      }
    });
    // Serving once it says so (or gone, when its error output ends first); the bound only keeps a
    // daemon that hangs from holding the test.
    {
      std::unique_lock lock(log_mu);
      log_grew.wait_for(lock, 120s,
                        [&] { return log_ended || log.find("HTTP listening on port") != std::string::npos; });
    }
    ASSERT_NE(daemon_log().find("HTTP listening on port"), std::string::npos) << daemon_log();
    // It opens the SSDP socket after the HTTP one: a search sent before it has joined the multicast
    // group on the LAN side would go unanswered.
    bool joined = false;
    for (auto until = std::chrono::steady_clock::now() + 120s; !joined && std::chrono::steady_clock::now() < until;) {
      joined = run(in_router({"ip", "maddr", "show", "dev", "lan0"})).find("239.255.255.250") != std::string::npos;
      if (!joined) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(joined) << daemon_log();
  }

  std::string daemon_log() {
    std::lock_guard lock(log_mu);
    return log;
  }

  std::string nat_rules() { return run(in_router({"nft", "list", "table", "inet", "nat"})); }
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(UpnpRouter, MapsAndUnmapsOnARealGateway) {
  if (::geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root; the real-router test cannot run here";
  // Looked up as `ip netns exec` will run it: on PATH.
  ASSERT_TRUE(find_program("miniupnpd", std::getenv("PATH") ? std::getenv("PATH") : ""))
      << "miniupnpd is missing: run scripts/install-deps.sh";
  RouterLab lab;
  std::string why;
  if (!lab.make_namespaces(why)) GTEST_SKIP() << "network namespaces cannot be made here: " << why;
  lab.wire();
  ASSERT_NO_FATAL_FAILURE(lab.start_daemon());

  // The program's side runs in a thread that has joined the LAN namespace: the runtime's threads,
  // the sockets and the HTTP clients it makes are all in there.
  std::thread lan_side([&] {
    Fd ns(::open(("/var/run/netns/" + lab.lan).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(ns) << "cannot open the LAN namespace";
    ASSERT_EQ(::setns(ns.get(), CLONE_NEWNET), 0) << "cannot join the LAN namespace";
    test::TempDir data;
    App app{AppOptions{data.path(), true, 2}};
    SsdpSearch search;  // the real multicast search
    search.local_addresses = interface_ipv4_addresses;

    auto gateway = test::run_task(app, discover_gateway(app, search));
    ASSERT_TRUE(gateway.ok()) << gateway.error() << "\n" << lab.daemon_log();
    EXPECT_EQ(gateway->control_url, "http://10.77.0.1:5000/ctl/IPConn");
    EXPECT_EQ(gateway->service_type, "urn:schemas-upnp-org:service:WANIPConnection:2");
    EXPECT_EQ(gateway->local_ip, "10.77.0.2");

    // Asked for no limit, a WANIPConnection:2 router grants a week: the reply says so, and the
    // program keeps both mappings to renew them.
    auto added = test::run_task(app, add_upnp_port_mapping_with(app, search, 25565, "BOTH", "Kettleway & <friends>"));
    ASSERT_TRUE(added.ok()) << added.error() << "\n" << lab.daemon_log();
    EXPECT_EQ(*added,
              "Port 25565 forwarded via UPnP (TCP + UDP). The router grants it for 7 days at a time; Kettleway "
              "renews it while it runs.");
    const std::string mapped = lab.nat_rules();
    EXPECT_EQ(count(mapped, "dnat ip to 10.77.0.2:25565"), 2u) << mapped;
    auto leases = upnp_leases(app);
    ASSERT_EQ(leases.size(), 2u);
    EXPECT_EQ(leases[0].protocol, "TCP");
    EXPECT_EQ(leases[1].protocol, "UDP");
    EXPECT_EQ(leases[0].lease_seconds, 604800u);
    EXPECT_EQ(leases[0].description, "Kettleway & <friends>");
    // Each mapping's own grant: the UDP one a second after the TCP one when the clock ticked
    // between the two.
    const uint64_t granted = leases[0].granted_unix;
    const uint64_t last_granted = leases[1].granted_unix;
    ASSERT_GE(last_granted, granted);

    // The TCP mapping lapses on the router; before half the lease has passed nothing is renewed,
    // after it both are, and the lapsed one is back.
    ASSERT_TRUE(test::run_task(app, soap_call(*gateway, "DeletePortMapping", delete_port_mapping_args(25565, "TCP"))));
    EXPECT_EQ(count(lab.nat_rules(), "dnat ip to 10.77.0.2:25565"), 1u);
    test::run_task(app, renew_upnp_leases(app, granted + 302399));
    EXPECT_EQ(count(lab.nat_rules(), "dnat ip to 10.77.0.2:25565"), 1u);
    test::run_task(app, renew_upnp_leases(app, last_granted + 302400));
    EXPECT_EQ(count(lab.nat_rules(), "dnat ip to 10.77.0.2:25565"), 2u) << lab.nat_rules();
    for (const auto& l : upnp_leases(app)) EXPECT_EQ(l.granted_unix, last_granted + 302400) << l.protocol;

    // An action without arguments reaches the router as well.
    EXPECT_TRUE(test::run_task(app, soap_call(*gateway, "GetExternalIPAddress", {})).ok());

    // The router refuses ports its rules do not allow; nothing is mapped.
    auto refused = test::run_task(app, add_upnp_port_mapping_with(app, search, 80, "TCP", "web"));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("TCP: Router rejected AddPortMapping (500 Internal Server Error): "))
        << refused.error();
    EXPECT_EQ(lab.nat_rules().find("10.77.0.2:80"), std::string::npos);

    auto removed = test::run_task(app, remove_upnp_port_mapping_with(app, search, 25565, "BOTH"));
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(lab.nat_rules().find("25565"), std::string::npos) << lab.nat_rules();
    EXPECT_TRUE(upnp_leases(app).empty());  // never renewed again
  });
  lan_side.join();
}

}  // namespace
}  // namespace kw
