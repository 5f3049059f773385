#include "lib/http_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <sstream>
#include <thread>

#include "lib/outside_target.h"
#include "lib/runtime.h"
#include "unit/support/stand_in_http.h"
#include "unit/support/temp_dir.h"
#include "unit/support/wait.h"

namespace {

using namespace std::chrono_literals;
using kw::HttpClient;
using kw::HttpRequest;
using kw::test::RecordedRequest;
using kw::test::StandInHttp;
using kw::test::StandInReply;

// The agent the shared client must send when a request names none; the plain client must send no
// agent at all.
constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Kettleway/1.0";

// A loopback port nothing listens on.
uint16_t closed_port() {
  // Port 0 lets the system pick a free port. The acceptor closes as the function returns, so the
  // number handed back belongs to a port with no listener and a connection to it is refused.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Reads the bytes unchanged, for comparison with a binary payload. A file that can't be opened
// reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SharedHttpClient, SendsTheDefaultHeadersUnlessTheRequestSetsItsOwn) {
  StandInHttp server;
  server.route("GET", "/*", StandInReply::json("{}"));
  // The headers a request sets itself, then the three values the server must see once the defaults
  // have filled the gaps.
  struct Case {
    kw::HttpHeaders own;
    std::string accept, language, agent;
  };
  // The second case writes its header name in lower case: the default must still give way to it,
  // so names are matched without regard to case. The third replaces two defaults and must keep the
  // remaining one.
  const Case cases[] = {
      {{}, "application/json", "en-US,en;q=0.9", kUserAgent},
      {{{"accept", "text/html"}}, "text/html", "en-US,en;q=0.9", kUserAgent},
      {{{"User-Agent", "Kettleway/0.1 (x)"}, {"Accept-Language", "de"}}, "application/json", "de", "Kettleway/0.1 (x)"},
  };
  for (const auto& c : cases) {
    HttpRequest req("GET", server.url("/h"));
    req.headers = c.own;
    auto r = kw::shared_http_client().send_blocking(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
  }
  // The requests went out one after another, each waiting for its answer, so the record at index i
  // belongs to the case at index i.
  const auto got = server.requests();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    // A default added beside the caller's own value, instead of giving way to it, would show here
    // as a count of 2.
    for (const char* name : {"Accept", "Accept-Language", "User-Agent"})
      EXPECT_EQ(got[i].header_count(name), 1u) << name;
    EXPECT_EQ(got[i].header("Accept"), cases[i].accept);
    EXPECT_EQ(got[i].header("Accept-Language"), cases[i].language);
    EXPECT_EQ(got[i].header("User-Agent"), cases[i].agent);
    EXPECT_EQ(got[i].connection, got[0].connection);  // one pooled connection
  }
}

TEST(SharedHttpClient, ConcurrentFirstCallsBuildOneClient) {
  // Runs in a fresh process so that these really are the first calls.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the statement in a newly executed copy of the test program. The
  // child reports through its exit code: 0 if all eight threads and one later call got the same
  // address, 1 otherwise.
  EXPECT_EXIT(
      {
        constexpr int kThreads = 8;
        std::latch go(kThreads);
        std::vector<HttpClient*> seen(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
          threads.emplace_back([&, i] {
            // Holds every thread until the eighth arrives, so that the first calls fall as close
            // together as possible.
            go.arrive_and_wait();
            // Each thread writes only its own element, and the vector is read after the joins, so
            // no lock is needed.
            seen[i] = &kw::shared_http_client();
          });
        for (auto& t : threads) t.join();
        bool same = std::all_of(seen.begin(), seen.end(), [&](HttpClient* c) { return c == seen[0]; });
        std::exit(same && seen[0] == &kw::shared_http_client() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HttpClient, ReturnsStatusHeadersAndBodyForEveryStatus) {
  StandInHttp server;
  // The empty method lets one route serve POST, PUT, DELETE and GET alike.
  server.route("", "/echo", [](const RecordedRequest& r) {
    StandInReply reply;
    // The caller picks the status through a request header; without that header the answer is 200.
    reply.status = std::stoi(r.header("X-Want-Status").value_or("200"));
    reply.headers = {{"X-Echo-Length", std::to_string(r.body.size())}};
    reply.body = r.method + " " + r.body;
    return reply;
  });
  struct Case {
    std::string method, body;
    std::optional<std::string> content_type;
    int status;
  };
  const Case cases[] = {
      {"POST", R"({"n":1})", "application/json", 200},
      {"PUT", "payload", std::nullopt, 404},  // no content type the caller did not choose
      {"DELETE", "", std::nullopt, 500},
      {"GET", "", std::nullopt, 204},
  };
  HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    HttpRequest req(c.method, server.url("/echo"));
    req.body = c.body;
    req.headers.add("X-Want-Status", std::to_string(c.status));
    if (c.content_type) req.headers.add("Content-Type", *c.content_type);
    auto r = client.send_blocking(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, c.status);
    // Of the statuses here 200 and 204 count as success, 404 and 500 do not. The latter two are
    // still ok results, since an answer did arrive.
    EXPECT_EQ(r->success(), c.status < 300);
    // A 204 answer carries no body in HTTP, so the text the route sets for it (the method and a
    // space) must not reach the caller.
    EXPECT_EQ(r->body, c.status == 204 ? "" : c.method + " " + c.body);
    // Asked for in lower case although the server wrote it in mixed case. For the POST case the
    // value is 7, the length of its JSON text.
    EXPECT_EQ(r->headers.get("x-echo-length"), std::to_string(c.body.size()));
    const RecordedRequest sent = server.requests().back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.body, c.body);
    // Where the case has no content type this compares with an empty optional, so the header must
    // be absent, not merely blank.
    EXPECT_EQ(sent.header("Content-Type"), c.content_type);
  }
}

TEST(HttpClient, PlainClientSendsNoDefaultsAndFollowsRedirects) {
  StandInHttp server;
  server.route("GET", "/old", StandInReply{.status = 302, .headers = {{"Location", "/new"}}, .body = "go away"});
  server.route("GET", "/new", StandInReply{.headers = {{"X-Final", "yes"}}, .body = "moved here"});
  auto client = HttpClient::plain();
  auto r = client->send_blocking(HttpRequest("GET", server.url("/old")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "moved here");
  EXPECT_EQ(r->headers.get("X-FINAL"), "yes");
  EXPECT_FALSE(r->headers.has("Location"));  // headers of the final answer only
  const auto sent = server.requests();
  // Both hops are on record: the request for the old path, then the one the client made by itself
  // for the new one.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].target, "/new");
  EXPECT_FALSE(sent[0].header("User-Agent"));
  // libcurl sends an Accept header of its own by default, so this rules out the shared client's
  // JSON value and doesn't demand that the header be missing.
  EXPECT_NE(sent[0].header("Accept"), "application/json");
}

TEST(HttpClient, RequestOptionsRedirectsProxyAndAddressGuard) {
  StandInHttp server, proxy;
  server.route("GET", "/old", StandInReply{.status = 302, .headers = {{"Location", "/new"}}, .body = "go away"});
  server.route("GET", "/new", StandInReply{.body = "direct"});
  // A plain request sent through a proxy carries the whole URL as its target instead of a path,
  // which this pattern has to match too.
  proxy.route("", "*", StandInReply{.body = "proxied"});
  auto client = HttpClient::plain();

  HttpRequest stay("GET", server.url("/old"));
  stay.follow_redirects = false;
  auto r = client->send_blocking(stay);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->headers.get("Location"), "/new");

  // Each test runs in a process of its own: the environment's proxy is ours to set.
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // Addressed to the server, yet answered by the proxy named in the environment. The no_proxy
  // variables were cleared first because an entry for loopback would bypass it.
  auto via_proxy = client->send_blocking(HttpRequest("GET", server.url("/new")));
  HttpRequest straight("GET", server.url("/new"));
  straight.use_proxy = false;
  auto direct = client->send_blocking(straight);
  ::unsetenv("http_proxy");
  // Checked once the proxy variable is gone again: the guarded request below doesn't turn the
  // proxy off, so it would otherwise connect to the proxy instead of the server.
  ASSERT_TRUE(via_proxy.ok() && direct.ok());
  EXPECT_EQ(via_proxy->body, "proxied");
  EXPECT_EQ(direct->body, "direct");

  // The guard sees every connection, the first one included, and its reason is the error.
  HttpRequest guarded("GET", server.url("/new"));
  // The guard returns the reason to refuse an address. With empty options loopback is refused, and
  // that text must come back unaltered as the request's error.
  guarded.address_guard = [](const sockaddr& a) { return kw::refused_address(a, {}); };
  auto refused = client->send_blocking(guarded);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "a loopback address");

  // An outside-service request keeps to https unless loopback targets are allowed.
  HttpRequest outside("GET", server.url("/new"));
  kw::guard_outside_request(outside, {});
  EXPECT_FALSE(client->send_blocking(outside).ok());
  // The same request is guarded a second time, so the looser setting has to replace what the
  // stricter call left on it.
  kw::guard_outside_request(outside, {.allow_loopback = true});
  auto allowed = client->send_blocking(outside);
  ASSERT_TRUE(allowed.ok()) << allowed.error();
  EXPECT_EQ(allowed->body, "direct");
}

TEST(HttpClient, StreamsSuccessfulBodiesToTheSink) {
  StandInHttp server;
  const std::string big(300'000, 'q');
  // 300,000 bytes in chunks of 50,000 make six on the wire. The test asks only for more than one
  // sink call, since reads need not line up with chunks.
  server.route("GET", "/big", StandInReply{.body = big, .chunked = true, .chunk_size = 50'000});
  server.route("GET", "/gone", StandInReply{.status = 404, .body = "no such file"});
  auto client = HttpClient::plain();

  std::string got;
  size_t pieces = 0;
  HttpRequest req("GET", server.url("/big"));
  // Returning ok asks for more. What the sink took must not also be collected in the response
  // body, which is checked to be empty below.
  req.on_body = [&](std::string_view chunk) {
    got += chunk;
    ++pieces;
    return kw::ok();
  };
  auto r = client->send_blocking(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(got, big);
  EXPECT_GT(pieces, 1u);
  EXPECT_TRUE(r->body.empty());

  // The request is reused with its sink still set, so the collected text must be emptied to show
  // that the 404 body never went there.
  got.clear();
  req.url = server.url("/gone");
  r = client->send_blocking(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "no such file");  // other bodies stay in memory
  EXPECT_TRUE(got.empty());

  req.url = server.url("/big");
  // A sink that returns an error ends the transfer, and its message becomes the request's error
  // even though the server was answering with success.
  req.on_body = [](std::string_view) -> kw::Status { return kw::err("disk full"); };
  r = client->send_blocking(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "disk full");
}

TEST(HttpClient, TransportFailuresAreErrorsNotHangs) {
  kw::test::TempDir dir;
  StandInHttp server;
  server.route("GET", "/silent", StandInReply{.never_answer = true});
  server.route("GET", "/big", StandInReply{.body = std::string(10000, 'x')});
  auto request = [](std::string url, std::function<void(HttpRequest&)> adjust = {}) {
    HttpRequest r("GET", std::move(url));
    // Calling an empty std::function throws, so requests that need no adjustment skip it.
    if (adjust) adjust(r);
    return r;
  };
  struct Case {
    const char* name;
    HttpRequest req;
    // Searching for an empty string finds it at position 0, so such a case is held only to the
    // check that the error isn't empty.
    std::string message_part;  // empty: any readable message
  };
  const Case cases[] = {
      {"refused", request("http://127.0.0.1:" + std::to_string(closed_port()) + "/"),
       "Couldn't reach 127.0.0.1: no connection could be made. Check this PC's internet connection."},
      {"silent peer, stall limit",
       request(server.url("/silent"),
               [](auto& r) {
                 // At least one byte a second, measured over one second. The silent route sends
                 // nothing, so the transfer falls below the limit and is given up.
                 r.stall_limit = {1, 1s};
               }),
       ""},
      {"silent peer, overall timeout", request(server.url("/silent"), [](auto& r) { r.timeout = 500ms; }),
       "Couldn't reach 127.0.0.1: it did not answer in time."},
      {"over the size limit", request(server.url("/big"), [](auto& r) { r.max_response_bytes = 1000; }),
       "larger than 1000 bytes"},
      {"header injection", request(server.url("/big"), [](auto& r) { r.headers.add("X-Token", "a\r\nX-Injected: 1"); }),
       "X-Token"},
      {"not http", request("file://" + (dir.path() / "local.txt").string()), ""},
  };
  HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = client.send_blocking(c.req);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << r.error();
    EXPECT_LT(took, 20s);  // the limits asked for, not the default minute
  }
  // The value with a line break must be refused with its header's name in the error; had it been
  // sent as it stands, the server would have recorded a second header.
  for (const auto& sent : server.requests()) EXPECT_FALSE(sent.header("X-Injected"));
}

TEST(HttpClient, DefaultLimitsComeFromTheClientOptions) {
  StandInHttp server;
  server.route("GET", "/silent", StandInReply{.never_answer = true});
  // The request itself sets no limit, so only the options given to the client can end this wait.
  HttpClient client({.stall_limit = {1, 1s}});
  const auto t0 = std::chrono::steady_clock::now();
  auto r = client.send_blocking(HttpRequest("GET", server.url("/silent")));
  EXPECT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);  // the client's 1 s window, not the default minute
}

TEST(HttpClient, DownloadsToAFileWithProgress) {
  kw::test::TempDir dir;
  std::string payload(300 * 1024, '\0');
  // The pattern repeats every 251 bytes, and neither 65,536 nor 50,000 is a multiple of that, so a
  // chunk lost, doubled or written at the wrong place changes the contents.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 31 % 251);
  StandInHttp server;
  server.route("GET", "/sized", StandInReply{.body = payload, .chunk_size = 64 * 1024, .chunk_interval = 10ms});
  server.route("GET", "/chunked",
               StandInReply{.body = payload, .chunked = true, .chunk_size = 50000, .chunk_interval = 10ms});
  server.route("GET", "/missing", StandInReply{.status = 404, .body = "not here"});
  server.route("GET", "/cut", StandInReply{.body = payload, .stall_after = 100000});
  HttpClient client;

  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    // Both rounds write to the same path, so the second download must replace the first; appending
    // would double the length.
    const auto file = dir / "download.bin";
    std::vector<std::pair<uint64_t, std::optional<uint64_t>>> progress;
    HttpRequest req("GET", server.url(path));
    req.output_file = file;
    req.on_progress = [&](uint64_t got, std::optional<uint64_t> total) { progress.emplace_back(got, total); };
    auto r = client.send_blocking(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body.empty());
    EXPECT_TRUE(read_file(file) == payload);
    ASSERT_GT(progress.size(), 1u);
    // Pairs compare by byte count first, so the count may stay level but never fall. At equal
    // counts an unknown total sorts before a known one.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back().first, payload.size());
    // A chunked answer doesn't announce its length, so the caller must be told that the total is
    // unknown and not be given a guess.
    const std::optional<uint64_t> total =
        std::string(path) == "/sized" ? std::optional<uint64_t>(payload.size()) : std::nullopt;
    EXPECT_EQ(progress.back().second, total);
  }

  // An error page stays in memory and leaves an existing file as it was.
  const auto kept = dir / "kept.bin";
  // The temporary stream closes at the end of this statement, so the old contents are on disk
  // before the request starts.
  std::ofstream(kept) << "old";
  HttpRequest missing_req("GET", server.url("/missing"));
  missing_req.output_file = kept;
  auto missing = client.send_blocking(missing_req);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "not here");
  EXPECT_EQ(read_file(kept), "old");

  // A transfer that dies part way leaves no half file behind.
  const auto cut = dir / "cut.bin";
  HttpRequest cut_req("GET", server.url("/cut"));
  // libcurl measures the rate over the last few seconds, so after the burst a low limit would take
  // that long to trip; a high one trips after a second.
  cut_req.stall_limit = {1'000'000, 1s};
  cut_req.output_file = cut;
  auto r = client.send_blocking(cut_req);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(std::filesystem::exists(cut));
}

TEST(HttpClient, ManyAwaitedRequestsRunAtOnceWithoutHoldingWorkers) {
  constexpr int kRequests = 40;
  StandInHttp server;
  // No request is answered before all of them have arrived: one at a time, or one per worker
  // thread, they never would.
  server.route("GET", "/slow/*",
               [](const RecordedRequest& r) { return StandInReply{.body = r.target, .after_requests = kRequests}; });
  // Two workers for 40 requests: a coroutine that held its worker while waiting would let only two
  // requests out, and the server would answer neither.
  kw::Runtime runtime(2);
  // Destroyed before the runtime, so that no answer is still being handed to it.
  HttpClient client;
  std::atomic<int> finished{0}, right{0};
  std::promise<void> all_done;
  for (int i = 0; i < kRequests; ++i) {
    runtime.spawn([&, i]() -> kw::Task<void> {
      const std::string target = "/slow/" + std::to_string(i);
      auto r = co_await client.send(HttpRequest("GET", server.url(target)));
      // Counted before finished is raised, so that once the last coroutine sets the promise this
      // count is complete.
      if (r.ok() && r->status == 200 && r->body == target) ++right;
      // Only one coroutine sees the count reach 40. That matters because setting a promise twice
      // throws.
      if (++finished == kRequests) all_done.set_value();
    });
  }
  ASSERT_EQ(all_done.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(right.load(), kRequests);
}

TEST(HttpClient, ClosingAClientFailsItsPendingRequests) {
  StandInHttp server;
  server.route("GET", "/silent", StandInReply{.never_answer = true});
  auto client = std::make_unique<HttpClient>();
  std::optional<kw::Result<kw::HttpResponse>> outcome;
  std::thread waiter([&] { outcome.emplace(client->send_blocking(HttpRequest("GET", server.url("/silent")))); });
  // The client may go only after the request has reached the server; otherwise the test could
  // destroy it before the waiter had sent anything.
  ASSERT_TRUE(server.wait_for_requests(1));
  // The waiter is still blocked inside this client's call. Destruction has to fail the request, or
  // the join below would never return. The outcome is read only after that join, so it needs no
  // lock.
  client.reset();
  waiter.join();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error(), "HTTP client closed");
}

// A runtime that stops while one of its coroutines awaits a request ends that request: the
// coroutine's frame goes with the runtime (with the client it may own), nothing is handed to the
// runtime afterwards, and none of the request's callbacks runs any more.
TEST(HttpClient, AStoppingRuntimeEndsTheRequestsItsCoroutinesAwait) {
  StandInHttp server;
  // Answered only once a second request has come, after the runtime has gone.
  server.route("GET", "/late", StandInReply{.body = "late", .after_requests = 2});
  // 100,000 single bytes at 5 ms each take over eight minutes, so the runtime is sure to stop
  // first. The 40 bytes of the short route take about 200 ms, long enough for a callback still
  // alive to be noticed.
  server.route("GET", "/drip", StandInReply{.body = std::string(100000, 'x'), .chunk_size = 1, .chunk_interval = 5ms});
  server.route("GET", "/short", StandInReply{.body = std::string(40, 'y'), .chunk_size = 1, .chunk_interval = 5ms});

  // The coroutine owns its client, as many callers of one outside service do.
  auto frame_gone = std::make_shared<std::atomic<bool>>(false);
  {
    kw::Runtime runtime(2);
    runtime.spawn([&server, frame_gone]() -> kw::Task<void> {
      // Records that the coroutine's frame was destroyed. Declared before the client, it is
      // destroyed after it, so the flag also means that the client is gone. The flag is shared
      // because it must outlive the frame.
      struct Sentinel {
        std::shared_ptr<std::atomic<bool>> gone;
        ~Sentinel() { gone->store(true); }
      } sentinel{frame_gone};
      HttpClient client;
      (void)co_await client.send(HttpRequest("GET", server.url("/late")));
      ADD_FAILURE() << "resumed after its runtime stopped";
    });
    // The runtime leaves scope only once the request is with the server, so the coroutine is
    // stopped in the middle of its wait.
    ASSERT_TRUE(server.wait_for_requests(1));
  }
  EXPECT_TRUE(frame_gone->load());
  // This second request releases both held replies. The first belongs to a client that no longer
  // exists, and its arrival must not disturb the new one.
  auto late = HttpClient().send_blocking(HttpRequest("GET", server.url("/late")));
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_EQ(late->body, "late");

  // A client that outlives the runtime: the request's progress callback stops with it.
  HttpClient client;
  std::atomic<int> progress{0};
  {
    kw::Runtime runtime(2);
    runtime.spawn([&]() -> kw::Task<void> {
      HttpRequest req("GET", server.url("/drip"));
      req.on_progress = [&progress](uint64_t, std::optional<uint64_t>) { ++progress; };
      (void)co_await client.send(std::move(req));
      ADD_FAILURE() << "the drip ended before the runtime stopped";
    });
    ASSERT_TRUE(kw::test::wait_until([&] { return progress.load() > 0; }));
  }
  // Read after the runtime's destructor has returned; from here on the count must stand still.
  const int at_stop = progress.load();
  // Another request on the same client, paced: were the first still running, its callback would go
  // on counting meanwhile.
  auto r = client.send_blocking(HttpRequest("GET", server.url("/short")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(progress.load(), at_stop);
}

}  // namespace

// A service's name goes before what the client says of the failure, and a host the client already
// named as unreachable is said once.
TEST(HttpClient, CouldntReachNamesTheServiceAndTheHostOnce) {
  const std::string offline =
      "Couldn't reach api.example.com: no connection could be made. Check this PC's internet connection.";
  // The client's opening words are dropped from the error before the service is put in front. The
  // host is dropped too when the service text starts with it as a whole word:
  // api.example.community merely shares its first letters, so there the host stays. An error
  // without those opening words is kept whole.
  const struct {
    std::string_view what, error, expected;
  } cases[] = {
      {"Mojang", offline,
       "Couldn't reach Mojang: api.example.com: no connection could be made. Check this PC's internet connection."},
      {"api.example.com to report status", offline,
       "Couldn't reach api.example.com to report status: no connection could be made. Check this PC's internet "
       "connection."},
      {"api.example.com", offline,
       "Couldn't reach api.example.com: no connection could be made. Check this PC's internet connection."},
      {"api.example.community", offline,
       "Couldn't reach api.example.community: api.example.com: no connection could be made. Check this PC's internet "
       "connection."},
      {"the account server", "Response is larger than 16777216 bytes",
       "Couldn't reach the account server: Response is larger than 16777216 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(kw::couldnt_reach(c.what, c.error), c.expected) << c.what;
}
