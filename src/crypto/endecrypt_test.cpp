/*
 * Tests TEnDeCrypt and the free exchange-file functions against stored peer vectors read through
 * vectors_dir(), and against round trips of its own output. Credential tests decrypt every row of
 * a tab-separated vector file and check that encryption reproduces the rows of the default form.
 * Exchange tests work in a temporary directory whose "keys" folder is the key store, seeded with
 * the 512-bit receiver key under kImportContainer before each test. Failures are checked through
 * ErrorText, either exactly or by prefix where a platform detail in parentheses follows.
 */
#include "crypto/endecrypt.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "crypto/cryptoapi_blob.hpp"
#include "base/hex.hpp"
#include "crypto_test_util.hpp"

namespace zun::crypto {
namespace {

using zun::testing::read_file;
using zun::testing::TempDir;
using crypto_testing::vector_hex;
using crypto_testing::vectors_dir;
using zun::testing::write_file;

// Every credential test uses the default Secrets pass phrase, under which the vector ciphers are
// expected to decrypt.
const std::string kPassPhrase = Secrets{}.pass_phrase;

// ---------------------------------------------------------------------------------------
// Credentials

struct CredentialVector {
  // One row of the vector file: the provider form it belongs to, the plain text, its hex, and the
  // cipher as hex.
  std::string provider, plain, plain_hex, cipher_hex;
};

// Skips the first line as the header and any blank line; fields are split on tabs, so a row with
// fewer than four fields leaves the rest empty.
std::vector<CredentialVector> credential_vectors() {
  std::istringstream in(read_file(vectors_dir() / "credentials/vectors.tsv"));
  std::vector<CredentialVector> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    CredentialVector v;
    std::getline(fields, v.provider, '\t');
    std::getline(fields, v.plain, '\t');
    std::getline(fields, v.plain_hex, '\t');
    std::getline(fields, v.cipher_hex, '\t');
    rows.push_back(v);
  }
  return rows;
}

TEST(Credentials, EveryPeerFormDecrypts) {
  auto rows = credential_vectors();
  // The file must hold exactly eight rows, so a cut or extended vector file stops the test before
  // the loop could pass over it.
  ASSERT_EQ(rows.size(), 8u);
  // The older form: a 128-bit key with 40 effective bits.
  rows.push_back({"older default", "scott", "73636F7474", "8D0671765E6E638E"});
  for (const auto& v : rows) {
    const auto result = DecryptText(v.cipher_hex, kPassPhrase);
    EXPECT_EQ(result.error_text, "") << v.provider << " " << v.plain;
    EXPECT_EQ(result.plain, v.plain) << v.provider;
    // Lower-case hex reads the same.
    std::string lower = v.cipher_hex;
    // Lowering goes through unsigned char because std::tolower on a negative char is undefined.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(DecryptText(lower, kPassPhrase).plain, v.plain);
  }
}

// Only rows of the "default" provider are re-encrypted, since encryption writes only the 128-bit
// form; the raw result must be the same bytes as the hex result.
TEST(Credentials, EncryptionWritesTheDefaultForm) {
  TEnDeCrypt crypt;
  crypt.SetPassword(kPassPhrase);
  for (const auto& v : credential_vectors()) {
    if (v.provider != "default") continue;
    EXPECT_EQ(crypt.EncryptString(v.plain, true), v.cipher_hex) << v.plain;
    EXPECT_EQ(crypt.ErrorText(), "");
    EXPECT_EQ(BytesToHex(crypt.EncryptString(v.plain, false)), v.cipher_hex);
  }
  // A whole extra block of padding when the text fills its blocks.
  EXPECT_EQ(crypt.EncryptString("12345678", true).size(), 32u);
  // Empty text still gets one 8-byte block of padding, 16 hex digits, while the 8 bytes of
  // "12345678" fill a block and take a second one: 16 bytes, 32 digits.
  EXPECT_EQ(crypt.EncryptString("", true).size(), 16u);
  // "ø" has no Windows-1251 form, so the result is empty and the error carries a detail in
  // parentheses, checked by prefix only.
  EXPECT_EQ(crypt.EncryptString("ø", true), "");
  EXPECT_EQ(crypt.ErrorText().rfind("Error CryptEncrypt: NTE_BAD_DATA (", 0), 0u) << crypt.ErrorText();
}

// Each case uses a fresh object so no earlier error text carries over; an empty expected error
// means the decryption must succeed.
TEST(Credentials, FailuresNameTheCallAndTheError) {
  struct Case {
    const char* what;
    std::string hex;
    std::string pass_phrase;
    std::string error;
  };
  // A wrong pass phrase, bad padding and a bad length all give this same text, so the cases cannot
  // tell those causes apart by message.
  const std::string bad = "Error CryptDecrypt: NTE_BAD_DATA";
  const Case cases[] = {
      // An odd last digit is dropped; the 7 bytes left are no whole block.
      {"odd length", "FF4066FB06AD312", kPassPhrase, bad},
      {"odd length, whole block left", "FF71F659BF74E4572", kPassPhrase, ""},
      {"not whole blocks", "FF4066FB06AD31", kPassPhrase, bad},
      {"empty", "", kPassPhrase, bad},
      {"another pass phrase", "FF4066FB06AD312C", "another phrase", bad},
      {"damaged last block", "B7C13B2158A99E4699CEB62A9ADE16FB", kPassPhrase, bad},
  };
  for (const auto& c : cases) {
    TEnDeCrypt crypt;
    crypt.SetPassword(c.pass_phrase);
    const auto plain = crypt.DecryptString(c.hex, true);
    EXPECT_EQ(crypt.ErrorText(), c.error) << c.what;
    // Only failing cases must give empty plain text; the plain of a succeeding case is not
    // compared here.
    if (!c.error.empty()) {
      EXPECT_EQ(plain, "") << c.what;
    }
  }
  TEnDeCrypt crypt;
  crypt.SetPassword(kPassPhrase);
  EXPECT_THROW(crypt.DecryptString("zz", true), ConversionError);
  EXPECT_THROW(DecryptText("FF4066FB06AD31zz", kPassPhrase), ConversionError);
  // Raw cipher bytes without the hex form.
  EXPECT_EQ(crypt.DecryptString(HexToBytes("FF4066FB06AD312C"), false), "scott");
  // A failure clears with the next success.
  crypt.DecryptString("00", true);
  // "00" is one byte, not a whole 8-byte block, so it fails; the valid cipher after it shows that
  // each call clears the error first.
  EXPECT_NE(crypt.ErrorText(), "");
  crypt.DecryptString("FF4066FB06AD312C", true);
  EXPECT_EQ(crypt.ErrorText(), "");
}

// Codes outside the peers' list, including 0 and 5, map to "unknown error" rather than to any
// platform name.
TEST(ErrorName, KnowsThePeersNamesOnly) {
  struct Case {
    std::uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {6, "ERROR_INVALID_HANDLE"},        {8, "ERROR_NOT_ENOUGH_MEMORY"},   {87, "ERROR_INVALID_PARAMETER"},
      {120, "ERROR_CALL_NOT_IMPLEMENTED"}, {170, "ERROR_BUSY"},              {234, "ERROR_MORE_DATA"},
      {259, "ERROR_NO_MORE_ITEMS"},        {0x80090001, "NTE_BAD_UID"},      {0x80090005, "NTE_BAD_DATA"},
      {0x80090008, "NTE_BAD_ALGID"},       {0x8009000D, "NTE_NO_KEY"},       {0x8009000F, "NTE_EXISTS"},
      {0x80090016, "NTE_BAD_KEYSET"},      {0x8009001F, "NTE_BAD_KEYSET_PARAM"}, {0x80090020, "NTE_FAIL"},
      {0x80090007, "unknown error"},       {0x8009000B, "unknown error"},    {0x80090010, "unknown error"},
      {0x80090011, "unknown error"},       {0x80090013, "unknown error"},    {0, "unknown error"},
      {5, "unknown error"},
  };
  // std::hex makes a failing code print in the hex form the table uses.
  for (const auto& c : cases) EXPECT_EQ(TEnDeCrypt::ErrorName(c.code), c.name) << std::hex << c.code;
}

// ---------------------------------------------------------------------------------------
// Exchange files

class ExchangeFiles : public ::testing::Test {
 protected:
  // Each test starts with the 512-bit receiver's private key stored under kImportContainer in its
  // own temporary key folder, so tests share no key state.
  void SetUp() override {
    m_keys = (m_dir / "keys");
    KeyStore(m_keys).store_key(kImportContainer, key(512).get());
  }
  // The key vectors are blobs kept as hex: key() imports the private blob for storing,
  // public_blob() gives the raw public blob a sender encrypts for.
  static ossl::PKey key(int bits) {
    return import_private_key_blob(HexToBytes(vector_hex("exchange/keys/receiver_" + std::to_string(bits) + "_priv.hex")));
  }
  static std::string public_blob(int bits) {
    return HexToBytes(vector_hex("exchange/keys/receiver_" + std::to_string(bits) + "_pub.hex"));
  }
  static std::string plain(int n) { return read_file(vectors_dir() / ("exchange/plain/plain_" + std::to_string(n) + ".bin")); }

