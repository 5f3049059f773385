// The ZIP reader that reads an archive an entry at a time agrees with the one that holds the whole
// list: the same entries, the same refusals, the same files unpacked, on archives of every shape
// its own reading of the records has to get right.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/zip_reader.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/zip_tools.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// Archives made with Python's zipfile, then some bytes of their records changed.
constexpr const char* kMakeArchives = R"PY(
import struct, sys, zipfile, zlib, warnings
warnings.simplefilter("ignore")
out = sys.argv[1]

def info(name, method=zipfile.ZIP_DEFLATED, extra=b""):
    i = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
    i.compress_type = method
    i.extra = extra
    return i

def make(name, entries, patch=None):
    path = out + "/" + name + ".zip"
    with zipfile.ZipFile(path, "w") as z:
        for i, data in entries:
            z.writestr(i, data)
    if patch:
        data = bytearray(open(path, "rb").read())
        patch(data)
        open(path, "wb").write(data)

def headers(data, sig):
    at = 0
    while (i := data.find(sig, at)) >= 0:
        yield i
        at = i + 4

link = info("world/link")
link.create_system = 3
link.external_attr = 0o120777 << 16
make("mixed", [(info("world/"), b""), (info("world/a.txt", zipfile.ZIP_STORED), b"stored"),
               (info("world/region/r.mca"), b"r" * 100000), (link, b"../../outside"),
               (info("world/empty", zipfile.ZIP_STORED), b""), (info("world/\u00e9t\u00e9.txt"), b"utf8"),
               (info("../up.txt"), b"x"), (info("world\\win\\w.txt"), b"w")])

def cp437(data):  # the byte 0x82 (CP437 e-acute) in place of "X", with no UTF-8 flag
    for sig in (b"PK\x03\x04", b"PK\x01\x02"):
        for i in headers(data, sig):
            j = data.find(b"world/cafX.txt", i)
            data[j + 9] = 0x82
make("cp437", [(info("world/cafX.txt"), b"cp437")], cp437)

real = "world/new-\u00e9.txt".encode()
ef = b"\x01" + struct.pack("<I", zlib.crc32(b"world/old.txt")) + real
stale = b"\x01" + struct.pack("<I", 0) + b"world/ignored.txt"
make("unicode-extra", [(info("world/old.txt", extra=struct.pack("<HH", 0x7075, len(ef)) + ef), b"new"),
                       (info("world/kept.txt", extra=struct.pack("<HH", 0x7075, len(stale)) + stale), b"kept")])
make("duplicate", [(info("world/a"), b"1"), (info("world/a"), b"2")])

def local_name(data):
    i = next(headers(data, b"PK\x03\x04"))
    data[i + 30 + 6] = ord("c")
make("local-name", [(info("world/b"), b"b")], local_name)

def encrypted(data):
    for sig, off in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        for i in headers(data, sig):
            data[i + off] |= 1
make("encrypted", [(info("world/e"), b"secret")], encrypted)

def crc(data):
    i = next(headers(data, b"PK\x01\x02"))
    data[i + 16] ^= 0xFF
make("crc", [(info("world/c"), b"checked")], crc)

def short(data):  # the central record claims more bytes than the entry inflates to
    i = next(headers(data, b"PK\x01\x02"))
    struct.pack_into("<I", data, i + 24, 10)
make("short", [(info("world/s"), b"12345")], short)

def compressed_past_end(data):  # the entry's compressed bytes would run into the central directory
    i = next(headers(data, b"PK\x01\x02"))
    struct.pack_into("<I", data, i + 20, 100000)
make("past-end", [(info("world/p"), b"p" * 50)], compressed_past_end)
)PY";

// What a reading of an archive gives: its entries, or the error.
std::string listing(const std::function<Status(const std::function<void(const ZipReader::Entry&)>&)>& read) {
  std::string out;
  Status s = read([&](const ZipReader::Entry& e) {
    out += e.stored_name + " " + std::to_string(e.size) + "/" + std::to_string(e.compressed_size) +
           (e.is_link ? " link" : "") + (e.name ? " -> " + e.name->path() : " unsafe") + "\n";
  });
  return s ? out : "error: " + s.error();
}

// Every file and folder below `root`, with the files' bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out[fs::relative(it->path(), root).string()] = it->is_regular_file() ? test::read_file(it->path()) : "<dir>";
  return out;
}

TEST(ZipScan, ReadsAndUnpacksAsTheWholeListReaderDoes) {
  test::TempDir dir;
  test::write_file(dir / "make.py", kMakeArchives);
  const auto made = test::run_command("python3 " + test::quoted(dir / "make.py") + " " + test::quoted(dir.path()));
  ASSERT_EQ(made.status, 0) << made.output;
  test::write_file(dir / "text.zip", "not an archive at all, but long enough to hold an end record");

  // What each archive must give; both readers must give it.
  const std::map<std::string, std::string> expected = {
      {"cp437", "world/caf\u00e9.txt 5/7 -> world/caf\u00e9.txt\n"},
      {"unicode-extra", "world/new-\u00e9.txt 3/5 -> world/new-\u00e9.txt\nworld/kept.txt 4/6 -> world/kept.txt\n"},
      {"duplicate", "error: File already exists"},
      {"local-name", "error: Zip archive inconsistent"},
      {"past-end", "error: Not a zip archive"},
      {"text", "error: Not a zip archive"},
  };
  for (const char* name : {"mixed", "cp437", "unicode-extra", "duplicate", "local-name", "encrypted", "crc", "short",
                           "past-end", "text"}) {
    SCOPED_TRACE(name);
    const fs::path archive = dir / (std::string(name) + ".zip");
    auto whole = ZipReader::open(archive);
    auto scan = ZipScan::open(archive);
    const std::string whole_list = listing([&](const auto& visit) -> Status {
      if (!whole) return err(whole.error());
      auto entries = whole->entries();
      if (!entries) return std::move(entries).take_error();
      for (const auto& e : *entries) visit(e);
      return ok();
    });
    const std::string scan_list = listing([&](const auto& visit) -> Status {
      if (!scan) return err(scan.error());
      return scan->for_each([&](const ZipReader::Entry& e) {
        visit(e);
        return ok();
      });
    });
    EXPECT_EQ(scan_list, whole_list);
    if (expected.count(name)) EXPECT_EQ(scan_list, expected.at(name));
    if (!whole || !scan) continue;

    for (const char* side : {"whole", "scan"}) fs::create_directories(dir / name / side);
    UniqueFd whole_root(::open((dir / name / "whole").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd scan_root(::open((dir / name / "scan").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto entries = whole->entries();
    const Status by_whole = entries ? whole->extract(*entries, whole_root.get()) : Status(err(entries.error()));
    const Status by_scan = scan->extract([](const ZipReader::Entry&) { return true; }, scan_root.get());
    EXPECT_EQ(by_scan ? "unpacked" : by_scan.error(), by_whole ? "unpacked" : by_whole.error());
    EXPECT_EQ(tree(dir / name / "scan"), tree(dir / name / "whole"));
  }
  EXPECT_EQ(tree(dir / "mixed/scan"),
            (std::map<std::string, std::string>{{"world", "<dir>"},
                                                {"world/a.txt", "stored"},
                                                {"world/empty", ""},
                                                {"world/region", "<dir>"},
                                                {"world/region/r.mca", std::string(100000, 'r')},
                                                {"world/win", "<dir>"},
                                                {"world/win/w.txt", "w"},
                                                {"world/\u00e9t\u00e9.txt", "utf8"}}));
}

}  // namespace
}  // namespace kw
