// General helpers: status texts, digests, the ZIP reader and the guard on addresses outside
// services name.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/statvfs.h>

#include <string>

#include "lib/digest.h"
#include "lib/http_status.h"
#include "lib/outside_target.h"
#include "lib/zip_reader.h"
#include "unit/support/files.h"
#include "unit/support/temp_dir.h"
#include "unit/support/zip_tools.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

TEST(HttpStatusText, NumberAndStandardPhrase) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(413), "413 Content Too Large");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  // A number with no standard phrase still gives a text: the number stays in front and a fixed
  // placeholder takes the place of the phrase.
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

// The digests of "abc" are the published test vectors, so they check the algorithms against the
// standard and not against this library's own output.
TEST(Digest, KnownVectorsFilesAndComparison) {
  EXPECT_EQ(digest_hex(DigestKind::Sha1, "abc"), "a9d6c8324dd7c13bf798e82164c14c0bfe27f39f");
  EXPECT_EQ(digest_hex(DigestKind::Sha256, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The first 16 of the 128 hex digits are enough to tell SHA-512 from the other kinds.
  EXPECT_EQ(digest_hex(DigestKind::Sha512, "abc").substr(0, 16), "ddaf35a193617aba");

  // A file longer than one read block hashes as its bytes do.
  test::TempDir dir;
  // The cast keeps the low byte of i * 7. As 7 is odd, the bytes run through all 256 values before
  // they repeat, so the file holds NUL bytes and bytes above 127, which reading it as text could
  // alter.
  std::string big(200'000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  test::write_file(dir / "big.bin", big);
  auto file = digest_file_hex(DigestKind::Sha256, dir / "big.bin");
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file, digest_hex(DigestKind::Sha256, big));

  auto missing = digest_file_hex(DigestKind::Sha1, dir / "none");
  ASSERT_FALSE(missing.ok());
  // Error 2 is ENOENT. The system's number has to survive into the message; the words around it
  // are left open.
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

  // Hex digits compare without regard to case, but the whole length counts: six matching leading
  // digits are not a match.
  EXPECT_TRUE(same_digest("A9993E364706816ABA3E25717850C26C9CD0D89D", "a9d6c8324dd7c13bf798e82164c14c0bfe27f39f"));
  EXPECT_FALSE(same_digest("a9993e", "a9d6c8324dd7c13bf798e82164c14c0bfe27f39f"));
}

TEST(ZipReader, FindsReadsAndStreamsWithinTheLimit) {
  test::TempDir dir;
  const auto zip = dir / "pack.zip";
  // Entries are indexed from 0 in this order, which the calls below with index 1 rely on.
  // "declared" puts a false size in the header: bomb.txt claims 10 bytes and unpacks to 5000.
  test::make_zip(zip, {{{"name", "a/fabric.mod.json"}, {"text", "{\"id\":\"x\"}"}},
                       {{"name", "big.txt"}, {"text", std::string(100'000, 'z')}},
                       {{"name", "bomb.txt"}, {"text", std::string(5000, 'b')}, {"declared", 10}}});
  auto r = ZipReader::open(zip);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->entry_count(), 3u);
  EXPECT_EQ(r->name(1), "big.txt");
  EXPECT_FALSE(r->find("A/fabric.mod.json"));
  // The name is 9 bytes long: "big.txt", a NUL and an "x". A lookup that treated it as a C string
  // would stop at the NUL and wrongly find big.txt.
  EXPECT_FALSE(r->find(std::string_view("big.txt\0x", 9)));
  auto idx = r->find("a/fabric.mod.json");
  ASSERT_TRUE(idx);
  EXPECT_EQ(r->read(*idx, 1000).value(), "{\"id\":\"x\"}");

  // One byte less than the 100,000 that big.txt holds, so this pins the exact edge of the limit.
  auto over = r->read(1, 99'999);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().find("big.txt is larger than 99999 bytes"), std::string::npos) << over.error();
  // The limit counts the bytes really unpacked, not the size the headers claim.
  EXPECT_FALSE(r->read(*r->find("bomb.txt"), 4999).ok());

  // The callback accepts the first piece and fails on the second. Its error must come back
  // unchanged, and a count of exactly 2 means that no piece was handed over after the failure.
  size_t calls = 0;
  Status s =
      r->stream(1, 1'000'000, [&](const char*, size_t) { return ++calls == 1 ? ok() : Status(err("disk full")); });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "disk full");
  EXPECT_EQ(calls, 2u);

  test::write_file(dir / "not.zip", "plain text");
  EXPECT_FALSE(ZipReader::open(dir / "not.zip").ok());
}

// Recorded sizes are claims: an entry that inflates past its own is stopped there, the total and
// how far an archive inflates are capped, and a refused unpacking leaves nothing behind.
TEST(ZipReader, ExtractHoldsEntriesToTheirRecordedSizes) {
  test::TempDir dir;
  const std::string zeros(3'000'000, '0');
  // The entry that fits comes first, so the failure in the second one has to undo work on an
  // earlier entry as well.
  test::make_zip(dir / "lie.zip", {{{"name", "ok.txt"}, {"text", "fine"}},
                                   {{"name", "sub/zeros.bin"}, {"text", zeros}, {"declared", 1000}}});
  test::make_zip(dir / "honest.zip", {{{"name", "sub/zeros.bin"}, {"text", zeros}}});
  // Folds opening, listing and extracting into one Status, so that a failure at any of the three
  // steps reaches the checks as an error text.
  auto unpack = [&](const char* zip, const fs::path& root, const ZipLimits& limits = {}) {
    auto r = ZipReader::open(dir / zip);
    if (!r) return Status(err(r.error()));
    auto entries = r->entries();
    if (!entries) return Status(err(entries.error()));
    return r->extract(*entries, root, limits);
  };

  Status lie = unpack("lie.zip", dir / "out");
  EXPECT_EQ(lie.ok() ? "ok" : lie.error(),
            "Archive entry sub/zeros.bin holds more than the 1000 bytes its header records.");
  EXPECT_FALSE(fs::exists(dir / "out"));
  // The limit here is far above the 3,000,000 real bytes, so it is the recorded size of 1000 that
  // makes the read fail.
  EXPECT_FALSE(ZipReader::open(dir / "lie.zip")->read(1, 10'000'000).ok());

  // Into a folder that is there already: only what the call made goes again.
  test::write_file(dir / "kept/mine.txt", "mine");
  EXPECT_FALSE(unpack("lie.zip", dir / "kept").ok());
  EXPECT_FALSE(fs::exists(dir / "kept/ok.txt"));
  EXPECT_FALSE(fs::exists(dir / "kept/sub"));
  EXPECT_EQ(test::read_file(dir / "kept/mine.txt"), "mine");

  struct Case {
    ZipLimits limits;
    const char* error;  // null: unpacked
  };
  // All four cases unpack the same 3,000,000 bytes. The second cap is about 1.9 times 1,048,576
  // bytes, which the message gives as 1 MB. Lowering only the ratio floor turns success into
  // refusal, so the ratio counts only for output above the floor; a ratio of 10,000 is more than
  // deflate can reach, so the last case passes.
  const Case cases[] = {
      {{}, nullptr},
      {{.max_total_bytes = 2'000'000}, "The archive unpacks to more than 1 MB."},
      {{.ratio_floor = 1'000'000}, "times its size."},
      {{.max_ratio = 10'000, .ratio_floor = 1'000'000}, nullptr},
  };
  for (const auto& c : cases) {
    const fs::path out = dir / "honest";
    Status s = unpack("honest.zip", out, c.limits);
    if (c.error) {
      EXPECT_TRUE(!s.ok() && s.error().ends_with(c.error)) << (s.ok() ? "ok" : s.error());
      EXPECT_FALSE(fs::exists(out));
    } else {
      ASSERT_TRUE(s.ok()) << s.error();
      EXPECT_EQ(fs::file_size(out / "sub/zeros.bin"), zeros.size());
    }
    // The cases share one folder. Left in place after a success, it would fail the next case's
    // check that a refusal leaves no folder.
    fs::remove_all(out);
  }

  // Within the limits, an archive claiming more than the disk holds is refused before its folder is made.
  nlohmann::json bomb = nlohmann::json::array();
  // Each entry holds one byte but claims 4,000,000,000, which still fits a 32-bit size field.
  // Together the 250 claim 1,000,000,000,000 bytes.
  for (int i = 0; i < 250; ++i)
    bomb.push_back({{"name", "big" + std::to_string(i)}, {"text", "x"}, {"declared", 4000000000u}});
  test::make_zip(dir / "bomb.zip", bomb);
  // Both caps are opened wide so that the answer comes from the disk check and not from them.
  Status full = unpack("bomb.zip", dir / "bomb", {.max_total_bytes = UINT64_MAX, .max_ratio = 0});
  EXPECT_TRUE(!full.ok() && full.error().starts_with("Not enough free disk space to unpack this archive ("))
      << (full.ok() ? "ok" : full.error());
  EXPECT_FALSE(fs::exists(dir / "bomb"));
  // Nor may it make more files and folders than the disk has room for, where the disk counts them.
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &st), 0);
  // Some file systems keep no fixed number of files and report 0 here; there is then no count to
  // exceed.
  if (st.f_files > 0) {
    const std::string needed = std::to_string(uint64_t(st.f_files) + 1);  // more than the disk holds in all
    // Zero bytes are asked for, so only the number of files can cause the refusal. The free count
    // in the message varies by machine, hence the match on its start and end.
    Status few = check_free_space(dir.path(), 0, uint64_t(st.f_files) + 1);
    EXPECT_TRUE(!few.ok() &&
                few.error().starts_with("Not enough free disk space to unpack this archive (" + needed +
                                        " files and folders needed, ") &&
                few.error().ends_with(" free)."))
        << (few.ok() ? "ok" : few.error());
  }
}

TEST(OutsideTarget, UrlsNamedByOutsideServices) {
  // The flag in the second policy admits loopback hosts, over http too. Private, link-local and
  // unspecified addresses stay refused under both, as does plain http to a public host.
  const OutsideTargetPolicy strict{}, tests{true};
  struct Case {
    const char* url;
    bool strict_ok, tests_ok;
  };
  const Case cases[] = {
      {"https://cdn.modrinth.com/data/x.jar", true, true},
      {"http://cdn.modrinth.com/data/x.jar", false, false},
      {"ftp://cdn.modrinth.com/x.jar", false, false},
      {"https://127.0.0.1/x", false, true},
      {"http://127.0.0.1:8080/x", false, true},
      {"http://localhost/x", false, true},
      {"https://[::1]/x", false, true},
      {"https://10.1.2.3/x", false, false},
      {"https://192.168.0.1/x", false, false},
      {"http://192.168.0.1/x", false, false},
      {"https://169.254.169.254/latest", false, false},
      {"https://[::ffff:10.0.0.1]/x", false, false},
      {"https://[fe80::1]/x", false, false},
      {"https://[fd00::1]/x", false, false},
      {"https://0.0.0.0/x", false, false},
      {"https://localhost/x", false, true},
      {"file:///etc/passwd", false, false},  // path-check: text only
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_outside_url(c.url, strict).ok(), c.strict_ok) << c.url;
    EXPECT_EQ(check_outside_url(c.url, tests).ok(), c.tests_ok) << c.url;
  }
  EXPECT_EQ(check_outside_url("http://x.example/a", strict).error(),
            "Refusing to download http://x.example/a: only https addresses are allowed");
}

TEST(OutsideTarget, ResolvedAddresses) {
  // Builds the socket address a resolver would hand over. The result is nullopt for an address
  // that may be used, otherwise the reason for refusing it.
  auto v4 = [](const char* text, OutsideTargetPolicy p = {}) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    return refused_address(reinterpret_cast<const sockaddr&>(a), p);
  };
  auto v6 = [](const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return refused_address(reinterpret_cast<const sockaddr&>(a), {});
  };
  EXPECT_EQ(v4("93.184.216.34"), std::nullopt);
  EXPECT_EQ(v4("127.0.0.1"), "a loopback address");
  EXPECT_EQ(v4("127.0.0.1", {true}), std::nullopt);
  EXPECT_EQ(v4("172.31.255.255"), "a private network address");
  EXPECT_EQ(v4("172.32.0.1"), std::nullopt);
  EXPECT_EQ(v4("100.64.0.1"), "a shared network address");
  EXPECT_EQ(v4("0.0.0.0"), "an unspecified address");
  EXPECT_EQ(v4("255.255.255.255"), "a reserved address");
  EXPECT_EQ(v6("2606:4700::1111"), std::nullopt);
  EXPECT_EQ(v6("::1"), "a loopback address");
  // This and the next two IPv6 forms carry an IPv4 address, which is judged in their place; here
  // it is written out in the last 32 bits.
  EXPECT_EQ(v6("::ffff:192.168.1.1"), "a private network address");
  // The NAT64 prefix 64:ff9b::/96 keeps the IPv4 address in the last 32 bits: 7f00:0001 is
  // 127.0.0.1.
  EXPECT_EQ(v6("64:ff9b::7f00:1"), "a loopback address");
  // A 6to4 address keeps it right after 2002: c0a8:0101 is 192.168.1.1.
  EXPECT_EQ(v6("2002:c0a8:0101::1"), "a private network address");
  EXPECT_EQ(v6("fd00::1"), "a private network address");
  EXPECT_EQ(v6("ff02::1"), "a multicast address");
}

}  // namespace
}  // namespace kw