  TempDir m_dir;
  std::string m_keys;
};

// Every peer file, named by receiver key size, family and plain size, must decrypt with no error
// to exactly the matching plain vector.
TEST_F(ExchangeFiles, PeerFilesOfBothFamiliesDecrypt) {
  for (const char* family : {"default", "base"}) {
    // The sizes cover an empty file, one byte, the neighbours 496 and 497, and a larger 5000.
    for (const int n : {0, 1, 496, 497, 5000}) {
      const std::string dat = read_file(vectors_dir() / (std::string("exchange/dat/k512_") + family + "_" + std::to_string(n) + ".dat"));
      TEnDeCrypt crypt(m_keys);
      EXPECT_EQ(crypt.DecryptBytes(dat, kImportContainer), plain(n)) << family << " " << n;
      EXPECT_EQ(crypt.ErrorText(), "") << family << " " << n;
    }
  }
}

// Checks the byte layout the sender writes, and that each file decrypts back with the matching
// receiver's container.
TEST_F(ExchangeFiles, WrittenLayoutAndRoundTrip) {
  struct Case {
    int receiver_bits;
    int plain_size;
  };
  const Case cases[] = {{512, 0}, {512, 1}, {512, 496}, {512, 497}, {768, 5000}, {768, 0}};
  KeyStore(m_keys).store_key("R768", key(768).get());
  for (const auto& c : cases) {
    const std::string data = plain(c.plain_size);
    TEnDeCrypt crypt(m_keys);
    const std::string dat = crypt.EncryptBytes(data, public_blob(c.receiver_bits), kExportContainer);
    ASSERT_EQ(crypt.ErrorText(), "");
    // The key blob is 12 bytes plus one byte per 8 key bits: 12 + 512/8 = 76 for a 512-bit
    // receiver, 12 + 768/8 = 108 for 768 bits.
    const std::size_t blob = 12 + static_cast<std::size_t>(c.receiver_bits) / 8;
    // Four bytes of blob length, the blob, four bytes of salt length, then as many bytes as the
    // plain: 512 bits and 497 bytes give 8 + 76 + 497 = 581.
    EXPECT_EQ(dat.size(), 8 + blob + data.size());
    // The length is little-endian, so a blob shorter than 256 bytes fits the first byte and the
    // next three are zero.
    EXPECT_EQ(static_cast<unsigned char>(dat[0]), blob);  // 76 for a 512-bit receiver
    EXPECT_EQ(dat.substr(1, 3), std::string(3, '\0'));
    EXPECT_EQ(dat.substr(4 + blob, 4), std::string(4, '\0'));  // no salt
    // Only the 768-bit files go to "R768"; the others use the key the fixture stored.
    const std::string container = c.receiver_bits == 512 ? kImportContainer : "R768";
    EXPECT_EQ(crypt.DecryptBytes(dat, container), data);
    EXPECT_EQ(crypt.ErrorText(), "");
  }
  // Each file gets its own session key.
  TEnDeCrypt crypt(m_keys);
  // Two encryptions of the same data for the same receiver must differ, which a fixed session key
  // could not give.
  EXPECT_NE(crypt.EncryptBytes(plain(497), public_blob(512), kExportContainer),
            crypt.EncryptBytes(plain(497), public_blob(512), kExportContainer));
  // The sender's working container is made when missing, and holds no key.
  EXPECT_TRUE(crypt.ContainerExists(kExportContainer));
  // has_key being false shows the sender's container is only a working context; no key is stored
  // in it.
  EXPECT_FALSE(KeyStore(m_keys).has_key(kExportContainer));
}

TEST_F(ExchangeFiles, EncryptionFailures) {
  struct Case {
    const char* what;
    std::string blob;
    std::string error_prefix;
  };
  const std::string pub = public_blob(512);
  const Case cases[] = {
      {"1024-bit receiver", export_public_key_blob(generate_rsa_key(1024).get()), "Error CryptGenKey: ERROR_MORE_DATA ("},
      {"not a key blob", std::string("\x01\x02\x00\x00", 4) + pub.substr(4), "Error CryptImportKey: NTE_BAD_TYPE"},
      {"cut key blob", pub.substr(0, 50), "Error CryptImportKey: NTE_BAD_DATA"},
      {"empty key", "", "Error CryptImportKey: NTE_BAD_DATA"},
  };
  // Only the prefix is compared, so any detail after it may vary.
  for (const auto& c : cases) {
    TEnDeCrypt crypt(m_keys);
    crypt.EncryptBytes("data", c.blob, kExportContainer);
    EXPECT_EQ(crypt.ErrorText().rfind(c.error_prefix, 0), 0u) << c.what << ": " << crypt.ErrorText();
  }
}

// Bad files are built from one good 581-byte file for the 512-bit receiver: 4 length bytes, a
// 76-byte blob, 4 salt-length bytes, then 497 data bytes.
TEST_F(ExchangeFiles, DecryptionFailures) {
  TEnDeCrypt writer(m_keys);
  const std::string good = writer.EncryptBytes(plain(497), public_blob(512), kExportContainer);
  // Encodes a value as four little-endian bytes, the form of both length fields.
  auto u32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                       static_cast<char>(v >> 24)};
  };
  // The blob follows the 4-byte length; the body starts at 4 + 76 + 4 = 84.
  const std::string blob = good.substr(4, 76);
  const std::string body = good.substr(84);
  struct Case {
    const char* what;
    std::string file;
    std::string container;
    std::string error;  // exact, or a prefix ending in "("
  };
  // The details follow from the good file: a replaced length leaves 581 − 4 = 577 bytes, cutting
  // to 60 leaves 56 after the length, and "abc" leaves 3 bytes for a salt of 11.
  const Case cases[] = {
      {"empty container", good, "EMPTY", "Error CryptGetUserKey: NTE_NO_KEY"},
      {"another receiver's file", writer.EncryptBytes("x", public_blob(768), kExportContainer), kImportContainer,
       "Error CryptImportKey: NTE_BAD_DATA ("},
      {"key blob length past the end", u32(0xFFFFFFFF) + good.substr(4), kImportContainer,
       "Error CryptImportKey: NTE_BAD_DATA (key blob length 4294967295 runs past the end of the file (577 bytes left))"},
      {"key blob cut short", good.substr(0, 60), kImportContainer,
       "Error CryptImportKey: NTE_BAD_DATA (key blob length 76 runs past the end of the file (56 bytes left))"},
      {"no header", good.substr(0, 3), kImportContainer,
       "Error CryptImportKey: NTE_BAD_DATA (the file ends before the key blob length)"},
      {"empty file", "", kImportContainer, "Error CryptImportKey: NTE_BAD_DATA (the file ends before the key blob length)"},
      {"salt over 512", u32(76) + blob + u32(513) + std::string(600, 's'), kImportContainer,
       "Error CryptSetKeyParam: NTE_BAD_DATA (salt length 513 is over 512)"},
      {"salt past the end", u32(76) + blob + u32(11) + "abc", kImportContainer,
       "Error CryptSetKeyParam: NTE_BAD_DATA (salt length 11 runs past the end of the file (3 bytes left))"},
      {"no salt length", u32(76) + blob, kImportContainer,
       "Error CryptSetKeyParam: NTE_BAD_DATA (the file ends before the salt length)"},
      {"bad container name", good, "../escape", "Error CryptAcquireContext: NTE_BAD_KEYSET_PARAM ("},
  };
  // "EMPTY" exists without a key, so its case gets past opening the container and fails at the key
  // lookup.
  KeyStore(m_keys).create("EMPTY");
  for (const auto& c : cases) {
    TEnDeCrypt crypt(m_keys);
    crypt.DecryptBytes(c.file, c.container);
    // An expected text ending in "(" is matched as a prefix, because its detail comes from the
    // platform.
    if (c.error.back() == '(') {
      EXPECT_EQ(crypt.ErrorText().rfind(c.error, 0), 0u) << c.what << ": " << crypt.ErrorText();
    } else {
      EXPECT_EQ(crypt.ErrorText(), c.error) << c.what;
    }
  }
  // "../escape" would resolve from the key folder into m_dir, so no escape.key there shows the
  // name was refused before any file was made.
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "escape.key"));
  // A changed salt gives other bytes and no error: the files carry no integrity check.
  TEnDeCrypt crypt(m_keys);
  // A one-byte salt on a file written without salt changes the derived key; decryption still
  // succeeds with the same length but other bytes.
  const std::string salted = u32(76) + blob + u32(1) + "s" + body;
  const std::string wrong = crypt.DecryptBytes(salted, kImportContainer);
  EXPECT_EQ(crypt.ErrorText(), "");
  EXPECT_EQ(wrong.size(), 497u);
  EXPECT_NE(wrong, plain(497));
  // The longest salt a receiver reads still gives a usable key.
  const std::string long_salt = u32(76) + blob + u32(512) + std::string(512, 's') + body;
  // 512 is kMaxSaltLength itself and is accepted; only 513 is refused.
  EXPECT_EQ(crypt.DecryptBytes(long_salt, kImportContainer).size(), 497u);
  EXPECT_EQ(crypt.ErrorText(), "");
}

