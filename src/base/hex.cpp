/*
 * Hex encoding and decoding of byte strings, plus a repeating-key XOR; each function reads its
 * input once and builds a new string.
 */
#include "base/hex.hpp"

namespace zun {

namespace {

// Gives the value of one hex digit in either case, or -1 so the caller can reject the whole pair.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexToBytes(std::string_view hex) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // The test i + 1 < size stops before a lone last character: for "0AF" only "0A" is read.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) {
      throw ConversionError("'" + std::string(hex.substr(i, 2)) + "' is not a valid hexadecimal number");
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

std::string BytesToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // The high nibble comes first: byte 0xA5 gives 'A' then '5'.
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0F]);
  }
  return hex;
}

std::string XorScramble(std::string_view bytes, std::string_view key) {
  std::string out(bytes);
  // This also keeps i % key.size() below from dividing by zero.
  if (key.empty()) return out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ static_cast<unsigned char>(key[i % key.size()]));
  }
  return out;
}

}  // namespace zun
