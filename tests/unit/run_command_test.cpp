// The run command (scripts/run.sh, which starts the program through scripts/launch.sh) as root without a desktop user
// to run as: the web view's sandbox is spoken of only when a window will open. The script runs from a copy of itself,
// beside stand-ins for what it calls (the package installer, the build, the desktop entry, and the program, which
// prints its arguments).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/program_run.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

TEST(RunCommand, SaysTheSandboxIsOffOnlyWhenAWindowWillOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "the sandbox goes off only for root";
  struct Case {
    const char* what;
    const char* display;  // DISPLAY, or none
    const char* program_line;
    bool warns;
  };
  for (const Case& c : {Case{"without a display", nullptr, "kettleway --headless\n", false},
                        Case{"with a display", ":99", "kettleway\n", true}}) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    fs::create_directories(dir / "scripts");
    for (const char* script : {"scripts/run.sh", "scripts/launch.sh"})
      fs::copy_file(fs::path(KW_SOURCE_DIR) / script, dir / script);
    for (const char* stand_in : {"scripts/install-deps.sh", "scripts/build.sh", "scripts/install-desktop-entry.sh"})
      test::write_file(dir / stand_in, "#!/bin/sh\nexit 0\n");
    test::write_file(dir / "build/kettleway", "#!/bin/sh\necho kettleway \"$@\"\n");
    for (const char* x :
         {"scripts/install-deps.sh", "scripts/build.sh", "scripts/install-desktop-entry.sh", "build/kettleway"})
      fs::permissions(dir / x, fs::perms::owner_all);
    const std::string display = c.display ? std::string("DISPLAY=") + c.display : "-u DISPLAY";
    const std::string script = "env -u SUDO_USER -u WAYLAND_DISPLAY " + display + " bash '" +
                               (dir / "scripts/run.sh").string() + "' >'" + (dir / "out").string() + "' 2>'" +
                               (dir / "err").string() + "'";
    auto ran = run_program_limited("sh", {"-c", script}, std::chrono::minutes(1));
    ASSERT_TRUE(ran.ok()) << ran.error();
    const std::string out = test::read_file(dir / "out");
    const std::string err = test::read_file(dir / "err");
    EXPECT_TRUE(out.ends_with(c.program_line)) << out;
    EXPECT_EQ(err.find("the web view's sandbox is off") != std::string::npos, c.warns) << err;
  }
}

}  // namespace
}  // namespace kw