TEST_F(ExchangeFiles, AMissingReceiverContainerIsCreatedEmpty) {
  // The key folder does not exist yet; decryption creates it and the container, then fails for
  // want of a key.
  TEnDeCrypt crypt(m_dir / "fresh-keys");
  crypt.DecryptBytes(read_file(vectors_dir() / "exchange/dat/k512_default_1.dat"), kImportContainer);
  EXPECT_EQ(crypt.ErrorText(), "Error CryptGetUserKey: NTE_NO_KEY");
  EXPECT_TRUE(crypt.ContainerExists(kImportContainer));
  struct stat st {};
  ASSERT_EQ(::stat((m_dir / "fresh-keys").c_str(), &st), 0);
  // The new key folder is open to its owner only, mode 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ExchangeFiles, FileOperationsWriteWholeTargetsOnly) {
  const std::string zip = m_dir / "pkg.zip";
  const std::string dat = m_dir / "pkg.dat";
  const std::string back = m_dir / "back.zip";
  write_file(zip, plain(5000));
  std::string error;
  // An odd number of hex digits: the last one is ignored.
  const std::string key_hex = BytesToHex(public_blob(512)) + "F";
  // The extra "F" makes an odd digit count; it is dropped, so the blob stays the same.
  ASSERT_TRUE(EncryptExchangeFile(zip, dat, key_hex, kExportContainer, error, m_keys)) << error;
  EXPECT_EQ(error, "");
  // A 512-bit receiver gives the 84-byte header, so 5000 plain bytes make a 5084-byte file.
  EXPECT_EQ(read_file(dat).size(), 84u + 5000u);
  ASSERT_TRUE(DecryptExchangeFile(dat, back, kImportContainer, error, m_keys)) << error;
  EXPECT_EQ(read_file(back), plain(5000));

  // Failures leave no target and no temporary file behind.
  const std::string none = m_dir / "none.zip";
  // "EMPTY_ONE" is missing, so decryption creates it without a key and fails at the key lookup,
  // writing no target.
  EXPECT_FALSE(DecryptExchangeFile(dat, none, "EMPTY_ONE", error, m_keys));
  EXPECT_EQ(error, "Error CryptGetUserKey: NTE_NO_KEY");
  // An unreadable source gives false with its path in the message instead of throwing.
  EXPECT_FALSE(DecryptExchangeFile(m_dir / "missing.dat", none, kImportContainer, error, m_keys));
  EXPECT_NE(error.find("missing.dat"), std::string::npos) << error;
  // A key the sender refuses gives false, while a missing source or non-hex key text throw, as the
  // next two checks show.
  EXPECT_FALSE(EncryptExchangeFile(zip, m_dir / "big.dat", BytesToHex(export_public_key_blob(generate_rsa_key(1024).get())),
                                   kExportContainer, error, m_keys));
  EXPECT_EQ(error.rfind("Error CryptGenKey: ERROR_MORE_DATA", 0), 0u);
  EXPECT_THROW(EncryptExchangeFile(m_dir / "missing.zip", m_dir / "x.dat", key_hex, kExportContainer, error, m_keys),
               zun::Error);
  EXPECT_THROW(EncryptExchangeFile(zip, m_dir / "x.dat", "zz", kExportContainer, error, m_keys), ConversionError);
  // Listing the folder afterwards shows that no failed call left a target or a temporary file
  // beside the others.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"back.zip", "keys", "pkg.dat", "pkg.zip"}));
}

