/*
 * Implements TEnDeCrypt, which reports failures through ErrorText instead of throwing. Each public
 * method first clears m_error_text, and set_error fills it with the name of the peers' API call
 * that failed. Strings are encrypted with RC2-CBC under a key taken from the SHA-1 of the pass
 * phrase in code page 1251. An exchange file is a length-prefixed SIMPLEBLOB holding a random RC4
 * session key wrapped for the receiver, then a length-prefixed salt, then the RC4 stream of the
 * data. EncryptStream writes it, DecryptStream reads it back with the container's private key, and
 * the file functions commit their AtomicFile only when ErrorText is empty.
 */
#include "crypto/endecrypt.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/hex.hpp"
#include "crypto/cryptoapi_blob.hpp"
#include "crypto/hashing.hpp"
#include "base/text_codec.hpp"

namespace zun::crypto {

namespace {

constexpr std::size_t kRc2BlockBytes = 8;
constexpr std::size_t kSessionKeyBytes = 16;
constexpr std::size_t kMaxRc4KeyBytes = 256;  // RC4's key schedule reads no further
// A SIMPLEBLOB for the largest RSA key we handle (16384 bits) plus its header.
constexpr std::uint32_t kMaxKeyBlobLength = 12 + 16384 / 8;
constexpr std::size_t kChunkBytes = 64 * 1024;

// One way the peers derived the credential key from the pass phrase's SHA-1.
struct Rc2Form {
  std::size_t digest_bytes;  // leading digest bytes used; the rest of the 16-byte key is zero
  int effective_bits;
};
// In the order tried: what the peers write today first, the older forms after.
constexpr Rc2Form kRc2Forms[] = {{16, 128}, {5, 40}, {16, 40}};

// The 20-byte SHA-1 digest supplies 16 or 5 key bytes. With {5, 40} the key is the digest's first
// 5 bytes followed by 11 zero bytes, and rc2_cbc sets the effective bits separately.
std::array<unsigned char, 16> rc2_key(std::string_view digest, const Rc2Form& form) {
  std::array<unsigned char, 16> key{};
  std::memcpy(key.data(), digest.data(), form.digest_bytes);
  return key;
}

// RC2-CBC, zero IV, PKCS#5 padding. Returns nothing when the padding does not check out.
std::optional<std::string> rc2_cbc(bool encrypt, const std::array<unsigned char, 16>& key, int effective_bits,
                                   std::string_view input) {
  const auto cipher = ossl::fetch_cipher("RC2-CBC");
  ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw CryptError(win::NTE_NO_MEMORY);
  const unsigned char iv[kRc2BlockBytes] = {};
  unsigned int bits = static_cast<unsigned int>(effective_bits);
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits), OSSL_PARAM_construct_end()};
  // The effective key bits must be set after choosing the cipher and before the key.
  if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1 ||
      EVP_CIPHER_CTX_set_params(ctx.get(), params) != 1 ||
      EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), iv, encrypt ? 1 : 0, nullptr) != 1) {
    throw CryptError(win::NTE_BAD_ALGID, "RC2 is not available: " + ossl::last_error_text());
  }
  // Leaves room for one extra block, the most that PKCS#5 padding adds on encryption.
  std::string out(input.size() + kRc2BlockBytes, '\0');
  int len = 0;
  int final_len = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  // On decryption a wrong key normally fails the padding check in EVP_CipherFinal_ex, which
  // returns nothing here and lets DecryptString try the next form.
  if (EVP_CipherUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dst + len, &final_len) != 1) {
    // Drops the OpenSSL error queue, since a padding failure is an expected outcome rather than an
    // error to report.
    ossl::last_error_text();
    return std::nullopt;
  }
  // On decryption the padding has been removed, so the result is shorter than the input.
  out.resize(static_cast<std::size_t>(len + final_len));
  return out;
}

std::string sha1(std::string_view bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha1(), nullptr) != 1) {
    throw CryptError(win::NTE_BAD_HASH, "SHA-1 failed: " + ossl::last_error_text());
  }
  return std::string(reinterpret_cast<const char*>(digest), len);
}

// Writes little-endian, matching the length fields the peers write.
void put_u32(std::ostream& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                         static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  out.write(bytes, 4);
}

