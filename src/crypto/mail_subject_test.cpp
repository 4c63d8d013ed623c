/*
 * Tests the signed subject from both ends: the sender's layout and length, nonce variety within
 * one second, what the receiver compares and what it ignores, single-byte counting for a Cyrillic
 * marker, and agreement with subjects read from a data file written by an independent signer.
 */
#include "crypto/mail_subject.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "crypto/hashing.hpp"
#include "base/hex.hpp"
#include "crypto/secrets.hpp"

namespace zun::crypto {
namespace {

const std::string kKey = Secrets{}.subject_key;

TEST(SignedSubject, LayoutOfTheSendersSubject) {
  const auto now = DateTime::from_parts(2026, 3, 5, 14, 7, 9);
  const std::string subject = make_signed_subject("OCExport", 12, 1, now, kKey);
  ASSERT_EQ(subject.size(), 84u);
  // "OCExport" is followed by emitent 12 padded to "0012" and filial 1 padded to "01": 8 + 4 + 2 =
  // 14 characters.
  EXPECT_EQ(subject.substr(0, 14), "OCExport001201");
  const std::string nonce = subject.substr(14, 38);
  EXPECT_EQ(nonce.substr(0, 28), "3230323630333035313430373039");  // "20260305140709"
  EXPECT_EQ(nonce, [&] {
    std::string lower = nonce;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }());
  // Decoding the 38 hex digits gives 19 bytes; the 5 random characters follow the 14-byte stamp.
  const std::string random = HexToBytes(nonce).substr(14);
  for (const char c : random) {
    EXPECT_NE(std::string("abcdefghijklmnopqrstuvwxyz!@#$%^&*()_+=-|\\/?.,<>{}[]:;").find(c), std::string::npos) << c;
  }
  // The digest starts at 14 + 38 = 52 and runs to the end, 32 digits for 84 characters in all.
  EXPECT_EQ(subject.substr(52), MD5Hex(subject.substr(0, 52), kKey));
  EXPECT_TRUE(subject_signature_valid(subject, "OCExport", kKey));
  // Wider ids widen the subject; the format pads, it never cuts.
  EXPECT_EQ(make_signed_subject("OCExport", 12345, 123, now, kKey).substr(0, 16), "OCExport12345123");
}

TEST(SignedSubject, TwoLettersInTheSameSecondDiffer) {
  const auto now = DateTime::from_parts(2026, 3, 5, 14, 7, 9);
  std::set<std::string> subjects;
  for (int i = 0; i < 20; ++i) subjects.insert(make_signed_subject("OCExport", 12, 1, now, kKey));
  // Within one second only the 5 random characters can differ, so a few collisions among 20
  // subjects are allowed.
  EXPECT_GT(subjects.size(), 15u);
}

TEST(SignedSubject, ReceiverChecksOnlyTheDigest) {
  const auto now = DateTime::from_parts(2026, 3, 5, 14, 7, 9);
  const std::string web = make_signed_subject("WebExport", 12, 3, now, kKey);
  std::string upper_digest = web;
  // "WebExport" has 9 characters, so the signed part is 9 + 44 = 53 characters and the digest
  // starts at index 53.
  for (std::size_t i = 53; i < upper_digest.size(); ++i) upper_digest[i] = static_cast<char>(std::toupper(upper_digest[i]));
  std::string tampered = web;
  // Index 20 lies inside the nonce, which spans indexes 15 to 52.
  tampered[20] = tampered[20] == 'a' ? 'b' : 'a';
  // Signed under another marker of the same length: only the digest is checked.
  const std::string other_marker = make_signed_subject("OCExport1", 12, 3, now, kKey);
  struct Case {
    const char* what;
    std::string subject;
    std::string key;
    bool valid;
  };
  // In the last case, conversion to Windows-1251 throws before any length check runs, so the
  // result is false.
  const Case cases[] = {
      {"as sent", web, kKey, true},
      {"upper-case digest", upper_digest, kKey, true},
      {"trailing text ignored", web + " (fwd)", kKey, true},
      {"other marker text", other_marker, kKey, true},
      {"one character short", web.substr(0, web.size() - 1), kKey, false},
      {"empty", "", kKey, false},
      {"nonce changed", tampered, kKey, false},
      {"other key", web, "OtherKey10", false},
      {"non-code-page text", web.substr(0, 70) + "ø", kKey, false},
  };
  for (const auto& c : cases) EXPECT_EQ(subject_signature_valid(c.subject, "WebExport", c.key), c.valid) << c.what;
  // The marker's length decides where the digest starts.
  EXPECT_FALSE(subject_signature_valid(web, "OCExport", kKey));
}

TEST(SignedSubject, CountsCharactersAsSingleBytes) {
  // A Cyrillic marker: 9 characters but 18 UTF-8 bytes.
  const std::string marker = "ВебЭкспрт";
  const std::string subject = make_signed_subject(marker, 1, 2, DateTime::from_parts(2026, 1, 2, 3, 4, 5), kKey);
  // In Windows-1251 the marker is 9 bytes, so the digest is found at index 53 even though the
  // UTF-8 text is longer.
  EXPECT_TRUE(subject_signature_valid(subject, marker, kKey));
  // "WebExport" also has 9 characters, and the marker's own characters are not compared, so this
  // check passes as well.
  EXPECT_TRUE(subject_signature_valid(subject, "WebExport", kKey));
}

// Subjects signed by an independent implementation of the signature, valid and invalid, as
// they stand: each row says whether a receiver expecting its marker, emitent, filial and key
// accepts it.
TEST(SignedSubject, SubjectsOfAnIndependentSigner) {
  std::ifstream in(std::string(ZUN_TEST_DATA_DIR) + "/mail-subjects/subjects.tsv");
  ASSERT_TRUE(in) << "tests/data/mail-subjects/subjects.tsv";
  std::string line;
  std::getline(in, line);
  ASSERT_EQ(line, "expect\tmarker\temitent\tfilial\tkey\tsubject");
  int valid = 0, invalid = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) f.push_back(field);
    ASSERT_EQ(f.size(), 6u) << line;
    SCOPED_TRACE(f[0] + ": " + f[5]);
    const bool expected = f[0] == "valid";
    ASSERT_TRUE(expected || f[0].rfind("invalid", 0) == 0) << f[0];
    (expected ? valid : invalid) += 1;
    char ids[32];
    // This pads the ids the same way the signer does, so the prefix matches only subjects whose
    // ids were written that way.
    std::snprintf(ids, sizeof ids, "%.4d%.2d", std::stoi(f[2]), std::stoi(f[3]));
    const std::string sender = f[1] + ids;
    // Acceptance needs both the marker-and-ids prefix and a valid digest, because the signature
    // check alone ignores the marker text.
    const bool accepted = f[5].rfind(sender, 0) == 0 && subject_signature_valid(f[5], f[1], f[4]);
    EXPECT_EQ(accepted, expected);
    if (expected) {
      // Our own signer's subject for the same sender has the same length.
      const auto ours = make_signed_subject(f[1], std::stoi(f[2]), std::stoi(f[3]),
                                            DateTime::from_parts(2026, 12, 13, 10, 35, 30), f[4]);
      EXPECT_EQ(ours.size(), f[5].size());
    }
  }
  // Both outcomes must appear, so an empty or one-sided data file fails the test.
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
}

}  // namespace
}  // namespace zun::crypto
