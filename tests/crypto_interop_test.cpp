// Interoperability of exchange files, archives and the operator tool's crypto commands with
// independent implementations: the openssl command line (following the byte layouts of the
// Windows peers), Info-ZIP, Python's zipfile, and hostile archives built with Python.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "zip/archive.hpp"
#include "crypto/endecrypt.hpp"
#include "base/hex.hpp"
#include "crypto_test_util.hpp"

namespace zun {
namespace {

using zun::BytesToHex;
using zun::HexToBytes;
using zun::testing::read_file;
using crypto_testing::run;
using zun::testing::TempDir;
using crypto_testing::shell_quote;
using crypto_testing::vector_hex;
using crypto_testing::vectors_dir;
using zun::testing::write_file;
namespace fs = std::filesystem;

// Reads the reference input of `n` bytes; the peers' exchange vectors carry the same number in
// their names, so `k512_base_497.dat` is checked against `plain(497)`.
std::string plain(int n) { return read_file(vectors_dir() / ("exchange/plain/plain_" + std::to_string(n) + ".bin")); }

// Reads a little-endian unsigned 32-bit value at `at`. The loop starts from the highest byte and
// shifts left, so the bytes 4C 00 00 00 give 76. `std::string::at` throws `std::out_of_range` when
// fewer than four bytes remain.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return v;
}

// Decrypts an exchange file the way the layout describes it, with the openssl tool only:
// reverse the wrapped key, RSA-decrypt it (PKCS#1 v1.5), append the salt, RC4 the rest.
std::string openssl_decrypt(const TempDir& dir, const std::string& dat, const std::string& private_pem) {
  // The file is read as four parts in order: a 4-byte blob length, the key blob, a 4-byte salt
  // length, the salt, and then everything after them as RC4 data. Each offset adds the lengths
  // read before it.
  const std::uint32_t blob_len = u32_at(dat, 0);
  const std::string blob = dat.substr(4, blob_len);
  const std::uint32_t salt_len = u32_at(dat, 4 + blob_len);
  const std::string salt = dat.substr(8 + blob_len, salt_len);
  // The first 12 bytes of the blob come before the wrapped key and are skipped. Reversing the rest
  // puts the bytes in the order `openssl pkeyutl` reads.
  std::string wrapped = blob.substr(12);
  std::reverse(wrapped.begin(), wrapped.end());
  write_file(dir / "wrapped.bin", wrapped);
  write_file(dir / "data.bin", dat.substr(8 + blob_len + salt_len));
  // The padding is named outright, so openssl cannot pick another mode for the RSA decryption.
  const auto unwrap = run("openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:pkcs1 -inkey " + shell_quote(private_pem) +
                          " -in " + shell_quote(dir / "wrapped.bin") + " -out " + shell_quote(dir / "key.bin"));
  // A failure comes back as text rather than as an exception. The caller's comparison with the
  // plaintext then fails and shows what went wrong.
  if (unwrap.status != 0) return "unwrap failed: " + unwrap.output;
  // The RC4 key is the unwrapped session key followed by the salt. It is passed as raw hex with
  // `-nosalt`, so openssl derives nothing and expects no salt header. OpenSSL 3 keeps RC4 in its
  // legacy provider, and the default provider is still needed alongside it.
  const std::string rc4_key = read_file(dir / "key.bin") + salt;
  const auto rc4 = run("openssl enc -d -rc4 -nosalt -provider legacy -provider default -K " + BytesToHex(rc4_key) +
                       " -in " + shell_quote(dir / "data.bin") + " -out " + shell_quote(dir / "plain.out"));
  if (rc4.status != 0) return "rc4 failed: " + rc4.output;
  return read_file(dir / "plain.out");
}

// Turns a receiver's private key vector, stored as hex of a Microsoft key blob, into a PEM file
// through openssl's MSBLOB input. A failed conversion is recorded as a test failure, but the path
// is still returned, so later decryptions fail with their own message.
std::string private_pem(const TempDir& dir, int bits) {
  const std::string blob = dir / ("priv_" + std::to_string(bits) + ".bin");
  const std::string pem = dir / ("priv_" + std::to_string(bits) + ".pem");
  write_file(blob, HexToBytes(vector_hex("exchange/keys/receiver_" + std::to_string(bits) + "_priv.hex")));
  const auto result = run("openssl rsa -inform MSBLOB -in " + shell_quote(blob) + " -out " + shell_quote(pem));
  EXPECT_EQ(result.status, 0) << result.output;
  return pem;
}

// Runs both key sizes. For each one, files we encrypt must decrypt through the openssl-only reader
// above to the exact plaintext.
TEST(ExchangeFileInterop, OurFilesOpenThroughAnIndependentReader) {
  TempDir dir;
  for (const int bits : {512, 768}) {
    const std::string pem = private_pem(dir, bits);
    const std::string pub = HexToBytes(vector_hex("exchange/keys/receiver_" + std::to_string(bits) + "_pub.hex"));
    // The independent reader first proves itself on the peers' own files.
    if (bits == 512) {
      for (const char* family : {"default", "base"}) {
        const std::string dat = read_file(vectors_dir() / (std::string("exchange/dat/k512_") + family + "_5000.dat"));
        EXPECT_EQ(openssl_decrypt(dir, dat, pem), plain(5000)) << family;
      }
    }
    // The sizes are empty, one byte, two neighbouring sizes and a larger one.
    for (const int n : {0, 1, 496, 497, 5000}) {
      // A fresh object is made for each round, with its key folder inside the scratch directory.
      crypto::TEnDeCrypt crypt(dir / "keys");
      const std::string dat = crypt.EncryptBytes(plain(n), pub, crypto::kExportContainer);
      // Failure is read through `ErrorText`, and an empty text is required before the output is
      // compared.
      ASSERT_EQ(crypt.ErrorText(), "");
      EXPECT_EQ(openssl_decrypt(dir, dat, pem), plain(n)) << bits << " bits, " << n << " bytes";
    }
  }
}

// ---------------------------------------------------------------------------------------
// Archives

class ArchiveInterop : public ::testing::Test {
 protected:
  // Builds a document of 3000 lines holding Cyrillic text, so the archived entry carries
  // multi-byte UTF-8 and spans many deflate blocks' worth of repetition.
  void SetUp() override {
    fs::create_directories(m_dir / "src");
    fs::create_directories(m_dir / "zips");
    for (int i = 0; i < 3000; ++i) m_document += "<TRN ID=\"" + std::to_string(i) + "\" SUM=\"12.50\" CARD=\"Карта\"/>\r\n";
    write_file(m_dir / "src/ZUNOCExport_00012_03.xml", m_document);
    write_file(m_dir / "src/XmlOrderList.xml", "<ORDER_LIST/>");
  }
  std::vector<std::string> sources() const { return {m_dir / "src/ZUNOCExport_00012_03.xml", m_dir / "src/XmlOrderList.xml"}; }

