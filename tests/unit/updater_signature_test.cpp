// The update checks that need no network: minisign signatures made by the minisign tool (both
// algorithms) against tampering and wrong keys, malformed key and signature texts, the built-in
// key, version order and the manifest.
#include <gtest/gtest.h>

#include <random>

#include "support/outcomes.h"
#include "support/temp_dir.h"
#include "updater/minisign.h"
#include "updater/updater.h"
#include "updater_support.h"

namespace kw {
namespace {

using test::MinisignKey;

// Checks signature verification, key and signature parsing, version order and manifest parsing
// directly, without the app or a service. The signature test signs real files, then changes one
// thing at a time and expects a refusal that names the right reason. The small text helpers swap
// single lines between signature files to build those cases. The remaining tests feed fixed texts
// to the parsers, pairing accepted forms with near misses.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(gen());
  return s;
}

// Replaces line `index` (0-based) of a signature file's text.
std::string with_line(std::string text, size_t index, const std::string& line) {
  size_t start = 0;
  // Steps past one newline per round, so the text needs at least index newlines. In "a\nb\nc",
  // index 1 gives start 2, the position of b.
  for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  size_t end = text.find('\n', start);
  // The newline stays in place. If the last line has none, end is npos and the oversized length is
  // cut to the rest of the text.
  return text.replace(start, end - start, line);
}

// Reads a line by the same 0-based count that with_line uses, without its newline, so its result
// can be passed straight to with_line.
std::string line_of(const std::string& text, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(UpdaterSignature, AcceptsWhatTheKeySignedAndRefusesEveryTamperingInBothAlgorithms) {
  test::TempDir dir;
  MinisignKey key(dir / "keys", "update");
  MinisignKey other(dir / "keys", "other");
  // One key is read from its key file's text and the other from the configured form, so both ways
  // of loading a key are used in the verifications below.
  auto pk = minisign::parse_public_key(key.public_file());
  auto other_pk = minisign::decode_public_key(other.configured());
  ASSERT_TRUE(pk.ok()) << pk.error();
  ASSERT_TRUE(other_pk.ok()) << other_pk.error();
  // The key id reads as minisign prints it in the key file's comment.
  EXPECT_NE(key.public_file().find("minisign public key " + minisign::key_id_text(pk->key_id)), std::string::npos);

  const std::string data = random_bytes(200000, 7);
  const auto file = dir / "package";
  test::write_file(file, data);

  // Everything is repeated for both algorithms, because the signature covers the data itself in
  // legacy mode and a hash of it in prehashed mode.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    const std::string text = key.sign(file, legacy, "timestamp:1 file:kettleway");
    auto sig = minisign::parse_signature(text);
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:kettleway");

    EXPECT_TRUE(minisign::verify(*pk, *sig, data).ok());
    // The check that reads from disk must agree with the one on bytes in memory.
    Status whole = minisign::verify_file(*pk, *sig, file);
    EXPECT_TRUE(whole.ok()) << whole.error();

    // Keeps the outcome with a part of the expected message, so a refusal for the wrong reason
    // fails too.
    struct Refusal {
      const char* what;
      Status got;
      const char* says;
    };
    std::string tampered = data;
    tampered[tampered.size() / 2] ^= 0x01;
    const std::string shorter = data.substr(0, data.size() - 1);

    // The trusted comment edited, and the trusted comment (with its valid global signature) of
    // another signature by the same key carried over.
    auto edited = minisign::parse_signature(with_line(text, 2, "trusted comment: timestamp:1 file:other"));
    const auto file2 = dir / "package2";
    test::write_file(file2, "another file");
    const std::string text2 = key.sign(file2, legacy, "version 9.9.9");
    auto carried = minisign::parse_signature(with_line(with_line(text, 2, line_of(text2, 2)), 3, line_of(text2, 3)));
    // Both altered texts still parse, so it is left to verify to refuse them.
    ASSERT_TRUE(edited.ok() && carried.ok());

    // Another key, also with its key id forged to the signing key's.
    minisign::PublicKey forged = *other_pk;
    // With the id made equal, the comparison of key ids no longer stops it, and the signature
    // itself has to fail.
    forged.key_id = pk->key_id;

    const Refusal refusals[] = {
        {"a changed byte", minisign::verify(*pk, *sig, tampered), "does not match"},
        {"a missing byte", minisign::verify(*pk, *sig, shorter), "does not match"},
        {"an edited trusted comment", minisign::verify(*pk, *edited, data), "trusted comment"},
        {"a trusted comment carried over", minisign::verify(*pk, *carried, data), "trusted comment"},
        {"another key", minisign::verify(*other_pk, *sig, data), "signature was made with key"},
        {"another key under the right id", minisign::verify(forged, *sig, data), "does not match"},
    };
    for (const auto& r : refusals) {
      const std::string error = test::error_of(r.got);
      EXPECT_NE(error.find(r.says), std::string::npos) << r.what << ": " << error;
    }
    // Repeats the changed byte through the file reader. The good data is written back afterwards
    // because the next round signs this same file.
    test::write_file(file, tampered);
    EXPECT_FALSE(minisign::verify_file(*pk, *sig, file).ok());
    test::write_file(file, data);
  }
}

TEST(UpdaterSignature, RefusesMalformedKeysAndSignatures) {
  const std::string key_line = "RWSim0j+Nq/gexBi92Zc33FFjpE3O1hoLjOflrzw00ePuzYg6sgglnWx";
  const std::string sig_line =
      "RUQtBPsE7MMbySOmgoS3a47xZqb3PMaWYzQ/QNax+fzScx2yfq19ePewvH3xHP4UgzLkhM7CokxQDFy1WQZF7cRbC1WAdUF0ngY=";
  const std::string global = "2Ix2eFszZb9L+asmCRZNKMXMs/BiCZryhOiS+kID1j1kNETg1pvAQ3UJDTAFuwNV2hMv9TyUFTURai0vqMDSDw==";
  // The key is accepted as a bare line or under a comment line, and also with Windows line ends.
  EXPECT_TRUE(minisign::parse_public_key(key_line).ok());
  EXPECT_TRUE(minisign::parse_public_key("untrusted comment: k\r\n" + key_line + "\r\n").ok());
  const std::string good_sig = "untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n" + global + "\n";
  EXPECT_TRUE(minisign::parse_signature(good_sig).ok());

  // The entry ending in "!" replaces the last of the 56 characters, so its length is still right
  // and only the alphabet is wrong.
  const std::string bad_keys[] = {
      "",
      key_line.substr(4),                                                                // too short
      key_line + "\n" + key_line,                                                        // no comment line
      "untrusted comment: k\n" + key_line.substr(0, 55) + "!",                           // not Base64
      "untrusted comment: k\nRXSim0j+Nq/gexBi92Zc33FFjpE3O1hoLjOflrzw00ePuzYg6sgglnWx",  // "Et": another algorithm
  };
  for (const auto& k : bad_keys) EXPECT_FALSE(minisign::parse_public_key(k).ok()) << k;
  EXPECT_FALSE(minisign::decode_public_key(key_line).ok());  // the key line is not the configured form

  // Each entry breaks one part of good_sig, which is accepted above, so the refusal comes from
  // that part. The last shows that a fifth line is refused, while a newline after the fourth is
  // fine.
  const std::string bad_sigs[] = {
      "untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n",             // three lines
      "comment: s\n" + sig_line + "\ntrusted comment: t\n" + global,              // no untrusted comment
      "untrusted comment: s\n" + sig_line + "\nuntrusted comment: t\n" + global,  // no trusted comment
      "untrusted comment: s\n" + sig_line.substr(4) + "\ntrusted comment: t\n" + global,
      "untrusted comment: s\n" + ("RVg" + sig_line.substr(3)) + "\ntrusted comment: t\n" + global,  // "EX"
      "untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n" + global.substr(4),
      good_sig + "extra line\n",
  };
  for (const auto& s : bad_sigs) EXPECT_FALSE(minisign::parse_signature(s).ok()) << s;
}

TEST(UpdaterSignature, TheBuiltInKeyIsOurMinisignKeyInTheConfiguredForm) {
  // Pins the length and, below, the key id, so replacing the built-in key by accident fails here.
  // The length also tells the configured form from a bare key line, which has 56 characters.
  EXPECT_EQ(updater::kPublicKey.size(), 152u);
  auto pk = minisign::decode_public_key(updater::kPublicKey);
  ASSERT_TRUE(pk.ok()) << pk.error();
  EXPECT_EQ(minisign::key_id_text(pk->key_id), "7BE0AF36FE489BA2");
}

TEST(UpdaterVersion, OrdersSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Numbers compare as numbers, so 0.10.0 is above 0.9.9 and beta.2 below beta.10. A pre-release
  // comes before its release, a numeric identifier before a word, and a shorter identifier list
  // before a longer one with the same start. Build metadata does not count, and a leading v is
  // accepted.
  const Case cases[] = {
      {"0.4.0", "0.4.0", 0},
      {"0.4.1", "0.4.0", 1},
      {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"v0.5.0", "0.4.0", 1},
      {"0.5.0-beta.1", "0.5.0", -1},
      {"0.5.0-beta.2", "0.5.0-beta.10", -1},
      {"0.5.0-beta", "0.5.0-beta.1", -1},
      {"0.5.0-1", "0.5.0-alpha", -1},
      {"0.5.0-alpha", "0.5.0-beta", -1},
      {"0.5.0+build.7", "0.5.0", 0},
      {"0.5.0-rc.1", "0.4.9", 1},
  };
  for (const auto& c : cases) {
    auto a = updater::parse_version(c.a), b = updater::parse_version(c.b);
    EXPECT_TRUE(a && b) << c.a << " " << c.b;
    // The failure is already recorded; going on would dereference an empty optional.
    if (!a || !b) continue;
    EXPECT_EQ(updater::compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result exactly, so the comparison has to return -1, 0
    // or 1 and not just some negative or positive number.
    EXPECT_EQ(updater::compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // Among these are missing or extra parts, leading zeros in a number or a numeric identifier,
  // empty identifiers and a leading space.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-01", " 1.2.3"})
    EXPECT_FALSE(updater::parse_version(bad)) << bad;
}

TEST(UpdaterManifest, OffersOnlyANewerVersionWithThisPlatformsPackage) {
  const std::string sig = test::base64("untrusted comment: s\n...");
  // The platforms argument is pasted in as raw JSON, so a case can leave out or damage single
  // fields.
  auto manifest = [&](const std::string& version, const std::string& platforms) {
    return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2025-02-01T10:00:00Z","platforms":)" +
           platforms + "}";
  };
  const std::string ours = R"({"linux-x86_64":{"url":"https://u/k","signature":")" + sig + R"("}})";

  auto found = updater::parse_manifest(manifest("0.5.0", ours), "0.4.0", updater::kPlatform);
  ASSERT_TRUE(found.ok()) << found.error();
  // The result has two layers: an error means an unusable manifest, while success with an empty
  // optional means there is nothing newer.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.5.0");
  EXPECT_EQ((*found)->current_version, "0.4.0");
  EXPECT_EQ((*found)->url, "https://u/k");
  // The manifest carries Base64, and the parser returns the decoded signature text.
  EXPECT_EQ((*found)->signature, "untrusted comment: s\n...");
  EXPECT_EQ((*found)->notes, "Fixes");

  // 0.4.0-rc.1 counts as older because a pre-release comes before its release.
  for (const char* same_or_older : {"0.4.0", "0.3.9", "0.4.0-rc.1"}) {
    // Nothing newer: no package is needed, not even for this platform.
    auto none = updater::parse_manifest(manifest(same_or_older, "{}"), "0.4.0", updater::kPlatform);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value()) << same_or_older;
  }

  // These must be errors, not empty results. A newer version without a package for this platform
  // is refused, whereas the loop above accepts empty platforms when nothing is newer.
  const std::string refused[] = {
      "[]",
      "not json",
      R"({"platforms":{}})",
      manifest("five", ours),
      manifest("0.5.0", R"({"windows-x86_64":{"url":"https://u/k","signature":"c2ln"}})"),
      manifest("0.5.0", R"({"linux-x86_64":{"signature":"c2ln"}})"),
      manifest("0.5.0", R"({"linux-x86_64":{"url":"https://u/k"}})"),
      manifest("0.5.0", R"({"linux-x86_64":{"url":"https://u/k","signature":"not base64!"}})"),
  };
  for (const auto& m : refused) EXPECT_FALSE(updater::parse_manifest(m, "0.4.0", updater::kPlatform).ok()) << m;
}

}  // namespace
}  // namespace kw
