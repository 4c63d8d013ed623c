/*
 * Converts OpenSSL RSA keys to and from the peers' little-endian key blobs, wraps and unwraps RC4
 * session keys in SIMPLEBLOBs, and stores key pairs as PEM. Each import checks the blob type,
 * algorithm, magic and length before it reads any key part, so every read_u32 and substr stays
 * inside the blob. The parsed parts then go through an OSSL_PARAM builder into key_from_params.
 * Each export writes the same layout back, padding every part to a width derived from the bit
 * length, so a blob that is imported and exported again comes out byte for byte equal.
 */
#include "crypto/cryptoapi_blob.hpp"

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace zun::crypto {

namespace {

// Type bytes sit at offset 0. Exports always write kBlobVersion after them, and imports do not
// check it.
constexpr std::uint8_t kSimpleBlob = 0x01;
constexpr std::uint8_t kPublicKeyBlob = 0x06;
constexpr std::uint8_t kPrivateKeyBlob = 0x07;
constexpr std::uint8_t kBlobVersion = 0x02;
constexpr std::uint32_t kMagicRsa1 = 0x31415352;  // "RSA1"
constexpr std::uint32_t kMagicRsa2 = 0x32415352;  // "RSA2"
// Together with kRsaPubKeyHeader, this puts the RSA parts of a key blob at offset 20.
constexpr std::size_t kBlobHeader = 8;            // type, version, reserved, algorithm
constexpr std::size_t kRsaPubKeyHeader = 12;      // magic, bit length, exponent

// Deleters for std::unique_ptr, so each OpenSSL object is freed on every throw path as well.
struct ParamBldFree { void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); } };
struct ParamFree { void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };

// Reads four bytes at offset as a little-endian integer: bytes 52 53 41 31 give 0x31415352. It
// does no bounds check, so callers verify the blob length first.
std::uint32_t read_u32(std::string_view bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  return v;
}

// Appends v least significant byte first, the inverse of read_u32.
void append_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes the 8-byte blob header: type, version, two zero reserved bytes, then the algorithm id
// little-endian.
void append_blob_header(std::string& out, std::uint8_t type, std::uint32_t algorithm) {
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(kBlobVersion));
  out.push_back('\0');
  out.push_back('\0');
  append_u32(out, algorithm);
}

// Blob integers are least significant byte first, so BN_lebin2bn reads them directly. A null
// result is taken as an allocation failure.
ossl::Bn bn_from_le(std::string_view bytes) {
  ossl::Bn bn(BN_lebin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
  if (!bn) throw CryptError(win::NTE_NO_MEMORY);
  return bn;
}

// Fetches a named RSA parameter as an owned BIGNUM. For a key without a private half, the private
// parts fail here, so export_private_key_blob throws NTE_BAD_KEY for such a key.
ossl::Bn get_bn(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw CryptError(win::NTE_BAD_KEY, std::string("the key has no ") + name);
  return ossl::Bn(bn);
}

// Writes exactly size bytes, little-endian and zero-padded at the high end, so every field keeps
// the fixed width the blob layout needs. A value wider than size makes BN_bn2lebinpad fail.
void append_bn_le(std::string& out, const BIGNUM* bn, std::size_t size) {
  std::string buffer(size, '\0');
  if (BN_bn2lebinpad(bn, reinterpret_cast<unsigned char*>(buffer.data()), static_cast<int>(size)) < 0) {
    throw CryptError(win::NTE_BAD_KEY, "a key part is larger than its field");
  }
  out += buffer;
}

// Encrypted PEM keys are not supported: refuse at once instead of prompting on a terminal.
int no_password(char*, int, int, void*) { return -1; }

// Key-exchange and signature algorithm ids both carry an RSA key, so import accepts either.
// Exports always write kCalgRsaKeyx.
bool is_rsa_algorithm(std::uint32_t algorithm) { return algorithm == kCalgRsaKeyx || algorithm == kCalgRsaSign; }

// Turns the pushed parameters into an RSA EVP_PKEY. selection decides whether only n and e or the
// full key pair is taken. Any failure, including parts OpenSSL rejects, becomes NTE_BAD_DATA with
// OpenSSL's error text.
ossl::PKey key_from_params(OSSL_PARAM_BLD* bld, int selection) {
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld));
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(ossl::libctx(), "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) != 1) {
    throw CryptError(win::NTE_BAD_DATA, "the blob does not form an RSA key: " + ossl::last_error_text());
  }
  return ossl::PKey(raw);
}

