// Fuzz target: the signature check of a received letter's subject, and signing for both
// markers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/error.hpp"
#include "crypto/mail_subject.hpp"
#include "crypto/secrets.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = zun::fuzzing::as_text(data, size);
  const std::string key = zun::crypto::Secrets{}.subject_key;
  for (const char* marker : {"WebExport", "OCExport", ""}) (void)zun::crypto::subject_signature_valid(text, marker, key);
  // The input as the key, too: a site may set any subject key.
  (void)zun::crypto::subject_signature_valid("WebExport", "WebExport", text);
  try {
    const std::string signed_subject =
        zun::crypto::make_signed_subject("WebExport", 1203, 1, zun::DateTime::from_parts(2026, 12, 10, 22, 31, 15, 0), text);
    if (!zun::crypto::subject_signature_valid(signed_subject, "WebExport", text)) std::abort();
  } catch (const zun::Error&) {
  }
  return 0;
}
