/*
 * Computes MD5 through OpenSSL's EVP interface, writes digests as lower-case hex, and builds
 * random text from four character sets with an unbiased draw over OpenSSL's random bytes. MD5Hex
 * chains these steps: it converts both strings to Windows-1251, puts the text before the key,
 * hashes them and hex-encodes the result.
 */
#include "crypto/hashing.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "base/error.hpp"
#include "base/text_codec.hpp"

namespace zun::crypto {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A uniform value below `bound` from the cryptographic random source (rejection sampling
// keeps the draw unbiased).
unsigned random_below(unsigned bound) {
  // bound must be 1 to 256. For bound 26, 256 % 26 is 22, so limit is 234: bytes 234 to 255 are
  // drawn again and each value keeps nine bytes. For bound 4, no byte is drawn again.
  const unsigned limit = 256 - 256 % bound;
  for (;;) {
    unsigned char b = 0;
    if (RAND_bytes(&b, 1) != 1) throw zun::Error("The system random source failed");
    if (b < limit) return b % bound;
  }
}

}  // namespace

MD5DigestBytes MD5Digest(std::string_view bytes) {
  MD5DigestBytes digest{};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned int len = 0;
  // A digest length other than 16 also counts as failure, so a partly filled array is never
  // returned.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size()) {
    throw zun::Error("MD5 digest failed");
  }
  return digest;
}

std::string DigestToHex(const MD5DigestBytes& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const auto b : digest) {
    // The high nibble comes first: byte 0x9a gives "9a".
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0F]);
  }
  return hex;
}

std::string MD5Hex(std::string_view text, std::string_view key) {
  return DigestToHex(MD5Digest(to_cp1251(text) + to_cp1251(key)));
}

std::string RandomText(std::size_t length, bool with_upper, bool with_digits, bool with_special) {
  static constexpr std::string_view kSets[4] = {
      "abcdefghijklmnopqrstuvwxyz",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
      "1234567890",
      "!@#$%^&*()_+=-|\\/?.,<>{}[]:;",
  };
  const bool enabled[4] = {true, with_upper, with_digits, with_special};
  std::string text;
  text.reserve(length);
  while (text.size() < length) {
    const unsigned kind = random_below(4);
    // A switched-off set costs a new draw, not a character, so the switched-on sets share the odds
    // evenly. With only special characters switched on, each character is a lower-case letter or a
    // special character with chance one half.
    if (!enabled[kind]) continue;
    const auto set = kSets[kind];
    text.push_back(set[random_below(static_cast<unsigned>(set.size()))]);
  }
  return text;
}

}  // namespace zun::crypto
