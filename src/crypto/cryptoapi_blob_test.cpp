/*
 * Tests the blob helpers against peer vectors read as hex. It covers byte-for-byte round trips of
 * 512- and 768-bit key pairs, generated keys going through blob and PEM, damaged blobs with the
 * code each must give, and session key wrapping up to the 928-bit buffer limit. Codes are compared
 * through ErrorName, so a failure prints symbolic names.
 */
#include "crypto/cryptoapi_blob.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "crypto_test_util.hpp"

namespace zun::crypto {
namespace {

using crypto_testing::vector_hex;

// Exporting what was imported must reproduce the peers' bytes exactly, which checks both the field
// order and the padding widths.
TEST(KeyBlobs, PeerBlobsRoundTripByteForByte) {
  for (const char* bits_text : {"512", "768"}) {
    const std::string bits = bits_text;
    const std::string priv = HexToBytes(vector_hex("exchange/keys/receiver_" + bits + "_priv.hex"));
    const std::string pub = HexToBytes(vector_hex("exchange/keys/receiver_" + bits + "_pub.hex"));
    const auto pair = import_private_key_blob(priv);
    EXPECT_EQ(key_bits(pair.get()), std::stoi(bits));
    EXPECT_EQ(export_private_key_blob(pair.get()), priv) << bits;
    EXPECT_EQ(export_public_key_blob(pair.get()), pub) << bits;
    const auto pub_key = import_public_key_blob(pub);
    EXPECT_EQ(export_public_key_blob(pub_key.get()), pub) << bits;
  }
}

TEST(KeyBlobs, GeneratedKeysSurviveBlobAndPem) {
  const auto key = generate_rsa_key(928);
  EXPECT_EQ(key_bits(key.get()), 928);
  const std::string blob = export_public_key_blob(key.get());
  // 20 header bytes plus a 116-byte modulus for 928 bits.
  EXPECT_EQ(blob.size(), 20u + 116u);
  // Type 06, version 02, two reserved zeros, algorithm 0xA400 little-endian, the RSA1 magic, then
  // 928 written as A0 03 00 00.
  EXPECT_EQ(BytesToHex(blob.substr(0, 16)), "0602000000A4000052534131A0030000");
  const auto back = private_key_from_pem(private_key_to_pem(key.get()));
  EXPECT_EQ(export_private_key_blob(back.get()), export_private_key_blob(key.get()));
  EXPECT_TRUE(is_valid_private_key(back.get()));
  // A key imported from a public blob has no private half, so the check must fail.
  EXPECT_FALSE(is_valid_private_key(import_public_key_blob(blob).get()));
}

TEST(KeyBlobs, DamagedBlobsAreRefusedWithThePeersCodes) {
  const std::string pub = HexToBytes(vector_hex("exchange/keys/receiver_512_pub.hex"));
  const std::string priv = HexToBytes(vector_hex("exchange/keys/receiver_512_priv.hex"));
  // Returns a copy of blob with the byte at `at` replaced.
  auto with = [](std::string blob, std::size_t at, char byte) {
    blob[at] = byte;
    return blob;
  };
  struct Case {
    const char* what;
    std::string blob;
    bool private_blob;
    std::uint32_t code;
  };
  // Byte 5 is the second byte of the algorithm id: 0x24 turns it into 0x2400, still RSA, and 0x22
  // into 0x2200, which is refused. Byte 11 is the last magic byte. Byte 90 of a 512-bit private
  // blob lies in p, which starts at 20 + 64 = 84.
  const Case cases[] = {
      {"public: private type byte", with(pub, 0, 0x07), false, win::NTE_BAD_TYPE},
      {"public: signature-only algorithm is still RSA", with(pub, 5, 0x24), false, 0},
      {"public: DSA algorithm", with(pub, 5, 0x22), false, win::NTE_BAD_ALGID},
      {"public: magic", with(pub, 11, '2'), false, win::NTE_BAD_PUBLIC_KEY},
      {"public: cut modulus", pub.substr(0, pub.size() - 1), false, win::NTE_BAD_DATA},
      {"public: header only", pub.substr(0, 10), false, win::NTE_BAD_DATA},
      {"private: public type byte", with(priv, 0, 0x06), true, win::NTE_BAD_TYPE},
      {"private: magic", with(priv, 11, '1'), true, win::NTE_BAD_KEY},
      {"private: cut", priv.substr(0, priv.size() - 1), true, win::NTE_BAD_DATA},
      {"private: prime changed", with(priv, 90, static_cast<char>(priv[90] ^ 0x01)), true, win::NTE_BAD_DATA},
  };
  for (const auto& c : cases) {
    try {
      if (c.private_blob) import_private_key_blob(c.blob);
      else import_public_key_blob(c.blob);
      // Code 0 marks a case that must import. For any other case, reaching this line means no
      // exception came, and the check fails.
      EXPECT_EQ(c.code, 0u) << c.what;
    } catch (const CryptError& e) {
      EXPECT_EQ(ErrorName(e.code()), ErrorName(c.code)) << c.what << ": " << e.what();
    }
  }
}

TEST(SessionKeyBlob, WrapsForTheReceiverAndUnwrapsWithItsPrivateKey) {
  const auto pair = import_private_key_blob(HexToBytes(vector_hex("exchange/keys/receiver_768_priv.hex")));
  const std::string session_key = "0123456789abcdef";
  const std::string blob = wrap_session_key(pair.get(), session_key);
  // 12 header bytes plus 96 for a 768-bit modulus.
  EXPECT_EQ(blob.size(), 108u);
  // SIMPLEBLOB type and version, the RC4 id 0x6801, then the RSA key-exchange id 0xA400, both ids
  // little-endian.
  EXPECT_EQ(BytesToHex(blob.substr(0, 12)), "010200000168000000A40000");
  EXPECT_EQ(unwrap_session_key(pair.get(), blob), session_key);
  // A 40-bit key, as the base provider sends it.
  EXPECT_EQ(unwrap_session_key(pair.get(), wrap_session_key(pair.get(), "12345")), "12345");
}

TEST(SessionKeyBlob, RefusesWhatItCannotUnwrap) {
  const auto k512 = import_private_key_blob(HexToBytes(vector_hex("exchange/keys/receiver_512_priv.hex")));
  const auto k768 = import_private_key_blob(HexToBytes(vector_hex("exchange/keys/receiver_768_priv.hex")));
  const std::string good = wrap_session_key(k512.get(), "0123456789abcdef");
  auto code_of = [&](const std::string& blob) {
    try {
      unwrap_session_key(k512.get(), blob);
      return std::string("ok");
    } catch (const CryptError& e) {
      return ErrorName(e.code());
    }
  };
  std::string other = wrap_session_key(k512.get(), "0123456789abcdef");
  // Offset 40 lies inside the reversed ciphertext, and the damaged blob must be refused with
  // NTE_BAD_DATA.
  other[40] = static_cast<char>(other[40] ^ 0x55);
  EXPECT_EQ(code_of(good), "ok");
  EXPECT_EQ(code_of(other), "NTE_BAD_DATA");
  // A 768-bit ciphertext is 96 bytes, over the 64 bytes a 512-bit receiver allows.
  EXPECT_EQ(code_of(wrap_session_key(k768.get(), "0123456789abcdef")), "NTE_BAD_DATA");  // for another key
  // Ten bytes are shorter than the 12-byte header.
  EXPECT_EQ(code_of(good.substr(0, 10)), "NTE_BAD_DATA");
  EXPECT_EQ(code_of(std::string("\x02") + good.substr(1)), "NTE_BAD_TYPE");
  // Replaces the low two bytes of the session key's algorithm id at offset 4.
  EXPECT_EQ(code_of(good.substr(0, 4) + "\x02\x66" + good.substr(6)), "NTE_BAD_ALGID");  // RC2 session key
  EXPECT_EQ(code_of(wrap_session_key(k512.get(), "1234")), "NTE_BAD_DATA");               // 32 bits
  EXPECT_EQ(code_of(wrap_session_key(k512.get(), std::string(17, 'k'))), "NTE_BAD_DATA");  // 136 bits
}

TEST(SessionKeyBlob, AReceiverOver928BitsDoesNotFitThePeersBuffer) {
  const auto key = generate_rsa_key(1024);
  try {
    wrap_session_key(key.get(), "0123456789abcdef");
    FAIL();
  } catch (const CryptError& e) {
    EXPECT_EQ(e.code(), win::ERROR_MORE_DATA);
  }
  // 928 bits is the largest receiver that fits: 12 + 116 = 128 bytes.
  EXPECT_EQ(wrap_session_key(generate_rsa_key(928).get(), "0123456789abcdef").size(), 128u);
}

}  // namespace
}  // namespace zun::crypto