  // Every path under the scratch folder outside `inside`.
  std::set<std::string> outside(const std::string& inside) const {
    // A path counts as inside when its string begins with `inside` (`rfind` at position 0 is a
    // prefix test). Comparing the set before and after an extraction shows any write that landed
    // elsewhere.
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.path())) {
      const std::string path = entry.path().string();
      if (path.rfind(inside, 0) != 0) paths.insert(path);
    }
    return paths;
  }

  TempDir m_dir;
  std::string m_document;
};

TEST_F(ArchiveInterop, InfoZipAndPythonOpenOurArchives) {
  const std::string zip = zip::ZipFiles(sources(), m_dir / "zips", "HBX_EQ_NRK");
  // `unzip -t` decrypts every entry and checks its CRC without writing anything.
  const auto test = run("unzip -t -P HBX_EQ_NRK " + shell_quote(zip));
  EXPECT_EQ(test.status, 0) << test.output;
  const auto extract = run("unzip -q -P HBX_EQ_NRK -d " + shell_quote(m_dir / "infozip") + " " + shell_quote(zip));
  ASSERT_EQ(extract.status, 0) << extract.output;
  EXPECT_EQ(read_file(m_dir / "infozip/ZUNOCExport_00012_03.xml"), m_document);
  EXPECT_EQ(read_file(m_dir / "infozip/XmlOrderList.xml"), "<ORDER_LIST/>");
  // `-o` overwrites without asking, so a wrong password ends in a nonzero status instead of a
  // prompt that waits for input.
  const auto wrong = run("unzip -q -o -P WRONG_PASS -d " + shell_quote(m_dir / "wrong") + " " + shell_quote(zip));
  EXPECT_NE(wrong.status, 0);

  // The script prints the entry names in central directory order, each compression method (8 is
  // deflate) and bit 0 of each entry's flags (encrypted). It then extracts the first entry with
  // the password.
  const auto python = run(
      "python3 -c \"import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "infos = z.infolist()\n"
      "print([i.filename for i in infos], [i.compress_type for i in infos], [i.flag_bits & 1 for i in infos])\n"
      "open(sys.argv[2], 'wb').write(z.read(infos[0].filename, pwd=b'HBX_EQ_NRK'))\" " +
      shell_quote(zip) + " " + shell_quote(m_dir / "python.xml"));
  ASSERT_EQ(python.status, 0) << python.output;
  EXPECT_EQ(python.output, "['ZUNOCExport_00012_03.xml', 'XmlOrderList.xml'] [8, 8] [1, 1]\n");
  EXPECT_EQ(read_file(m_dir / "python.xml"), m_document);
}

