// MD5 and random-text helpers of the mail letters. Text arguments are UTF-8 and hashed as
// their Windows-1251 bytes, as the peers hash them. Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zun::crypto {

using MD5DigestBytes = std::array<std::uint8_t, 16>;

// MD5 (RFC 1321) of all bytes; empty input allowed.
MD5DigestBytes MD5Digest(std::string_view bytes);

// 32 lower-case hex digits, first byte first.
std::string DigestToHex(const MD5DigestBytes& digest);

// DigestToHex(MD5Digest(text + key)) over the Windows-1251 bytes of both; throws
// TextCodecError when either has a character outside that code page.
std::string MD5Hex(std::string_view text, std::string_view key);

// `length` characters; each drawn by first picking one of four sets with equal chance
// (lower-case letters, upper-case letters, digits, special characters) and drawing again
// when that set is switched off; lower-case letters are always on. Uses the system's
// cryptographic random source, so two calls in the same second differ.
std::string RandomText(std::size_t length, bool with_upper, bool with_digits, bool with_special);

}  // namespace zun::crypto
