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
#include "steamcmd_manager/steamcmd.h"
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
  // The lines gathered so far are dropped when the read fails, so a reader that refuses an archive
  // after handing over two entries gives the same string as one that refuses it before the first.
  // The two readers may notice a fault at different moments and still compare as plain text.
  Status s = read([&](const ZipReader::Entry& e) {
    // One line an entry: the stored name, the size and compressed size, then the name it unpacks
    // under. The five deflated bytes in the cp437 archive give "5/7" between its two names. An
    // entry whose `name` is empty ends in "unsafe" instead.
    out += e.stored_name + " " + std::to_string(e.size) + "/" + std::to_string(e.compressed_size) +
           (e.is_link ? " link" : "") + (e.name ? " -> " + e.name->path() : " unsafe") + "\n";
  });
  return s ? out : "error: " + s.error();
}

// Every file and folder below `root`, with the files' bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator below throws on a missing folder. With an empty map, an archive that was never
  // unpacked shows up as a failed comparison instead.
  if (!fs::exists(root)) return out;
  // Keys are relative to `root`, so trees unpacked into different folders can be compared, and the
  // map sorts them because the iterator promises no order. Whatever is not a regular file is
  // recorded as a folder.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out[fs::relative(it->path(), root).string()] = it->is_regular_file() ? test::read_file(it->path()) : "<dir>";
  return out;
}

TEST(ZipScan, ReadsAndUnpacksAsTheWholeListReaderDoes) {
  test::TempDir dir;
  test::write_file(dir / "make.py", kMakeArchives);
  const auto made = test::run_command("python3 " + test::quoted(dir / "make.py") + " " + test::quoted(dir.path()));
  ASSERT_EQ(made.status, 0) << made.output;
  // The text is 60 characters and a zip end record takes at least 22 bytes, so a check for a file
  // too short to hold one cannot be what refuses it.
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
    // Failing to open and failing to list both come out as the same "error: ..." text, so it does
    // not matter at which of the two steps a reader refuses an archive.
    const std::string whole_list = listing([&](const auto& visit) -> Status {
      if (!whole) return err(whole.error());
      auto entries = whole->entries();
      if (!entries) return std::move(entries).take_error();
      for (const auto& e : *entries) visit(e);
      return ok();
    });
    const std::string scan_list = listing([&](const auto& visit) -> Status {
      if (!scan) return err(scan.error());
      // The scan's visitor has to return a Status while the one from `listing` returns nothing,
      // hence the wrapper that answers ok() after each entry.
      return scan->for_each([&](const ZipReader::Entry& e) {
        visit(e);
        return ok();
      });
    });
    EXPECT_EQ(scan_list, whole_list);
    // The mixed, encrypted, crc and short archives have no text in `expected`, and at() would
    // throw for them. Their listings are checked only by one reader against the other.
    if (expected.count(name)) EXPECT_EQ(scan_list, expected.at(name));
    // Without both readers there is nothing to unpack with. An archive that opened but failed to
    // list still goes on, so its unpacking must fail with the same words from both.
    if (!whole || !scan) continue;

    for (const char* side : {"whole", "scan"}) fs::create_directories(dir / name / side);
    // Both readers unpack into an open folder descriptor, not a path, so the folders have to be
    // created before this. Each reader gets its own, or the second would find the files of the
    // first.
    UniqueFd whole_root(::open((dir / name / "whole").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd scan_root(::open((dir / name / "scan").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The list read above lived only inside the lambda, so it is read again for extract().
    auto entries = whole->entries();
    // The error is wrapped in a Status so that both branches of the conditional have one type.
    const Status by_whole = entries ? whole->extract(*entries, whole_root.get()) : Status(err(entries.error()));
    const Status by_scan = scan->extract([](const ZipReader::Entry&) { return true; }, scan_root.get());
    // The messages are compared, not just success or failure: a checksum error from one reader and
    // some other refusal from the other would not pass.
    EXPECT_EQ(by_scan ? "unpacked" : by_scan.error(), by_whole ? "unpacked" : by_whole.error());
    // This runs after a failed unpacking too, so what a failure leaves behind must also be the
    // same for both.
    EXPECT_EQ(tree(dir / name / "scan"), tree(dir / name / "whole"));
  }
  // Agreement alone would pass if both readers were wrong in the same way, so one result is
  // spelled out. The symbolic link world/link and ../up.txt are in the archive but absent here,
  // while entries stored after them are present. The backslashes of the last entry have become
  // folders, and world/region exists although it has no entry of its own.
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

// Archives written byte by byte, for records no archiver writes: entries that share their stored
// bytes, and stored bytes that differ from what both headers' checksum says.
constexpr const char* kMakeCrafted = R"PY(
import struct, sys, zlib
out = sys.argv[1]

def local(name, data, crc=None):
    crc = zlib.crc32(data) if crc is None else crc
    return struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 0, 0, 0x21, crc, len(data), len(data), len(name), 0) + name

def central(name, data, offset, unicode_name=None, crc=None):
    crc = zlib.crc32(data) if crc is None else crc
    extra = b""
    if unicode_name is not None:  # the Unicode path field: a name of its own for the same stored one
        field = b"\x01" + struct.pack("<I", zlib.crc32(name)) + unicode_name
        extra = struct.pack("<HH", 0x7075, len(field)) + field
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 0, 0, 0x21, crc, len(data), len(data),
                       len(name), len(extra), 0, 0, 0, 0, offset) + name + extra

def write(file, locals_, centrals):
    body = b"".join(locals_)
    directory = b"".join(centrals)
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(centrals), len(centrals), len(directory), len(body), 0)
    open(out + "/" + file + ".zip", "wb").write(body + directory + end)

# Three records with names of their own, all pointing at one stored file.
data = b"s" * 4096
write("shared", [local(b"world/a", data) + data],
      [central(b"world/a", data, 0, ("world/a%d" % i).encode()) for i in range(3)])

# Entry b's header and bytes lie inside entry a's stored bytes; a record of c, stored after a,
# comes between them, so that only a look at every range finds it.
inner_data = b"inner"
inner = local(b"world/b", inner_data) + inner_data
a_data = b"x" * 10 + inner + b"y" * 10
a = local(b"world/a", a_data) + a_data
c_data = b"c"
c = local(b"world/c", c_data) + c_data
b_at = 30 + len(b"world/a") + 10
write("inside", [a, c], [central(b"world/a", a_data, 0), central(b"world/c", c_data, len(a)),
                         central(b"world/b", inner_data, b_at)])

# The same three stored one after another, their records out of the file's order: accepted.
write("out-of-order", [a, c, inner],
      [central(b"world/c", c_data, len(a)), central(b"world/a", a_data, 0),
       central(b"world/b", inner_data, len(a) + len(c))])

# A good file, then one whose stored bytes were changed after both headers recorded their checksum.
good, bad_data = b"good", b"original"
first = local(b"world/good.txt", good) + good
second = local(b"world/bad.txt", bad_data) + b"tampered"
write("tampered", [first, second],
      [central(b"world/good.txt", good, 0), central(b"world/bad.txt", bad_data, len(first))])
)PY";