void push_bn(OSSL_PARAM_BLD* bld, const char* name, const BIGNUM* bn) {
  if (OSSL_PARAM_BLD_push_BN(bld, name, bn) != 1) throw CryptError(win::NTE_NO_MEMORY);
}

void require_rsa(const EVP_PKEY* key) {
  if (key == nullptr || !EVP_PKEY_is_a(key, "RSA")) throw CryptError(win::NTE_BAD_KEY, "not an RSA key");
}

// Bytes for a full-modulus-width field, rounded up: 512 bits give 64, 928 give 116.
std::size_t modulus_bytes(int bits) { return (static_cast<std::size_t>(bits) + 7) / 8; }
// Bytes for the half-width fields (primes, CRT exponents, coefficient), rounded up: 512 bits give
// 32, 928 give 58, 769 give 49.
std::size_t half_bytes(int bits) { return (static_cast<std::size_t>(bits) + 15) / 16; }

}  // namespace

// A null or non-RSA key is refused with NTE_BAD_KEY before its size is asked for.
int key_bits(const EVP_PKEY* key) {
  require_rsa(key);
  return EVP_PKEY_get_bits(key);
}

// Layout: an 8-byte header, the magic at 8, the bit length at 12, the public exponent at 16, then
// the modulus from offset 20. The first length check makes the fixed reads safe. The second, made
// once bits is known, covers the modulus: a 512-bit key needs 20 + 64 = 84 bytes.
ossl::PKey import_public_key_blob(std::string_view blob) {
  if (blob.size() < kBlobHeader + kRsaPubKeyHeader) {
    throw CryptError(win::NTE_BAD_DATA, fmt::format("public key blob of {} bytes is too short", blob.size()));
  }
  if (static_cast<std::uint8_t>(blob[0]) != kPublicKeyBlob) throw CryptError(win::NTE_BAD_TYPE, "not a public key blob");
  if (!is_rsa_algorithm(read_u32(blob, 4))) throw CryptError(win::NTE_BAD_ALGID, "not an RSA key");
  if (read_u32(blob, 8) != kMagicRsa1) throw CryptError(win::NTE_BAD_PUBLIC_KEY, "no RSA1 magic");
  const std::uint32_t bits = read_u32(blob, 12);
  const std::uint32_t exponent = read_u32(blob, 16);
  // Zero bits would give an empty modulus. The upper bound keeps n_len and the size check within
  // the largest key handled.
  if (bits == 0 || bits > 16384) throw CryptError(win::NTE_BAD_DATA, fmt::format("unsupported key length of {} bits", bits));
  const std::size_t n_len = modulus_bytes(static_cast<int>(bits));
  if (blob.size() < kBlobHeader + kRsaPubKeyHeader + n_len) {
    throw CryptError(win::NTE_BAD_DATA, fmt::format("public key blob of {} bytes is too short for a {}-bit key", blob.size(), bits));
  }
  const auto n = bn_from_le(blob.substr(kBlobHeader + kRsaPubKeyHeader, n_len));
  // The exponent is a 32-bit header field, so it is built with BN_set_word rather than read as a
  // byte string.
  ossl::Bn e(BN_new());
  if (!e || BN_set_word(e.get(), exponent) != 1) throw CryptError(win::NTE_NO_MEMORY);
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld) throw CryptError(win::NTE_NO_MEMORY);
  push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
  push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
  return key_from_params(bld.get(), EVP_PKEY_PUBLIC_KEY);
}

