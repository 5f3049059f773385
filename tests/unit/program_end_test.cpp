// The program's end stops every server the run started, whether the known list holds its folder or
// not: the test host (which ends on the exit signals as the program does) with a real fake server
// started through its IPC, then ended by a signal; and a running server cannot be forgotten.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/program_run.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/host_script.h"
#include "support/sanitized.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// $1 the test host, $2 its data folder, $3 a server folder the known list holds, $4 one it does not
// hold, $5 where the host's output goes. Starts both servers through the host's IPC, asks
// remove_known_server for the first while it runs, then ends the host with SIGTERM. Prints what the
// forget answered, how the host ended and which of the servers' processes it left running.
const std::string kScript = std::string(test::kHostScriptFunctions) + R"sh(
host=$1; data=$2; listed=$3; unlisted=$4; out=$5
start_host $host $data $out
servers=""
for f in $listed $unlisted; do
  ipc start_server $f >/dev/null
  wait_ready $f
  s=$(in_folder $f)
  [ -n "$s" ] || { echo "the server in $f did not start"; cat $out.err; kill -KILL $pid; exit 0; }
  servers="$servers $s"
done
echo "forget: $(ipc remove_known_server $listed); known: $(ipc get_known_servers $listed)"
end_host TERM 15
left=""; for s in $servers; do alive $s && left="$left $s"; done
echo "servers left running:${left:- none}"
)sh";

struct ProgramEnd : test::FakeServerTest {};

// A server that was asked to be forgotten while it ran, and one started in a folder the list never
// held: neither would be among the known servers when the end came, and both were left running (with
// their pid files, in folders no later run lists). The forget is refused, and each is stopped and
// waited for.
TEST_F(ProgramEnd, EveryServerTheRunStartedIsStoppedAtItsEndListedOrNot) {
  if (!test::kProgramsBuilt) GTEST_SKIP() << "this build leaves the test host out";
  const std::string listed = make_server("listed", {"stop_delay_ms=1500"});
  const std::string unlisted = make_server("unlisted", {"stop_delay_ms=1500"});
  const fs::path data = dir / "host-data";
  fs::create_directories(data);
  std::ofstream(data / "kettleway-settings.json") << nlohmann::json{{"known_servers", {listed}}}.dump();
  const fs::path out = dir / "host.out";
  auto ran = run_program_limited("sh",
                                 {"-c", kScript, "sh", (fs::path(KW_BINARY_DIR) / "kettleway-test-host").string(),
                                  data.string(), listed, unlisted, out.string()},
                                 std::chrono::minutes(5), true);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "forget: \"Stop the server before forgetting it.\"; known: [" + nlohmann::json(listed).dump() +
                          "]\nended with 0\nservers left running: none\n")
      << test::read_file(fs::path(out.string() + ".err"));
  for (const std::string& f : {listed, unlisted}) {
    std::ifstream log(fs::path(f) / "logs" / "latest.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("All dimensions are saved"), std::string::npos) << f << ": not stopped and waited for";
  }
}

// $1 the test host, $2 its data folder, $3 a known server folder, $4 where the host's output goes.
// Starts the server through the host's IPC, ends the host with SIGTERM, and prints how the host
// ended and the server's processes still alive after it.
const std::string kSlowScript = std::string(test::kHostScriptFunctions) + R"sh(
host=$1; data=$2; folder=$3; out=$4
start_host $host $data $out
ipc start_server $folder >/dev/null
wait_ready $folder
servers=$(in_folder $folder)
[ -n "$servers" ] || { echo "the server did not start"; cat $out.err; kill -KILL $pid; exit 0; }
end_host TERM 15
echo "servers:$servers"
)sh";

// A server whose save outlasts the program's end (8 s): the end's last lines name it, and its
// record stays, so the next run knows it as stopping, refuses a second server on its world, and
// can stop it.
TEST_F(ProgramEnd, AServerStillSavingAtTheEndIsNamedAndKnownToTheNextRun) {
  if (!test::kProgramsBuilt) GTEST_SKIP() << "this build leaves the test host out";
  const std::string f = make_server("slow", {"stop_delay_ms=25000"});
  const fs::path data = dir / "host-data";
  fs::create_directories(data);
  std::ofstream(data / "kettleway-settings.json") << nlohmann::json{{"known_servers", {f}}}.dump();
  const fs::path out = dir / "host.out";
  auto ran = run_program_limited("sh",
                                 {"-c", kSlowScript, "sh", (fs::path(KW_BINARY_DIR) / "kettleway-test-host").string(),
                                  data.string(), f, out.string()},
                                 std::chrono::minutes(5), true);
  ASSERT_TRUE(ran) << ran.error();
  const std::string err = test::read_file(fs::path(out.string() + ".err"));
  ASSERT_TRUE(ran->out.starts_with("ended with 0\nservers:")) << ran->out << err;
  const uint32_t pid = static_cast<uint32_t>(std::stoul(ran->out.substr(ran->out.rfind(':') + 1)));
  ASSERT_FALSE(test::process_ended(pid)) << "ended before the program did";
  const std::string who = "Server slow (" + f + ") is still saving its world (process " + std::to_string(pid) + ")";
  EXPECT_NE(err.find(who + "; waiting for it to stop before exiting\n"), std::string::npos) << err;
  // The last line: it goes on, and the next start knows it.
  EXPECT_TRUE(err.ends_with(who +
                            " and goes on without Kettleway; its record stays until it has ended, and the next start "
                            "of Kettleway knows it as still stopping\n"))
      << err;
  EXPECT_EQ(on("is_server_running", f).payload, "true");
  EXPECT_EQ(on("start_server", f).payload, "Server is still stopping: it is saving its world (process " +
                                               std::to_string(pid) + "). Start it again once it has stopped.");
  const auto stop = on("stop_server", f);
  EXPECT_TRUE(stop.ok) << stop.payload;
}

}  // namespace
}  // namespace kw
