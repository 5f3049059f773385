// Listing a folder of many files as the Files view does (list_server_files through the dispatcher,
// from a thread that may wait): makes a server folder whose sub-folder holds FILES empty files with
// names of about 100 bytes, in no order, then times one listing and measures its reply and the
// memory the process took for it (peak resident memory over what it held before the call). As its
// last line:
//   files=N list_ms=X reply_bytes=Y listed=Z peak_extra_mb=W
// The temporary folder is removed at the end.
//
//   build/bench/file-list [--files N]   (default 300,000)
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "binding/invoke.h"
#include "server_files/files.h"

namespace fs = std::filesystem;

namespace {

// A field of /proc/self/status in kB.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = 300'000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--files") files = std::strtoul(argv[i + 1], nullptr, 10);
  char tmpl[] = "/tmp/kw-bench-file-list-XXXXXX";
  if (!::mkdtemp(tmpl) || files == 0) return 1;
  const fs::path root = tmpl;
  const fs::path server = root / "server";
  fs::create_directories(server / "many");
  const std::string padding(80, 'x');
  for (size_t i = 0; i < files; ++i) {
    const size_t n = (i * 2654435761u) % files;
    const std::string name = "file-" + padding + "-" + std::to_string(1'000'000 + n) + ".dat";
    const int fd = ::openat(AT_FDCWD, (server / "many" / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  int rc = 0;
  {
    kw::App app(kw::AppOptions{root / "data", true, 1});
    kw::CommandRegistry reg;
    auto b = kw::CommandBinder::any_owner(reg);
    kw::bind_command<&kw::list_server_files>(b, "list_server_files");
    std::atomic<bool> done{false};
    std::string reply;
    bool ok = false;
    // The peak resident memory starts again from what is held now.
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    const long before_kb = status_kb("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    kw::CommandRequest req{"list_server_files",
                           {{"folder", server.string()}, {"subdir", "many"}},
                           false,
                           std::make_shared<kw::AnswerChannel>([&](bool answered_ok, std::string payload) {
                             ok = answered_ok;
                             reply = std::move(payload);
                             done.store(true, std::memory_order_release);
                           }),
                           kw::CallerThread::MayWait};
    reg.invoke_handler(app, std::move(req));
    while (!done.load(std::memory_order_acquire)) std::this_thread::yield();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const long peak_kb = status_kb("VmHWM:");
    const auto parsed = nlohmann::json::parse(reply, nullptr, false);
    const size_t listed = parsed.is_array()    ? parsed.size()
                          : parsed.is_object() ? parsed.value("files", nlohmann::json::array()).size()
                                               : 0;
    if (!ok) rc = 1;
    std::printf("files=%zu list_ms=%.1f reply_bytes=%zu listed=%zu peak_extra_mb=%.1f\n", files, ms, reply.size(),
                listed, double(peak_kb - before_kb) / 1024.0);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