// The private blob repeats the public header with the RSA2 magic, then holds n, p, q, dp, dq, qinv
// and d in that order, each at full or half width. For 512 bits the minimum size is 20 + 2*64 +
// 5*32 = 308 bytes.
ossl::PKey import_private_key_blob(std::string_view blob) {
  if (blob.size() < kBlobHeader + kRsaPubKeyHeader) {
    throw CryptError(win::NTE_BAD_DATA, fmt::format("private key blob of {} bytes is too short", blob.size()));
  }
  if (static_cast<std::uint8_t>(blob[0]) != kPrivateKeyBlob) throw CryptError(win::NTE_BAD_TYPE, "not a private key blob");
  if (!is_rsa_algorithm(read_u32(blob, 4))) throw CryptError(win::NTE_BAD_ALGID, "not an RSA key");
  if (read_u32(blob, 8) != kMagicRsa2) throw CryptError(win::NTE_BAD_KEY, "no RSA2 magic");
  const std::uint32_t bits = read_u32(blob, 12);
  if (bits < 64 || bits > 16384) throw CryptError(win::NTE_BAD_DATA, fmt::format("unsupported key length of {} bits", bits));
  const std::size_t full = modulus_bytes(static_cast<int>(bits));
  const std::size_t half = half_bytes(static_cast<int>(bits));
  if (blob.size() < kBlobHeader + kRsaPubKeyHeader + 2 * full + 5 * half) {
    throw CryptError(win::NTE_BAD_DATA, fmt::format("private key blob of {} bytes is too short for a {}-bit key", blob.size(), bits));
  }
  std::size_t at = kBlobHeader + kRsaPubKeyHeader;
  // Reads the next len bytes as a little-endian number and advances at. The size check above keeps
  // every take inside the blob.
  auto take = [&](std::size_t len) {
    auto bn = bn_from_le(blob.substr(at, len));
    at += len;
    return bn;
  };
  const auto n = take(full);
  const auto p = take(half);
  const auto q = take(half);
  const auto dp = take(half);
  const auto dq = take(half);
  const auto qinv = take(half);
  const auto d = take(full);
  ossl::Bn e(BN_new());
  if (!e || BN_set_word(e.get(), read_u32(blob, 16)) != 1) throw CryptError(win::NTE_NO_MEMORY);
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld) throw CryptError(win::NTE_NO_MEMORY);
  push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
  push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
  push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get());
  push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
  push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
  push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
  push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
  push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
  // The pairwise check after the build refuses parts that do not belong together with
  // NTE_BAD_DATA, for example a blob with one changed prime byte.
  auto key = key_from_params(bld.get(), EVP_PKEY_KEYPAIR);
  if (!is_valid_private_key(key.get())) throw CryptError(win::NTE_BAD_DATA, "the blob's key parts do not form a valid key");
  return key;
}

// Writes the header, the RSA1 magic, the bit length, the exponent and the modulus padded to full
// width. The algorithm is always kCalgRsaKeyx, whatever algorithm the key was imported with.
std::string export_public_key_blob(const EVP_PKEY* key) {
  require_rsa(key);
  const int bits = EVP_PKEY_get_bits(key);
  const auto n = get_bn(key, OSSL_PKEY_PARAM_RSA_N);
  const auto e = get_bn(key, OSSL_PKEY_PARAM_RSA_E);
  // The header's exponent field is 32 bits wide, so a larger exponent has no representation and
  // BN_get_word below could not carry it.
  if (BN_num_bits(e.get()) > 32) throw CryptError(win::NTE_BAD_KEY, "the public exponent does not fit 32 bits");
  std::string blob;
  append_blob_header(blob, kPublicKeyBlob, kCalgRsaKeyx);
  append_u32(blob, kMagicRsa1);
  append_u32(blob, static_cast<std::uint32_t>(bits));
  append_u32(blob, static_cast<std::uint32_t>(BN_get_word(e.get())));
  append_bn_le(blob, n.get(), modulus_bytes(bits));
  return blob;
}

