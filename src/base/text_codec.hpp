// Conversion between the program's UTF-8 text and the single-byte Windows-1251 form that the
// peers hash and encrypt (pass phrase, credentials, signed mail subjects). Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zun {

// Text that has no Windows-1251 form, or bytes that are not UTF-8.
class TextCodecError : public zun::Error {
 public:
  using zun::Error::Error;
};

// UTF-8 → Windows-1251. Throws TextCodecError naming the first character that the code page
// lacks (a peer would hash or decrypt different bytes, so a lossy substitute is no use).
std::string to_cp1251(std::string_view utf8);

// Windows-1251 → UTF-8. Every byte has a character; 0x98, unassigned in the code page, maps
// to U+0098 as the peers' own conversion does.
std::string from_cp1251(std::string_view cp1251);

// True when every character of `utf8` has a Windows-1251 form.
bool fits_cp1251(std::string_view utf8) noexcept;

}  // namespace zun
