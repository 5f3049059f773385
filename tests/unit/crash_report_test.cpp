// Crash reports as the page sends them, against a stand-in of the vendor's crash-report service.
#include "crash_report/crash_report.h"

#include <gtest/gtest.h>

#include "app/command_registry.h"
#include "lib/command.h"
#include "lib/download_limits.h"
#include "ping_fake_server.h"
#include "support/call.h"
#include "support/stand_in_http.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

using test::StandInHttp;
using test::StandInReply;

// The whole string is repeated, so n counts characters and not bytes: repeat("\xC3\xA9", 4000) is
// 8000 bytes long.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CrashReportDetail, CutAfter4000Characters) {
  const std::string suffix = "\n... (truncated)";
  // The limit counts code points, and the suffix comes on top of it, so a cut detail is longer
  // than 4000 characters. The four-byte emoji counts as one: after 3999 letters it is character
  // 4000 and stays, after 4000 letters it is dropped whole. No sequence may be split in the
  // middle.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {repeat("a", 4000), repeat("a", 4000)},
      {repeat("a", 4001), repeat("a", 4000) + suffix},
      {repeat("\xC3\xA9", 4000), repeat("\xC3\xA9", 4000)},  // 8000 bytes, 4000 characters
      {repeat("\xC3\xA9", 4001), repeat("\xC3\xA9", 4000) + suffix},
      {repeat("a", 3999) + "\xF0\x9F\x98\x80", repeat("a", 3999) + "\xF0\x9F\x98\x80"},
      {repeat("a", 4000) + "\xF0\x9F\x98\x80", repeat("a", 4000) + suffix},
      {repeat("a", 3999) + "\xE6\xBC\xA2\xE5\xAD\x97", repeat("a", 3999) + "\xE6\xBC\xA2" + suffix},
  };
  // The byte length names the failing case, as it differs in each one, for example 4003 and 4004
  // for the two emoji inputs.
  for (const auto& [in, out] : cases) EXPECT_EQ(report_detail(in), out) << in.size();
}

struct CrashReport : ::testing::Test {
  test::TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 2}};
  StandInHttp service;
  void SetUp() override { app.endpoints().set("crash_report", service.url()); }

  // Going through the command registry puts the argument check and the error texts under test
  // along with the sending.
  test::Answer report(nlohmann::json args) {
    return test::call(app, command_registry(), "report_crash", std::move(args));
  }
};

TEST_F(CrashReport, TheRequestSent) {
  service.route("POST", "/api/report-crash", StandInReply::json("{}", 201));
  // Taken in whole seconds before the call, so it is a lower bound for the timestamp in the body.
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto a =
      report({{"kind", "server"}, {"summary", "KETL-001"}, {"detail", "line \"1\"\nline 2"}, {"code", "KETL-001"}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, "null");
  ASSERT_EQ(service.request_count(), 1u);
  const auto r = service.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/report-crash");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_FALSE(r.header("Authorization").has_value());
  // Keys in alphabetical order.
  const std::string head = R"({"app_version":")" KW_VERSION
                           R"(","code":"KETL-001","detail":"line \"1\"\nline 2","kind":"server","os":"linux",)"
                           R"("summary":"KETL-001","timestamp":)";
  // This must stop the test on a mismatch: the next line cuts the body at head.size(), which
  // throws if the body is shorter, and std::stoll needs digits there. It stops reading at the
  // closing brace.
  ASSERT_EQ(r.body.substr(0, head.size()), head);
  const auto ts = std::stoll(r.body.substr(head.size()));
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, before + 5);
  EXPECT_EQ(r.body.back(), '}');
}

TEST_F(CrashReport, CodeAbsentOrNullIsSentAsNull) {
  service.route("POST", "/api/report-crash", StandInReply::json("{}", 200));
  const nlohmann::json calls[] = {
      {{"kind", "app"}, {"summary", "TypeError: x"}, {"detail", ""}},
      {{"kind", "app"}, {"summary", "TypeError: x"}, {"detail", ""}, {"code", nullptr}},
  };
  for (const auto& args : calls) {
    auto a = report(args);
    EXPECT_TRUE(a.ok) << a.payload;
  }
  ASSERT_EQ(service.request_count(), 2u);
  for (const auto& r : service.requests()) {
    // In alphabetical order code, detail and kind are neighbours, so one substring checks all
    // three whatever the version and timestamp around them.
    EXPECT_NE(r.body.find(R"("code":null,"detail":"","kind":"app")"), std::string::npos) << r.body;
  }
}

TEST_F(CrashReport, StatusesAndMissingArguments) {
  const std::pair<int, std::string> cases[] = {
      {404, "Report failed (404 Not Found)"},
      {429, "Too many reports sent recently. Please try again later."},
      {500, "Report failed (500 Internal Server Error)"},
      {503, "Report failed (503 Service Unavailable)"},
  };
  for (const auto& [status, message] : cases) {
    // Each pass sets the same route again, and the newest reply has to be the one served.
    service.route("POST", "/api/report-crash", StandInReply::json("{}", status));
    auto a = report({{"kind", "server"}, {"summary", "s"}, {"detail", "d"}});
    EXPECT_FALSE(a.ok) << status;
    EXPECT_EQ(a.payload, message);
  }
  // Counted before the incomplete call, to show that a missing argument is refused before anything
  // is sent.
  const size_t sent = service.request_count();
  auto a = report({{"summary", "s"}, {"detail", "d"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.payload.starts_with("invalid args `kind` for command `report_crash`")) << a.payload;
  EXPECT_EQ(service.request_count(), sent);
}

// A reply that trickles in ends at the download pace instead of holding the report for hours.
TEST_F(CrashReport, ATricklingReplyEnds) {
  app.part<DownloadPace>() = DownloadPace{std::chrono::seconds(1), 1024};
  // The status is a success, so the failure can come only from the body. At 16 bytes every 100 ms,
  // about 160 bytes a second, the 60000 bytes would take some 375 seconds.
  StandInReply trickle{201, {{"Content-Length", "60000"}}, std::string(60000, ' ')};
  trickle.chunk_size = 16;
  trickle.chunk_interval = std::chrono::milliseconds(100);
  service.route("POST", "/api/report-crash", trickle);
  auto a = report({{"kind", "server"}, {"summary", "s"}, {"detail", "d"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.payload.starts_with("Couldn't reach the report server: The download is too slow")) << a.payload;
}

TEST_F(CrashReport, NoServiceListening) {
  // Replaces the address from SetUp with a loopback port on which nothing listens.
  app.endpoints().set("crash_report", "http://127.0.0.1:" + std::to_string(test::free_loopback_port()));
  auto a = report({{"kind", "server"}, {"summary", "s"}, {"detail", "d"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.payload.starts_with("Couldn't reach the report server: ")) << a.payload;
  // The reason after the prefix comes from the failed connection, so its wording is left open, but
  // it must not be empty.
  EXPECT_GT(a.payload.size(), std::string("Couldn't reach the report server: ").size());
}

}  // namespace
}  // namespace kw