// Uses the same header as the public blob but with the RSA2 magic, then writes the parts in the
// order import_private_key_blob reads them. A public-only key fails in get_bn at the first private
// part.
std::string export_private_key_blob(const EVP_PKEY* key) {
  require_rsa(key);
  const int bits = EVP_PKEY_get_bits(key);
  const auto e = get_bn(key, OSSL_PKEY_PARAM_RSA_E);
  if (BN_num_bits(e.get()) > 32) throw CryptError(win::NTE_BAD_KEY, "the public exponent does not fit 32 bits");
  std::string blob;
  append_blob_header(blob, kPrivateKeyBlob, kCalgRsaKeyx);
  append_u32(blob, kMagicRsa2);
  append_u32(blob, static_cast<std::uint32_t>(bits));
  append_u32(blob, static_cast<std::uint32_t>(BN_get_word(e.get())));
  const std::size_t full = modulus_bytes(bits);
  const std::size_t half = half_bytes(bits);
  append_bn_le(blob, get_bn(key, OSSL_PKEY_PARAM_RSA_N).get(), full);
  append_bn_le(blob, get_bn(key, OSSL_PKEY_PARAM_RSA_FACTOR1).get(), half);
  append_bn_le(blob, get_bn(key, OSSL_PKEY_PARAM_RSA_FACTOR2).get(), half);
  append_bn_le(blob, get_bn(key, OSSL_PKEY_PARAM_RSA_EXPONENT1).get(), half);
  append_bn_le(blob, get_bn(key, OSSL_PKEY_PARAM_RSA_EXPONENT2).get(), half);
  append_bn_le(blob, get_bn(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1).get(), half);
  append_bn_le(blob, get_bn(key, OSSL_PKEY_PARAM_RSA_D).get(), full);
  return blob;
}

// The SIMPLEBLOB is the 8-byte header naming RC4, the 4-byte id of the wrapping algorithm, then
// the RSA ciphertext reversed. Its size is 12 plus the modulus bytes, so the check refuses moduli
// over 116 bytes: a 1024-bit key would need 140.
std::string wrap_session_key(const EVP_PKEY* receiver, std::string_view session_key) {
  require_rsa(receiver);
  // For RSA this is the modulus length in bytes, the largest ciphertext encryption can produce.
  const auto n_len = static_cast<std::size_t>(EVP_PKEY_get_size(receiver));
  if (kBlobHeader + 4 + n_len > kMaxSimpleBlobSize) {
    throw CryptError(win::ERROR_MORE_DATA,
                     fmt::format("the receiver's {}-bit key needs a {}-byte key blob; at most {} bits fit the peers' {}-byte buffer",
                                 EVP_PKEY_get_bits(receiver), kBlobHeader + 4 + n_len, kMaxReceiverKeyBits, kMaxSimpleBlobSize));
  }
  // EVP_PKEY_CTX_new_from_pkey takes a non-const key but does not modify it.
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(ossl::libctx(), const_cast<EVP_PKEY*>(receiver), nullptr));
  std::vector<unsigned char> wrapped(n_len);
  std::size_t wrapped_len = wrapped.size();
  // PKCS#1 v1.5 padding takes 11 bytes of the modulus, so a 512-bit key can wrap at most 53
  // session key bytes. Longer input fails here as NTE_BAD_LEN.
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &wrapped_len,
                       reinterpret_cast<const unsigned char*>(session_key.data()), session_key.size()) != 1) {
    throw CryptError(win::NTE_BAD_LEN, "RSA encryption of the session key failed: " + ossl::last_error_text());
  }
  std::string blob;
  append_blob_header(blob, kSimpleBlob, kCalgRc4);
  append_u32(blob, kCalgRsaKeyx);
  // The peers write the RSA result least significant byte first.
  blob.append(wrapped.rbegin() + static_cast<std::ptrdiff_t>(wrapped.size() - wrapped_len), wrapped.rend());
  return blob;
}