// Returns nothing when fewer than four bytes remain, so a file cut inside a length field is told
// apart from a zero length.
std::optional<std::uint32_t> get_u32(std::istream& in) {
  unsigned char bytes[4];
  in.read(reinterpret_cast<char*>(bytes), 4);
  if (in.gcount() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// Bytes left in a seekable stream; nothing for a pipe.
std::optional<std::uint64_t> bytes_left(std::istream& in) {
  // tellg gives -1 for a stream that cannot seek. Every path restores the position, so the next
  // read starts where it would have.
  const auto here = in.tellg();
  if (here == std::istream::pos_type(-1)) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  in.seekg(here);
  if (end == std::istream::pos_type(-1) || !in) {
    in.clear();
    in.seekg(here);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(end - here);
}

// Reads a length-prefixed field whose length has been checked against `limit`. Returns
// nothing and leaves `detail` set when the field is cut short.
std::optional<std::string> read_field(std::istream& in, std::uint32_t length, std::uint32_t limit, std::string_view what,
                                      std::string& detail) {
  // The end-of-file check comes first so its message can give the bytes left. On a pipe it is
  // skipped, and the short read below catches a cut field. The limit check runs before length
  // bytes are allocated.
  const auto left = bytes_left(in);
  if (left && length > *left) {
    detail = fmt::format("{} length {} runs past the end of the file ({} bytes left)", what, length, *left);
    return std::nullopt;
  }
  if (length > limit) {
    detail = fmt::format("{} length {} is over {}", what, length, limit);
    return std::nullopt;
  }
  std::string field(length, '\0');
  in.read(field.data(), static_cast<std::streamsize>(length));
  if (static_cast<std::uint64_t>(in.gcount()) != length) {
    detail = fmt::format("{} length {} runs past the end of the file", what, length);
    return std::nullopt;
  }
  return field;
}

// RC4 over a stream, in chunks; one continuous key stream.
class Rc4 {
 public:
  // EVP's RC4 takes its key length from the context, so the length is set before the key. A key
  // longer than 256 bytes is cut to the length RC4's key schedule reads.
  Rc4(std::string_view key, bool encrypt) : m_ctx(EVP_CIPHER_CTX_new()) {
    const auto cipher = ossl::fetch_cipher("RC4");
    const auto len = std::min(key.size(), kMaxRc4KeyBytes);
    if (!m_ctx || EVP_CipherInit_ex2(m_ctx.get(), cipher.get(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(m_ctx.get(), static_cast<int>(len)) != 1 ||
        EVP_CipherInit_ex2(m_ctx.get(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                           encrypt ? 1 : 0, nullptr) != 1) {
      throw CryptError(win::NTE_BAD_KEY, "RC4 is not available: " + ossl::last_error_text());
    }
  }
  // Encrypts or decrypts in place. The context keeps its key stream position across calls, so
  // splitting the data into chunks does not change the output.
  void apply(char* data, std::size_t size) {
    int out_len = 0;
    auto* p = reinterpret_cast<unsigned char*>(data);
    if (EVP_CipherUpdate(m_ctx.get(), p, &out_len, p, static_cast<int>(size)) != 1 ||
        static_cast<std::size_t>(out_len) != size) {
      throw CryptError(win::NTE_FAIL, "RC4 failed: " + ossl::last_error_text());
    }
  }

 private:
  ossl::CipherCtx m_ctx;
};

// Runs `rc4` over the rest of `in` into `out`. Returns the failing call's detail, or empty.
std::string pump(std::istream& in, Rc4& rc4, std::ostream& out) {
  // A short read means the end of input: read then sets failbit, not badbit, so only bad() counts
  // as a read failure. An empty input writes nothing and succeeds.
  std::vector<char> buffer(kChunkBytes);
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0) {
      rc4.apply(buffer.data(), got);
      out.write(buffer.data(), static_cast<std::streamsize>(got));
      if (!out) return "cannot write the result";
    }
    if (in.bad()) return "cannot read the input";
    if (got < buffer.size()) return {};
  }
}

}  // namespace

TEnDeCrypt::TEnDeCrypt(std::string key_dir) : m_keys(std::move(key_dir)) {}

// Produces "Error <call>: <name>", adding " (<detail>)" when a detail is given, and overwrites any
// earlier text.
void TEnDeCrypt::set_error(std::string_view call, std::uint32_t code, std::string_view detail) {
  m_error_text = fmt::format("Error {}: {}", call, ErrorName(code));
  if (!detail.empty()) m_error_text += fmt::format(" ({})", detail);
}

std::string TEnDeCrypt::DecryptString(std::string_view text, bool hex) {
  m_error_text.clear();
  std::string pass;
  try {
    // A pass phrase that code page 1251 cannot represent is reported under CryptHashData.
    pass = to_cp1251(m_pass_phrase);
  } catch (const TextCodecError& e) {
    set_error("CryptHashData", win::NTE_BAD_DATA, std::string("pass phrase: ") + e.what());
    return {};
  }
  const std::string cipher_bytes = hex ? HexToBytes(text) : std::string(text);
  try {
    const std::string digest = sha1(pass);
    // RC2-CBC output is whole 8-byte blocks, so empty or ragged input cannot be ciphertext.
    if (cipher_bytes.empty() || cipher_bytes.size() % kRc2BlockBytes != 0) {
      set_error("CryptDecrypt", win::NTE_BAD_DATA);
      return {};
    }
    // Forms are tried in kRc2Forms order, and the first whose padding checks out gives the result.
    // If none does, the error names CryptDecrypt.
    for (const auto& form : kRc2Forms) {
      if (auto plain = rc2_cbc(false, rc2_key(digest, form), form.effective_bits, cipher_bytes)) {
        return from_cp1251(*plain);
      }
    }
    set_error("CryptDecrypt", win::NTE_BAD_DATA);
  } catch (const CryptError& e) {
    // A CryptError from sha1 or from the RC2 setup is reported under CryptDeriveKey.
    set_error("CryptDeriveKey", e);
  } catch (const std::exception& e) {
    set_error("CryptDecrypt", win::NTE_FAIL, e.what());
  }
  return {};
}

std::string TEnDeCrypt::EncryptString(std::string_view text, bool hex) {
  m_error_text.clear();
  try {
    // A pass phrase that fails to convert throws TextCodecError to the outer handler, which
    // reports it under CryptHashData. The inner try reports a failure converting text under
    // CryptEncrypt instead.
    const std::string digest = sha1(to_cp1251(m_pass_phrase));
    std::string plain;
    try {
      plain = to_cp1251(text);
    } catch (const TextCodecError& e) {
      set_error("CryptEncrypt", win::NTE_BAD_DATA, e.what());
      return {};
    }
    // Encryption always uses the first form: 16 digest bytes at 128 effective bits.
    const auto& form = kRc2Forms[0];
    auto cipher_bytes = rc2_cbc(true, rc2_key(digest, form), form.effective_bits, plain);
    if (!cipher_bytes) {
      set_error("CryptEncrypt", win::NTE_FAIL);
      return {};
    }
    return hex ? BytesToHex(*cipher_bytes) : *cipher_bytes;
  } catch (const TextCodecError& e) {
    set_error("CryptHashData", win::NTE_BAD_DATA, std::string("pass phrase: ") + e.what());
  } catch (const CryptError& e) {
    set_error("CryptDeriveKey", e);
  } catch (const std::exception& e) {
    set_error("CryptEncrypt", win::NTE_FAIL, e.what());
  }
  return {};
}

// Delegates to the free MD5Hex and turns any exception into a CryptHashData error.
std::string TEnDeCrypt::MD5Hex(std::string_view text, std::string_view key) {
  m_error_text.clear();
  try {
    return zun::crypto::MD5Hex(text, key);
  } catch (const std::exception& e) {
    set_error("CryptHashData", win::NTE_BAD_DATA, e.what());
    return {};
  }
}

bool TEnDeCrypt::ContainerExists(std::string_view container) { return m_keys.exists(container); }

// Reports a failure to create the container under CryptAcquireContext and returns false.
bool TEnDeCrypt::CreateContainer(std::string_view container) {
  try {
    m_keys.create(container);
    return true;
  } catch (const CryptError& e) {
    set_error("CryptAcquireContext", e);
  } catch (const std::exception& e) {
    set_error("CryptAcquireContext", win::NTE_FAIL, e.what());
  }
  return false;
}

// CreateContainer reports only through m_error_text, so callers clear it first, and the container
// is usable exactly when the text stays empty.
bool TEnDeCrypt::ensure_container(std::string_view container) {
  if (!ContainerExists(container)) CreateContainer(container);
  return m_error_text.empty();
}

void TEnDeCrypt::EncryptStream(std::istream& plain, std::string_view public_key_blob, std::string_view container,
                               std::ostream& out) {
  m_error_text.clear();
  if (!ensure_container(container)) return;
  // call is advanced before each stage, so a throw is reported under the peers' API call for that
  // stage.
  std::string_view call = "CryptImportKey";
  try {
    const auto receiver = import_public_key_blob(public_key_blob);
    call = "CryptGenKey";
    // 16 random bytes make a 128-bit RC4 key.
    std::string session_key(kSessionKeyBytes, '\0');
    if (RAND_bytes_ex(ossl::libctx(), reinterpret_cast<unsigned char*>(session_key.data()), session_key.size(), 0) != 1) {
      throw CryptError(win::NTE_FAIL, "the random source failed");
    }
    // Exporting the wrapped key fails with the same call name as generating it.
    const std::string blob = wrap_session_key(receiver.get(), session_key);
    // The header goes out as blob length, blob, then salt length, which is the order DecryptStream
    // reads it back.
    put_u32(out, static_cast<std::uint32_t>(blob.size()));
    out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    // A 128-bit key carries no salt.
    put_u32(out, 0);
    call = "CryptEncrypt";
    Rc4 rc4(session_key, true);
    // The Rc4 context has already taken the key, so this copy is wiped before any data is
    // processed.
    OPENSSL_cleanse(session_key.data(), session_key.size());
    // Catches a failed header write before any data is pumped.
    if (!out) throw CryptError(win::NTE_FAIL, "cannot write the result");
    if (const auto detail = pump(plain, rc4, out); !detail.empty()) throw CryptError(win::NTE_FAIL, detail);
  } catch (const CryptError& e) {
    set_error(call, e);
  } catch (const std::exception& e) {
    set_error(call, win::NTE_FAIL, e.what());
  }
}

void TEnDeCrypt::DecryptStream(std::istream& in, std::string_view container, std::ostream& out) {
  m_error_text.clear();
  if (!ensure_container(container)) return;
  // Failures while loading the container's private key are reported under CryptGetUserKey.
  std::string_view call = "CryptGetUserKey";
  try {
    const auto key = m_keys.load_key(container);
    call = "CryptImportKey";
    std::string detail;
    const auto blob_length = get_u32(in);
    if (!blob_length) throw CryptError(win::NTE_BAD_DATA, "the file ends before the key blob length");
    // A blob length over kMaxKeyBlobLength, or past the end of a seekable input, is refused before
    // anything is allocated.
    const auto blob = read_field(in, *blob_length, kMaxKeyBlobLength, "key blob", detail);
    if (!blob) throw CryptError(win::NTE_BAD_DATA, detail);
    std::string session_key = unwrap_session_key(key.get(), *blob);
    call = "CryptSetKeyParam";
    const auto salt_length = get_u32(in);
    if (!salt_length) throw CryptError(win::NTE_BAD_DATA, "the file ends before the salt length");
    // A zero salt length, as EncryptStream writes, gives an empty salt and leaves the session key
    // unchanged.
    const auto salt = read_field(in, *salt_length, kMaxSaltLength, "salt", detail);
    if (!salt) throw CryptError(win::NTE_BAD_DATA, detail);
    // The peers' RC4 key is the session key followed by its salt.
    session_key += *salt;
    // For example, a 5-byte session key with an 11-byte salt gives a 16-byte RC4 key.
    call = "CryptDecrypt";
    Rc4 rc4(session_key, false);
    OPENSSL_cleanse(session_key.data(), session_key.size());
    if (const auto failure = pump(in, rc4, out); !failure.empty()) throw CryptError(win::NTE_FAIL, failure);
  } catch (const CryptError& e) {
    set_error(call, e);
  } catch (const std::exception& e) {
    set_error(call, win::NTE_FAIL, e.what());
  }
}

std::string TEnDeCrypt::EncryptBytes(std::string_view plain, std::string_view public_key_blob, std::string_view container) {
  // In-memory form of EncryptStream. On failure the output may hold a partial result, so callers
  // check ErrorText.
  std::istringstream in{std::string(plain)};
  std::ostringstream out;
  EncryptStream(in, public_key_blob, container, out);
  return out.str();
}

// In-memory form of DecryptStream, with the same partial output on failure.
std::string TEnDeCrypt::DecryptBytes(std::string_view file_bytes, std::string_view container) {
  std::istringstream in{std::string(file_bytes)};
  std::ostringstream out;
  DecryptStream(in, container, out);
  return out.str();
}

// Uses a default-constructed TEnDeCrypt. plain is cleared whenever ErrorText is set, so a failed
// decryption returns no text.
DecryptTextResult DecryptText(std::string_view cipher_hex, std::string_view pass_phrase) {
  TEnDeCrypt crypt;
  crypt.SetPassword(pass_phrase);
  DecryptTextResult result;
  result.plain = crypt.DecryptString(cipher_hex, true);
  result.error_text = crypt.ErrorText();
  if (!result.error_text.empty()) result.plain.clear();
  return result;
}

namespace {

std::ifstream open_source(const std::string& source) {
  std::ifstream in(source, std::ios::binary);
  // errno from the failed open supplies the system's reason.
  if (!in) throw zun::Error(fmt::format("Cannot open file {}: {}", source, std::strerror(errno)));
  return in;
}

}  // namespace

// A source that cannot be opened throws zun::Error out of this function, while encryption errors
// come back in error_text with false. The target is committed, replacing any existing file, only
// after EncryptStream succeeded.
bool EncryptExchangeFile(const std::string& source, const std::string& target, std::string_view public_key_hex,
                         std::string_view container, std::string& error_text, const std::string& key_dir) {
  auto in = open_source(source);
  const std::string blob = HexToBytes(public_key_hex);
  AtomicFile file(target);
  AtomicFileStream out(file);
  TEnDeCrypt crypt(key_dir);
  crypt.EncryptStream(in, blob, container, out);
  error_text = crypt.ErrorText();
  if (!error_text.empty()) return false;
  // finish can throw the write's FileError, which leaves the target uncommitted.
  out.finish();
  file.commit(Replace::Yes);
  return true;
}

// Never throws: every failure ends in result.error_text, with system_error set for open, read and
// file errors. The target is committed only when decryption and every write succeeded.
DecryptFileResult decrypt_exchange_file(const std::string& source, const std::string& target,
                                        std::string_view container, const std::string& key_dir) noexcept {
  DecryptFileResult result;
  try {
    std::ifstream in(source, std::ios::binary);
    if (!in) {
      result.system_error = errno;
      result.error_text = fmt::format("Cannot open file {}: {}", source, std::strerror(errno));
      return result;
    }
    AtomicFile file(target);
    AtomicFileStream out(file);
    TEnDeCrypt crypt(key_dir);
    crypt.DecryptStream(in, container, out);
    // A read or write that failed shows as the end of the data to the decryption: the local
    // cause is the one to report.
    if (in.bad()) {
      result.system_error = EIO;
      result.error_text = fmt::format("Cannot read file {}: {}", source, std::strerror(EIO));
      return result;
    }
    result.error_text = crypt.ErrorText();
    // A failed write is reported in preference to the decryption's text, because finish throws its
    // FileError here.
    if (!out.good()) {
      out.finish();  // throws the write's FileError
    }
    if (!result.error_text.empty()) return result;
    out.finish();
    file.commit(Replace::Yes);
    result.ok = true;
  } catch (const FileError& e) {
    result.system_error = e.code();
    // Copying the message can itself throw. Catching that keeps the function noexcept.
    try {
      result.error_text = e.what();
    } catch (...) {
    }
  } catch (const std::exception& e) {
    try {
      result.error_text = e.what();
    } catch (...) {
    }
  } catch (...) {
    try {
      result.error_text = "unknown failure";
    } catch (...) {
    }
  }
  return result;
}

// Returns only ok and the text. Moving the string is guarded so that the noexcept promise holds.
bool DecryptExchangeFile(const std::string& source, const std::string& target, std::string_view container,
                         std::string& error_text, const std::string& key_dir) noexcept {
  DecryptFileResult result = decrypt_exchange_file(source, target, container, key_dir);
  try {
    error_text = std::move(result.error_text);
  } catch (...) {
  }
  return result.ok;
}

}  // namespace zun::crypto
