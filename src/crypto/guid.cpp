/*
 * Makes random version-4 GUIDs from OpenSSL's random bytes and checks text for the 38-character
 * braced form they are written in. The check looks only at length, braces, dash positions and hex
 * digits, never at the version or variant digits.
 */
#include "crypto/guid.hpp"

#include <openssl/rand.h>

#include <cctype>

#include <fmt/format.h>

#include "base/error.hpp"

namespace zun::crypto {

std::string NewGuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw zun::Error("The system random source failed");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the standard variant
  // The doubled braces are fmt's escapes for a literal '{' and '}'. Bytes print in order, so the
  // version nibble of b[6] lands at string index 15 and the variant nibble of b[8] at index 20.
  return fmt::format("{{{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
                     "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                     b[14], b[15]);
}

bool IsRegistryGuid(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    // Indexes 9, 14, 19 and 24 are where the 8-4-4-4-12 groups end, counting the opening brace as
    // index 0.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace zun::crypto