// Checks the 12-byte header, then accepts any ciphertext length from 1 to the modulus length,
// since a shorter little-endian value only drops high zero bytes.
std::string unwrap_session_key(const EVP_PKEY* receiver, std::string_view blob) {
  require_rsa(receiver);
  if (blob.size() < kBlobHeader + 4) throw CryptError(win::NTE_BAD_DATA, fmt::format("key blob of {} bytes is too short", blob.size()));
  if (static_cast<std::uint8_t>(blob[0]) != kSimpleBlob) throw CryptError(win::NTE_BAD_TYPE, "not a session key blob");
  if (read_u32(blob, 4) != kCalgRc4) throw CryptError(win::NTE_BAD_ALGID, "the session key is not RC4");
  if (read_u32(blob, 8) != kCalgRsaKeyx) throw CryptError(win::NTE_BAD_ALGID, "the session key is not wrapped with RSA");
  const auto n_len = static_cast<std::size_t>(EVP_PKEY_get_size(receiver));
  const auto wrapped_le = blob.substr(kBlobHeader + 4);
  if (wrapped_le.empty() || wrapped_le.size() > n_len) {
    throw CryptError(win::NTE_BAD_DATA, fmt::format("the wrapped key has {} bytes; the receiver's key has {}", wrapped_le.size(), n_len));
  }
  // Back to big-endian, with the leading zero bytes a shorter blob leaves out.
  std::vector<unsigned char> wrapped(n_len, 0);
  // Copies the bytes reversed into the tail of a zeroed, modulus-wide buffer. For example, a
  // 63-byte field for a 64-byte modulus fills bytes 1 to 63 and leaves byte 0 zero.
  std::reverse_copy(wrapped_le.begin(), wrapped_le.end(), wrapped.end() - static_cast<std::ptrdiff_t>(wrapped_le.size()));
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(ossl::libctx(), const_cast<EVP_PKEY*>(receiver), nullptr));
  std::vector<unsigned char> key(n_len);
  std::size_t key_len = key.size();
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), key.data(), &key_len, wrapped.data(), wrapped.size()) != 1) {
    ossl::last_error_text();  // drop the queue: a wrong key is an expected failure
    throw CryptError(win::NTE_BAD_DATA);
  }
  // 5 to 16 bytes is 40 to 128 bits. Any other length is refused as damaged data, even though it
  // decrypted.
  if (key_len < 5 || key_len > 16) {
    throw CryptError(win::NTE_BAD_DATA, fmt::format("a session key of {} bits is outside 40..128", key_len * 8));
  }
  return std::string(reinterpret_cast<const char*>(key.data()), key_len);
}

// Only the bit count is set, so the public exponent is OpenSSL's default. Any failure, including a
// bit count OpenSSL rejects, throws NTE_FAIL.
ossl::PKey generate_rsa_key(int bits) {
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(ossl::libctx(), "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 || EVP_PKEY_generate(ctx.get(), &raw) != 1) {
    throw CryptError(win::NTE_FAIL, fmt::format("RSA key generation of {} bits failed: {}", bits, ossl::last_error_text()));
  }
  return ossl::PKey(raw);
}

// No cipher is passed, so the PEM is unencrypted. The text is copied out of the memory BIO before
// the BIO is freed.
std::string private_key_to_pem(const EVP_PKEY* key) {
  require_rsa(key);
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw CryptError(win::NTE_FAIL, "cannot write the key as PEM: " + ossl::last_error_text());
  }
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// The memory BIO reads the caller's buffer in place, so pem must stay valid for the read. An
// encrypted key fails through no_password, and the error queue is dropped as in
// unwrap_session_key.
ossl::PKey private_key_from_pem(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw CryptError(win::NTE_NO_MEMORY);
  ossl::PKey key(PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, no_password, nullptr, ossl::libctx(), nullptr));
  if (!key) {
    ossl::last_error_text();
    throw CryptError(win::NTE_BAD_KEY, "no PEM private key");
  }
  require_rsa(key.get());
  return key;
}

// Returns false rather than throwing, for null, non-RSA and public-only keys alike.
// EVP_PKEY_pairwise_check needs the private half and checks it against the public one.
bool is_valid_private_key(const EVP_PKEY* key) {
  if (key == nullptr || !EVP_PKEY_is_a(key, "RSA")) return false;
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(ossl::libctx(), const_cast<EVP_PKEY*>(key), nullptr));
  const bool ok = ctx && EVP_PKEY_pairwise_check(ctx.get()) == 1;
  if (!ok) ossl::last_error_text();
  return ok;
}

}  // namespace zun::crypto