TEST_F(ArchiveInterop, WeOpenInfoZipArchives) {
  // Info-ZIP is run from inside `src`, so the entries get bare names, at level 6 with traditional
  // encryption.
  const auto zip = run("cd " + shell_quote(m_dir / "src") + " && zip -q -6 -P DQF_MAZ_RYL " + shell_quote(m_dir / "zips/web.zip") +
                       " ZUNOCExport_00012_03.xml XmlOrderList.xml");
  ASSERT_EQ(zip.status, 0) << zip.output;
  // The result of `UnzipFile` converts to true only on success.
  ASSERT_TRUE(zip::UnzipFile(m_dir / "zips/web.zip", m_dir / "Temp", "DQF_MAZ_RYL"));
  EXPECT_EQ(read_file(m_dir / "Temp/ZUNOCExport_00012_03.xml"), m_document);
  EXPECT_EQ(read_file(m_dir / "Temp/XmlOrderList.xml"), "<ORDER_LIST/>");
  // Another direction's password opens nothing.
  EXPECT_FALSE(zip::UnzipFile(m_dir / "zips/web.zip", m_dir / "Temp2", "HBX_EQ_NRK"));
  // No file is left at the second entry's path, so a password refusal also leaves nothing of the
  // later entries.
  EXPECT_FALSE(fs::exists(m_dir / "Temp2/XmlOrderList.xml"));
}