// The rules both readers keep, each shown by an archive that breaks it: with the rule gone, the
// reader would write what it must not. Each refusal leaves the folder it unpacks into as it was,
// a folder that was there already with what it held.
TEST(ZipScan, BothReadersRefuseWhatTheRulesRefuseAndLeaveTheFolderAsItWas) {
  test::TempDir dir;
  // In the "inside" archive, entry a takes a 30-byte header, a 7-byte name and 62 bytes of data,
  // so bytes 0 to 98. Entry b starts at 30 + 7 + 10 = 47 and takes 42 bytes, ending at 88, within
  // a. Entry c starts at 99. Comparing neighbouring records alone sees a with c and c with b, and
  // neither pair overlaps.
  test::write_file(dir / "make.py", kMakeCrafted);
  const auto made = test::run_command("python3 " + test::quoted(dir / "make.py") + " " + test::quoted(dir.path()));
  ASSERT_EQ(made.status, 0) << made.output;
  test::make_zip(dir / "three.zip", nlohmann::json::array({{{"name", "world/1"}, {"text", "1"}},
                                                           {{"name", "world/2"}, {"text", "2"}},
                                                           {{"name", "world/3"}, {"text", "3"}}}));
  // One long run of a single character, so that it deflates to a small part of its size and the
  // ratio cases below have something to refuse.
  test::make_zip(dir / "zeros.zip",
                 nlohmann::json::array({{{"name", "world/zeros"}, {"text", std::string(200'000, '0')}}}));
  // 200 empty files, each 98 folders of its own deep: about 60 KB that makes 19,600 folders.
  nlohmann::json deep = nlohmann::json::array();
  // The 98 folders are e0, e1 and so on plus 97 named d; world is shared by them all. At 4096
  // bytes for each folder and file, that is 19,600 + 1 + 200 = 19,801 blocks, about 81 MB.
  std::string folders;
  for (int i = 0; i < 97; ++i) folders += "d/";
  for (int i = 0; i < 200; ++i) deep.push_back({{"name", "world/e" + std::to_string(i) + "/" + folders + "f"}});
  test::make_zip(dir / "deep-folders.zip", deep);

  // `limits` names only what a case changes; the other fields keep their defaults. `error` is
  // matched against the end of the message, so a case may give just its last words where the
  // message holds a figure that could vary.
  struct Case {
    const char* archive;
    ZipLimits limits;
    const char* error;  // what both readers' unpacking ends with; null: unpacked
    bool listed;        // the scan's listing of its entries passes
  };
  // Shared bytes and too many entries already fail the listing; checksum, total size, ratio and
  // depth fail only the unpacking, so those cases have `listed` true. The limits come in pairs
  // around their edge: three one-byte files and their folder cost 4 blocks of 4096, so a limit of
  // 3 blocks refuses and 4 passes. The messages say "0 MB" because limits of 12,288 or 100,000
  // bytes are below one whole MB.
  const Case cases[] = {
      {"shared", {}, "Archive entries 1 and 2 share their stored bytes; an archive like this is not unpacked.", false},
      {"inside", {}, "Archive entries 1 and 3 share their stored bytes; an archive like this is not unpacked.", false},
      {"out-of-order", {}, nullptr, true},
      {"tampered", {}, "CRC error", true},
      {"three", {.max_entries = 2}, "The archive has too many entries (3 > 2).", false},
      {"three", {.max_entries = 3}, nullptr, true},
      {"zeros", {.max_total_bytes = 100'000}, "The archive unpacks to more than 0 MB.", true},
      {"zeros", {.ratio_floor = 1000}, "times its size.", true},
      {"zeros", {.max_ratio = 100'000, .ratio_floor = 1000}, nullptr, true},
      {"three", {.max_depth = 1}, "Archive entry world/1 goes more than 1 folders deep.", true},
      {"three", {.max_depth = 2}, nullptr, true},
      // Each folder and file costs a block of the disk, however little its entry holds.
      {"deep-folders", {}, "times its size.", true},
      {"three", {.max_total_bytes = 3 * 4096}, "The archive unpacks to more than 0 MB.", true},
      {"three", {.max_total_bytes = 4 * 4096}, nullptr, true},
  };
  for (const Case& c : cases) {
    // Several cases use the same archive, so the expected ending is added to tell them apart in a
    // failure.
    SCOPED_TRACE(c.archive + std::string(" ") + (c.error ? c.error : "unpacked"));
    const fs::path archive = dir / (std::string(c.archive) + ".zip");
    auto scan = ZipScan::open(archive);
    // Opening must succeed even for the archives to be refused: the scan's refusal is expected
    // from for_each() or extract(), which are given the limits.
    ASSERT_TRUE(scan) << scan.error();
    Status listed = scan->for_each([](const ZipScan::Entry&) { return ok(); }, c.limits);
    EXPECT_EQ(listed.ok(), c.listed) << (listed ? "" : listed.error());

    // SteamCMD's archive is unpacked by the whole reader with the limits every unpacking has.
    const bool default_limits =
        c.limits.max_entries == ZipLimits{}.max_entries && c.limits.max_total_bytes == ZipLimits{}.max_total_bytes &&
        c.limits.ratio_floor == ZipLimits{}.ratio_floor && c.limits.max_depth == ZipLimits{}.max_depth;
    for (const char* side : {"scan", "whole", "steamcmd"}) {
      SCOPED_TRACE(side);
      // extract_steamcmd_archive() takes no limits, so a case that changes them says nothing about
      // it. The one case that changes `max_ratio` also changes `ratio_floor`, which is what has it
      // skipped here.
      if (side == std::string("steamcmd") && !default_limits) continue;
      // A folder that is there already, holding a file of its own.
      const fs::path into = dir / "into";
      // An earlier side or case may have unpacked files here, which would spoil the comparison of
      // the tree at the end.
      fs::remove_all(into);
      // The file lies in world, the folder the archives unpack into. Cleaning up after a refusal
      // by deleting that whole folder would take this file along and be noticed.
      test::write_file(into / "world/mine.txt", "mine");
      // Opened only after the folder is made anew; a descriptor kept from an earlier round would
      // still refer to the deleted one.
      UniqueFd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      Status s = ok();
      bool opened = true;  // libzip may refuse such an archive itself, in words of its own
      if (side == std::string("scan")) {
        s = scan->extract([](const ZipScan::Entry&) { return true; }, root.get(), c.limits);
      } else if (side == std::string("steamcmd")) {
        s = extract_steamcmd_archive(test::read_file(archive), into);
        // On success `opened` becomes false, which does no harm: it is read only when an error is
        // expected, and there the check for !s.ok() comes first.
        opened = !s.ok() && !s.error().starts_with("Invalid SteamCMD archive: ");
      } else if (auto whole = ZipReader::open(archive); !whole) {
        s = err(whole.error());
        opened = false;
      } else {
        auto entries = whole->entries();
        // entries() is given no limits, so the list must be readable even in the cases where the
        // scan's listing fails. The refusal then has to come from extract().
        ASSERT_TRUE(entries) << entries.error();
        s = whole->extract(*entries, root.get(), c.limits);
      }
      // The tree is not compared after a success, since the archive's files now lie beside
      // mine.txt.
      if (!c.error) {
        EXPECT_TRUE(s.ok()) << s.error();
        continue;
      }
      // A refusal is needed in any case. Its wording counts only if the archive was opened, so
      // that the message comes from the reader's own rules.
      EXPECT_TRUE(!s.ok() && (!opened || s.error().ends_with(c.error))) << (s.ok() ? "unpacked" : s.error());
      // Neither a partly written file nor an empty folder may remain: for the tampered archive,
      // good.txt must be gone although its own bytes are sound.
      EXPECT_EQ(tree(into), (std::map<std::string, std::string>{{"world", "<dir>"}, {"world/mine.txt", "mine"}}));
    }
  }
}

}  // namespace
}  // namespace kw
