/*
 * Builds and verifies signed mail subjects. The signed text is the marker, the padded ids and a
 * hex nonce; the signature is the MD5 hex of that text with the key. Verification works on
 * Windows-1251 bytes and finds the digest at a fixed offset after the marker's length.
 */
#include "crypto/mail_subject.hpp"

#include <cstdio>

#include "crypto/hashing.hpp"
#include "base/hex.hpp"
#include "base/text_codec.hpp"

namespace zun::crypto {

namespace {

constexpr std::size_t kSignedTail = 44;  // emitent (4) + filial (2) + nonce (38)
constexpr std::size_t kDigestLength = 32;

std::string format_padded(int value, int digits) {
  char buffer[32];
  // The precision pads with leading zeros and never cuts: 12 at 4 digits gives "0012", while 12345
  // stays "12345".
  std::snprintf(buffer, sizeof buffer, "%.*d", digits, value);
  return buffer;
}

// ASCII only, whatever the process locale: the digits compared are ASCII.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string make_signed_subject(std::string_view marker, int emitent, int filial, const DateTime& now,
                              std::string_view subject_key) {
  const auto p = now.parts();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  // 14 stamp characters plus 5 random ones (lower-case letters or special characters, as
  // RandomText draws them) make 19 bytes. Hex-encoded, they give 38 digits.
  const std::string nonce = lower(BytesToHex(std::string(stamp) + RandomText(5, false, false, true)));
  std::string text = std::string(marker) + format_padded(emitent, 4) + format_padded(filial, 2) + nonce;
  return text + MD5Hex(text, subject_key);
}

bool subject_signature_valid(std::string_view subject, std::string_view marker, std::string_view subject_key) {
  try {
    // Positions count single-byte characters, as the peers count them.
    const std::string bytes = to_cp1251(subject);
    // For "OCExport" this is 8 + 44 = 52, so the digest is read from bytes 52 to 83. The offset
    // holds only for a 4-digit emitent and a 2-digit filial; wider ids move the digest.
    const std::size_t signed_length = to_cp1251(marker).size() + kSignedTail;
    if (bytes.size() < signed_length + kDigestLength) return false;
    const std::string digest = DigestToHex(MD5Digest(bytes.substr(0, signed_length) + to_cp1251(subject_key)));
    return lower(bytes.substr(signed_length, kDigestLength)) == digest;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zun::crypto
