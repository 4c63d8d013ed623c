// TEnDeCrypt: the peers' cryptographic operations, byte-compatible with what their Windows
// API writes and reads. Credentials of the settings file (RC2 under the SHA-1 of a pass
// phrase), exchange files (RC4 session key wrapped with the receiver's RSA key) and the MD5
// subject signature. One object per operation sequence, used by one thread.
//
// Failures are reported in ErrorText, never by exceptions of this class: "Error " + the
// name of the peers' API call that fails there + ": " + the error name, and, where our
// platform knows more than that name says (a path, a length), the detail in parentheses.
// An operation succeeded if and only if ErrorText is empty afterwards; each operation
// starts by clearing it. Exceptions of helpers (a hex pair that is not hex) propagate.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "crypto/crypt_error.hpp"
#include "crypto/key_store.hpp"
#include "crypto/secrets.hpp"

namespace zun::crypto {

// The two containers of the services.
constexpr const char* kExportContainer = "ZUN_OC_EXPORT";
constexpr const char* kImportContainer = "ZUN_OC_IMPORT";

// Longest salt a receiver reads (the peers' receive buffer).
constexpr std::uint32_t kMaxSaltLength = 512;

class TEnDeCrypt {
 public:
  explicit TEnDeCrypt(std::string key_dir = kDefaultKeyDir);

  const std::string& ErrorText() const { return m_error_text; }
  static std::string ErrorName(std::uint32_t code) { return zun::crypto::ErrorName(code); }

  // --- credentials -----------------------------------------------------------------------
  void SetPassword(std::string_view pass_phrase) { m_pass_phrase = pass_phrase; }

  // Decrypts a credential: hex text (hex = true) or raw cipher bytes. Tries the key forms
  // the peers have written in turn (128-bit RC2; 40-bit base form with its zero-padded key;
  // 128-bit key with 40 effective bits); the first whose padding checks out wins. Returns
  // UTF-8 text, empty on failure ("Error CryptDecrypt: NTE_BAD_DATA" for a wrong pass
  // phrase, bad padding or a length that is not whole blocks). Throws ConversionError for a
  // hex pair that is not hex.
  std::string DecryptString(std::string_view text, bool hex);

  // Encrypts UTF-8 text with the 128-bit form; gives upper-case hex (hex = true) or raw
  // bytes. Empty with ErrorText set when the text or pass phrase has no Windows-1251 form.
  std::string EncryptString(std::string_view text, bool hex);

  // --- subject signature -----------------------------------------------------------------
  // MD5Hex (hashing.hpp) of text + key; empty with ErrorText set when either has no
  // Windows-1251 form.
  std::string MD5Hex(std::string_view text, std::string_view key);

  // --- key containers --------------------------------------------------------------------
  // True when the container exists; false for a missing one or an invalid name, without
  // touching ErrorText.
  bool ContainerExists(std::string_view container);
  // Creates an empty container; false with "Error CryptAcquireContext: ..." otherwise.
  bool CreateContainer(std::string_view container);

  // --- exchange files --------------------------------------------------------------------
  // Writes the exchange file of `plain` for the receiver whose PUBLICKEYBLOB is
  // `public_key_blob` to `out`: a fresh 128-bit RC4 key, no salt, the data in chunks. The
  // container (created when missing) is the sender's working context. On failure `out` may
  // hold a partial file, which callers must discard.
  void EncryptStream(std::istream& plain, std::string_view public_key_blob, std::string_view container, std::ostream& out);

  // Reads an exchange file written by any peer (128-bit key without salt, 40-bit key with
  // salt) with the container's private key and writes the plain bytes to `out`. Lengths
  // that run past the end of the input, or a salt over 512 bytes, are refused before any
  // allocation of their size. On failure `out` may hold partial data.
  void DecryptStream(std::istream& in, std::string_view container, std::ostream& out);

  // In-memory forms for small data.
  std::string EncryptBytes(std::string_view plain, std::string_view public_key_blob, std::string_view container);
  std::string DecryptBytes(std::string_view file_bytes, std::string_view container);

 private:
  bool ensure_container(std::string_view container);
  void set_error(std::string_view call, std::uint32_t code, std::string_view detail = {});
  void set_error(std::string_view call, const CryptError& e) { set_error(call, e.code(), e.detail()); }

  KeyStore m_keys;
  std::string m_pass_phrase;
  std::string m_error_text;
};

// Decrypts a hex credential with `pass_phrase`: the plain text, or an empty text and the
// error text. Throws ConversionError for a hex pair that is not hex.
struct DecryptTextResult {
  std::string plain;
  std::string error_text;
};
DecryptTextResult DecryptText(std::string_view cipher_hex, std::string_view pass_phrase);

// Encrypts `source` into `target` for the receiver whose PUBLICKEYBLOB is `public_key_hex`.
// The target appears complete or not at all (written beside it and renamed). Returns true
// when the target was written; otherwise false with `error_text`. Throws zun::Error when the
// source cannot be read or the target folder written, ConversionError for non-hex key text.
bool EncryptExchangeFile(const std::string& source, const std::string& target, std::string_view public_key_hex,
                         std::string_view container, std::string& error_text,
                         const std::string& key_dir = kDefaultKeyDir);

// Decrypts `source` into `target` with the container's key; the target appears complete or
// not at all. Never throws: any failure gives false and its message in `error_text`.
bool DecryptExchangeFile(const std::string& source, const std::string& target, std::string_view container,
                         std::string& error_text, const std::string& key_dir = kDefaultKeyDir) noexcept;

// DecryptExchangeFile that also tells a failure of the local files (the source could not be
// read, the target not written: a full disk, an I/O error, no permission) from one of the
// file's content or the key: `system_error` is then the errno, 0 for the others.
struct DecryptFileResult {
  bool ok = false;
  std::string error_text;
  int system_error = 0;
};
DecryptFileResult decrypt_exchange_file(const std::string& source, const std::string& target,
                                        std::string_view container, const std::string& key_dir = kDefaultKeyDir) noexcept;

}  // namespace zun::crypto
