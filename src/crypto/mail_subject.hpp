// Signed subjects of package letters: the sender writes marker, emitent, filial and a nonce,
// then the MD5 of that text and the shared subject key; the receiver recomputes the digest.
// Used by the SMTP sender and the POP3 gateway. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/date_time.hpp"

namespace zun::crypto {

// marker + emitent ("%.4d") + filial ("%.2d") + nonce + signature, where the nonce is the
// 19 characters `now` as "YYYYMMDDHHMMSS" + RandomText(5, special characters only) in
// lower-case hex (38 digits), and the signature is MD5Hex of everything before it with
// `subject_key` (32 lower-case digits). 84 characters for "OCExport", an emitent below
// 10000 and a filial below 100. Throws TextCodecError when the marker or key has no
// Windows-1251 form.
std::string make_signed_subject(std::string_view marker, int emitent, int filial, const DateTime& now,
                              std::string_view subject_key);

// True when the 32 characters after the first length(marker) + 44 characters of `subject`
// are, ignoring case, the MD5Hex of those first characters with `subject_key`. Lengths count
// Windows-1251 characters; the marker's own characters are not compared; a shorter subject,
// or one with characters outside Windows-1251, is not signed.
bool subject_signature_valid(std::string_view subject, std::string_view marker, std::string_view subject_key);

}  // namespace zun::crypto
