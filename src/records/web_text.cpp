#include "records/web_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zun::records {
namespace {

// Latin-1 letters that the web side stores escaped although they fit the 8-bit range.
constexpr std::array<char32_t, 26> kEscapedLatin1 = {
    0xC1, 0xC7, 0xC9, 0xCD, 0xD1, 0xD3, 0xD6, 0xDA, 0xDC, 0xE0, 0xE1, 0xE2, 0xE7,
    0xE8, 0xE9, 0xEA, 0xEB, 0xED, 0xEF, 0xF1, 0xF3, 0xF6, 0xF9, 0xFA, 0xFB, 0xFC};

// Keeps all of U+0000 to U+00BF and the Cyrillic block; in U+00C0 to U+00FF it keeps everything
// except the listed letters. Any other code point is escaped.
bool kept(char32_t c) {
  if (c <= 0xBF) return true;
  if (c >= 0x400 && c <= 0x4FF) return true;
  if (c >= 0xC0 && c <= 0xFF) {
    // binary_search needs kEscapedLatin1 in ascending order, which it is.
    return !std::binary_search(kEscapedLatin1.begin(), kEscapedLatin1.end(), c);
  }
  return false;
}

// Writes the low 16 bits as four hex digits, highest nibble first: 0x20AC gives 2, 0, A, C.
void append_escape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 for an invalid one.
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (below the minimum for the length), values past U+10FFFF and UTF-16
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string UnicodeToWebText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t len = decode(text, i, cp);
    // Only the lead byte is consumed, so decoding resumes at the next byte.
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    if (kept(cp)) {
      // Copies the original bytes of the sequence rather than re-encoding the code point.
      out.append(text, i, len);
    } else if (cp > 0xFFFF) {
      // Escaped as the web side sees it: a UTF-16 surrogate pair.
      const char32_t v = cp - 0x10000;
      append_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
      append_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
    } else {
      append_escape(out, static_cast<unsigned>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace zun::records
