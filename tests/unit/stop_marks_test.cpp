// The mark of a stop someone asked for, against the starts that follow it: the page looks at a stop
// on its own time, and a stop and a start from outside (the local API, the relay) may both come
// between two of its looks.
#include <gtest/gtest.h>

#include <string>

#include "server_process/console.h"
#include "support/fake_server.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

using test::process_ended;
using test::wait_until;

struct StopMarks : test::FakeServerTest {};

TEST_F(StopMarks, AStopLookedAtAfterTheNextStartIsStillOneAskedFor) {
  const std::string f = make_server("marked");
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  (void)call("send_server_command", {{"folder", f}, {"command", "stop"}});
  ASSERT_TRUE(stopped(f));
  // Started again before the page looked at the stop: the stop is still one asked for, once.
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f, 2));
  EXPECT_EQ(on("consume_remote_stop", f).payload, "true");
  EXPECT_EQ(on("consume_remote_stop", f).payload, "false");

  // The same, but the run started since ends unasked before the page looks: that end may be the one
  // the page saw, and it is no stop asked for.
  (void)call("send_server_command", {{"folder", f}, {"command", "stop"}});
  ASSERT_TRUE(stopped(f));
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f, 3));
  const uint32_t pid = child_pid(f);
  (void)call("send_server_command", {{"folder", f}, {"command", "fake exit 3"}});
  ASSERT_TRUE(wait_until([&] { return process_ended(pid); }));
  EXPECT_EQ(on("is_server_running", f).payload, "false");
  EXPECT_EQ(on("consume_remote_stop", f).payload, "false");

  // A stop before a start, then a start with no stop between: the first stop's mark counts for
  // neither the run after the second start nor its end.
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f, 4));
  (void)call("send_server_command", {{"folder", f}, {"command", "stop"}});
  ASSERT_TRUE(stopped(f));
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f, 5));
  const uint32_t crashing = child_pid(f);
  (void)call("send_server_command", {{"folder", f}, {"command", "fake exit 3"}});
  ASSERT_TRUE(wait_until([&] { return process_ended(crashing); }));
  EXPECT_EQ(on("is_server_running", f).payload, "false");
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f, 6));
  EXPECT_EQ(on("consume_remote_stop", f).payload, "false");
  EXPECT_TRUE(on("stop_server", f).ok);
  ASSERT_TRUE(stopped(f));
}

}  // namespace
}  // namespace kw
