// Hex text and byte-scrambling helpers shared by the settings, the credentials, the exchange
// files and the mail subjects. Byte strings are std::string holding any byte values.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zun {

// A hex pair that is not a number. Callers report it like any other conversion failure.
class ConversionError : public zun::Error {
 public:
  using zun::Error::Error;
};

// Two hex digits (either case) per byte, read from the first character on; an odd last
// character is ignored, as the peers' settings tools do. Throws ConversionError naming the
// first pair that is not hexadecimal.
std::string HexToBytes(std::string_view hex);

// Two upper-case hex digits per byte ("0AFF").
std::string BytesToHex(std::string_view bytes);

// Byte i of `bytes` XOR byte i of `key` repeated; its own inverse. An empty key leaves the
// bytes as they are. A result byte may be 0.
std::string XorScramble(std::string_view bytes, std::string_view key);

}  // namespace zun