TEST_F(ExchangeFiles, ContainerNamesStayInTheKeyDirectory) {
  TEnDeCrypt crypt(m_keys);
  // Rejected names cover empty and dot names, path separators, a leading dot, 201 characters and a
  // line break; each fails both the existence check and creation.
  const std::string names[] = {"", ".", "..", "../x", "a/b", ".hidden", std::string(201, 'n'), "a\nb"};
  for (const auto& name : names) {
    EXPECT_FALSE(crypt.ContainerExists(name)) << name;
    EXPECT_FALSE(crypt.CreateContainer(name)) << name;
    EXPECT_EQ(crypt.ErrorText().rfind("Error CryptAcquireContext: NTE_BAD_KEYSET_PARAM", 0), 0u) << crypt.ErrorText();
  }
  // Spaces and hyphens are accepted in a container name.
  EXPECT_TRUE(crypt.CreateContainer("ZUN OC test-1"));
  // Creating an existing container fails with NTE_EXISTS instead of succeeding again.
  EXPECT_FALSE(crypt.CreateContainer("ZUN OC test-1"));
  EXPECT_EQ(crypt.ErrorText(), "Error CryptAcquireContext: NTE_EXISTS");
  struct stat st {};
  // A container holding a key is stored as its name plus ".key", readable and writable by its
  // owner only.
  ASSERT_EQ(::stat((std::filesystem::path(m_keys) / "ZUN_OC_IMPORT.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary folder holds only "keys", so no container file landed outside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(MD5HexOperation, ReportsTextsWithoutAWindows1251Form) {
  TEnDeCrypt crypt;
  // The hash is of "ab" and "c" joined, in lower-case hex.
  EXPECT_EQ(crypt.MD5Hex("ab", "c"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(crypt.ErrorText(), "");
  EXPECT_EQ(crypt.MD5Hex("ø", "c"), "");
  // "ø" fails in the hash step with a detail, so only the prefix is checked.
  EXPECT_EQ(crypt.ErrorText().rfind("Error CryptHashData: NTE_BAD_DATA (", 0), 0u);
}

}  // namespace
}  // namespace zun::crypto