TEST_F(ArchiveInterop, HostileEntriesWriteNothingOutsideTheDestination) {
  struct Case {
    const char* what;
    std::string python_entries;  // Python statements adding entries to zip file object z
    bool refused;                // the whole archive is refused (else extracted, made harmless)
  };
  // The absolute name points inside the scratch folder, so a write there would show up in
  // `outside()`.
  const std::string abs_target = m_dir / "abs-evil.txt";
  // The first four cases must refuse the whole archive. The set-user-ID entry is extracted, but
  // without any special or execute bits.
  const Case cases[] = {
      {"parent folder", "z.writestr('../evil.txt', 'x')", true},
      {"deeper parent folder", "z.writestr('sub/../../evil.txt', 'x')", true},
      {"absolute name", "z.writestr(" + shell_quote(abs_target) + ", 'x')", true},
      {"symbolic link, then a file through it",
       "i = zipfile.ZipInfo('link'); i.create_system = 3; i.external_attr = (0o120777 << 16); "
       "z.writestr(i, '" + m_dir.path().string() + "')\nz.writestr('link/evil.txt', 'x')", true},
      {"set-user-ID executable", "i = zipfile.ZipInfo('suid.sh'); i.create_system = 3; i.external_attr = (0o104755 << 16); "
                                 "z.writestr(i, '#!/bin/sh')", false},
  };
  // `n` names each case's zip before the increment and its destination after it: the first case
  // uses `hostile0.zip` and `dest1`.
  int n = 0;
  for (const auto& c : cases) {
    const std::string zip = m_dir / ("zips/hostile" + std::to_string(n++) + ".zip");
    // After its bad entries, each script adds `good.txt`. A refusal must therefore drop an entry
    // that would be harmless on its own.
    const auto made = run("python3 -c " +
                          shell_quote("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n" + c.python_entries +
                                      "\nz.writestr('good.txt', 'good')\nz.close()") +
                          " " + shell_quote(zip));
    ASSERT_EQ(made.status, 0) << c.what << ": " << made.output;
    const std::string dest = m_dir / ("dest" + std::to_string(n));
    // This snapshot is taken before extraction and compared with one taken after, so any file
    // created elsewhere fails the case.
    const auto before = outside(dest);
    const auto result = zip::UnzipFile(zip, dest, "");
    EXPECT_EQ(static_cast<bool>(result), !c.refused) << c.what << ": " << result.error;
    EXPECT_EQ(outside(dest), before) << c.what;
    if (c.refused) {
      EXPECT_TRUE(fs::is_empty(dest)) << c.what << ": a refused archive leaves nothing, not even its good entries";
      EXPECT_FALSE(result.error.empty()) << c.what << ": the refusal names its cause";
    } else {
      EXPECT_EQ(read_file(fs::path(dest) / "good.txt"), "good") << c.what;
    }
    // Every extracted item is checked. Symbolic links are not allowed, and regular files may not
    // carry any bit in 07111: set-user-ID, set-group-ID, sticky, or any of the three execute bits.
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
      EXPECT_FALSE(entry.is_symlink()) << c.what << ": " << entry.path();
      if (entry.is_regular_file()) {
        EXPECT_EQ(static_cast<unsigned>(entry.status().permissions()) & 07111, 0u) << c.what << ": " << entry.path();
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Operator tool

class ZunctlCrypto : public ::testing::Test {
 protected:
  // Runs the built tool with its key folder inside this test's scratch directory. Containers made
  // or read here therefore never leave it.
  crypto_testing::CommandResult zunctl(const std::string& args) {
    // The programs are built beside this test program.
    const std::string tool = (fs::path(ZUN_BIN_DIR) / "zunctl").string();
    return run(shell_quote(tool) + " --key-dir " + shell_quote(m_dir / "keys") + " " + args);
  }
  // Trailing newlines are stripped, so single-line outputs compare as plain text.
  static std::string line(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  TempDir m_dir;
};

// Two different ciphertexts must both decrypt to the same password, and non-ASCII text must
// survive a round trip.
TEST_F(ZunctlCrypto, Credentials) {
  EXPECT_EQ(line(zunctl("encrypt-credential scott").output), "FF04AC670AF71060");
  EXPECT_EQ(line(zunctl("decrypt-credential 145468F9371C1F89B116A09D63D2A3FB").output), "Пароль-2026");
  EXPECT_EQ(line(zunctl("decrypt-credential 6A68EA3ABBC512F7041E76775A82DC9A").output), "Пароль-2026");
  const auto roundtrip = zunctl("decrypt-credential " + line(zunctl(shell_quote("encrypt-credential") + " 'Ёлка 2'").output));
  EXPECT_EQ(line(roundtrip.output), "Ёлка 2");
  // The same ciphertext with its last bytes altered must exit with status 1 and report the
  // decryption error by name.
  const auto bad = zunctl("decrypt-credential FF4066FB06AD3100");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(line(bad.output), "zunctl: Error CryptDecrypt: NTE_BAD_DATA");
  const auto not_hex = zunctl("decrypt-credential zz");
  EXPECT_EQ(not_hex.status, 1);
  EXPECT_NE(not_hex.output.find("'zz'"), std::string::npos) << not_hex.output;
  // `ø` has no form in the Windows-1251 code page, so encryption must refuse it and name that code
  // page.
  const auto no_form = zunctl("encrypt-credential 'ø'");
  EXPECT_EQ(no_form.status, 1);
  EXPECT_NE(no_form.output.find("Windows-1251"), std::string::npos) << no_form.output;
}

TEST_F(ZunctlCrypto, KeysAndExchangeFiles) {
  // `keygen` prints the new public key as one line of hex. It is expected to be 84 bytes with a
  // fixed leading header.
  const auto keygen = zunctl("keygen RECEIVER --bits 512");
  ASSERT_EQ(keygen.status, 0) << keygen.output;
  const std::string pub_hex = line(keygen.output);
  EXPECT_EQ(pub_hex.size(), 2u * 84u);
  EXPECT_EQ(pub_hex.substr(0, 24), "0602000000A4000052534131");
  EXPECT_EQ(line(zunctl("export-public-key RECEIVER").output), pub_hex);
  // Only the owner may read or write the key file.
  EXPECT_EQ(static_cast<unsigned>(fs::status(m_dir / "keys/RECEIVER.key").permissions()) & 0777, 0600u);

  write_file(m_dir / "pub.hex", pub_hex + "\n");
  // Any bytes serve as the file to encrypt. Using `plain(5000)` lets the decrypted output be
  // compared directly.
  write_file(m_dir / "pkg.zip", plain(5000));
  const auto enc = zunctl("encrypt-file --public-key " + shell_quote(m_dir / "pub.hex") + " " + shell_quote(m_dir / "pkg.zip") +
                          " " + shell_quote(m_dir / "pkg.dat"));
  ASSERT_EQ(enc.status, 0) << enc.output;
  // The blob length at the start of the produced file is 76 for this 512-bit key.
  EXPECT_EQ(u32_at(read_file(m_dir / "pkg.dat"), 0), 76u);
  const auto dec = zunctl("decrypt-file --container RECEIVER " + shell_quote(m_dir / "pkg.dat") + " " + shell_quote(m_dir / "back.zip"));
  ASSERT_EQ(dec.status, 0) << dec.output;
  EXPECT_EQ(read_file(m_dir / "back.zip"), plain(5000));

  struct Failure {
    const char* what;
    std::string args;
    std::string message;
  };
  // Each failure must exit with status 1 and include its message.
  const Failure failures[] = {
      {"key in place", "keygen RECEIVER --bits 512", "already holds a key"},
      {"too large for the peers", "keygen BIG --bits 1024", "512 to 928"},
      {"not whole bytes", "keygen ODD --bits 516", "multiple of 8"},
      {"no such container", "export-public-key NOPE", "NTE_BAD_KEYSET"},
      {"container name leaves the folder", "export-public-key ../x", "NTE_BAD_KEYSET_PARAM"},
      {"receiver without key", "decrypt-file --container EMPTY " + shell_quote(m_dir / "pkg.dat") + " " + shell_quote(m_dir / "x.zip"),
       "zunctl: Error CryptGetUserKey: NTE_NO_KEY"},
      {"no such receiver", "decrypt-file --container NONE " + shell_quote(m_dir / "pkg.dat") + " " + shell_quote(m_dir / "x.zip"),
       "zunctl: no key container \"NONE\" in "},
  };
  // An empty container, as the services leave behind when theirs was missing.
  write_file(m_dir / "keys/EMPTY.key", "");
  for (const auto& f : failures) {
    const auto result = zunctl(f.args);
    EXPECT_EQ(result.status, 1) << f.what;
    EXPECT_NE(result.output.find(f.message), std::string::npos) << f.what << ": " << result.output;
  }
  // None of the failed decryptions left an output file behind.
  EXPECT_FALSE(fs::exists(m_dir / "x.zip"));
  // Asking for a missing container must not create one as a side effect.
  EXPECT_FALSE(fs::exists(m_dir / "keys/NONE.key")) << "a reading command created a container";
  // `--force` replaces a key that is already in place, which the first failure case refused.
  EXPECT_EQ(zunctl("keygen RECEIVER --bits 512 --force").status, 0);
}

// A private key is accepted as hex, raw blob or PEM. Each import prints the same public key as the
// vector and then opens a peer-made file.
TEST_F(ZunctlCrypto, ImportsPeerKeysInEveryForm) {
  const std::string priv_hex = vector_hex("exchange/keys/receiver_512_priv.hex");
  const std::string pub_hex = vector_hex("exchange/keys/receiver_512_pub.hex");
  // The hex is split across lines at 100 characters, so the import must ignore line breaks.
  write_file(m_dir / "priv.hex", priv_hex.substr(0, 100) + "\n" + priv_hex.substr(100) + "\n");
  write_file(m_dir / "priv.bin", HexToBytes(priv_hex));
  ASSERT_EQ(run("openssl rsa -inform MSBLOB -in " + shell_quote(m_dir / "priv.bin") + " -out " + shell_quote(m_dir / "priv.pem")).status, 0);
  int n = 0;
  for (const char* file : {"priv.hex", "priv.bin", "priv.pem"}) {
    const std::string container = "IMPORTED" + std::to_string(n++);
    const auto result = zunctl("import-private-key " + container + " " + shell_quote(m_dir / file));
    ASSERT_EQ(result.status, 0) << file << ": " << result.output;
    EXPECT_EQ(line(result.output), pub_hex) << file;
    const auto dec = zunctl("decrypt-file --container " + container + " " +
                            shell_quote((vectors_dir() / "exchange/dat/k512_base_497.dat").string()) + " " +
                            shell_quote(m_dir / "out.bin"));
    ASSERT_EQ(dec.status, 0) << dec.output;
    EXPECT_EQ(read_file(m_dir / "out.bin"), plain(497));
  }
  write_file(m_dir / "junk.txt", "not a key at all");
  const auto junk = zunctl("import-private-key JUNK " + shell_quote(m_dir / "junk.txt"));
  EXPECT_EQ(junk.status, 1);
  EXPECT_NE(junk.output.find("no usable RSA private key"), std::string::npos) << junk.output;
  // A rejected import leaves no container behind.
  EXPECT_FALSE(fs::exists(m_dir / "keys/JUNK.key"));
}

// With arguments 12 and 1, the subject begins with `WebExport`, then `0012`, then `01`: 15
// characters in all. The remaining characters fill it out to 85.
TEST_F(ZunctlCrypto, SignedSubjects) {
  const auto signed_subject = zunctl("sign-subject WebExport 12 1");
  ASSERT_EQ(signed_subject.status, 0) << signed_subject.output;
  const std::string subject = line(signed_subject.output);
  EXPECT_EQ(subject.size(), 85u);
  EXPECT_EQ(subject.substr(0, 15), "WebExport001201");
  const auto ok = zunctl("check-subject " + shell_quote(subject) + " WebExport");
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_EQ(line(ok.output), "valid");
  std::string tampered = subject;
  // One character past the readable prefix is flipped between `0` and `1`. The check must then
  // fail with status 1.
  tampered[16] = tampered[16] == '0' ? '1' : '0';
  const auto bad = zunctl("check-subject " + shell_quote(tampered) + " WebExport");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.output.find("does not check out"), std::string::npos);
}

// Every command must answer `--help` with status 0 and text containing "Usage".
TEST_F(ZunctlCrypto, EveryCommandHasHelp) {
  for (const char* cmd : {"encrypt-credential", "decrypt-credential", "keygen", "export-public-key", "import-private-key",
                          "encrypt-file", "decrypt-file", "sign-subject", "check-subject"}) {
    const auto help = zunctl(std::string(cmd) + " --help");
    EXPECT_EQ(help.status, 0) << cmd;
    EXPECT_NE(help.output.find("Usage"), std::string::npos) << cmd << ": " << help.output;
  }
}

}  // namespace
}  // namespace zun
