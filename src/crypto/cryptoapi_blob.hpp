// The key blob formats of the peers' cryptographic API (PUBLICKEYBLOB, PRIVATEKEYBLOB,
// SIMPLEBLOB), byte for byte, on OpenSSL RSA keys; and RSA key generation and PEM storage.
// All integers in blobs are little-endian. Failures throw CryptError with the code the
// peers' API gives for the same fault. Thread-safe (no shared state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/crypt_error.hpp"
#include "crypto/openssl_handles.hpp"

namespace zun::crypto {

constexpr std::uint32_t kCalgRsaKeyx = 0xA400;
constexpr std::uint32_t kCalgRsaSign = 0x2400;
constexpr std::uint32_t kCalgRc4 = 0x6801;

// Largest SIMPLEBLOB the peers' senders accept: their export buffer holds 128 bytes, so a
// receiver's modulus may have at most 928 bits.
constexpr std::size_t kMaxSimpleBlobSize = 128;
constexpr int kMaxReceiverKeyBits = 928;

// PUBLICKEYBLOB → RSA public key. NTE_BAD_TYPE (not a public key blob), NTE_BAD_PUBLIC_KEY
// (no "RSA1"), NTE_BAD_ALGID (not an RSA algorithm), NTE_BAD_DATA (shorter than its bit
// length says). Bytes after the modulus are ignored.
ossl::PKey import_public_key_blob(std::string_view blob);

// PRIVATEKEYBLOB → RSA key pair. NTE_BAD_TYPE, NTE_BAD_KEY (no "RSA2"), NTE_BAD_ALGID,
// NTE_BAD_DATA (short, or the parts do not form a valid key).
ossl::PKey import_private_key_blob(std::string_view blob);

// RSA key → PUBLICKEYBLOB (CALG_RSA_KEYX). NTE_BAD_KEY for a non-RSA key or an exponent
// that does not fit 32 bits.
std::string export_public_key_blob(const EVP_PKEY* key);

// RSA key pair → PRIVATEKEYBLOB (CALG_RSA_KEYX).
std::string export_private_key_blob(const EVP_PKEY* key);

// Wraps an RC4 session key for `receiver`: PKCS#1 v1.5 type 2 encryption, byte-reversed,
// behind the 12-byte SIMPLEBLOB header. ERROR_MORE_DATA when the blob would not fit the
// peers' 128-byte buffer (receiver over 928 bits).
std::string wrap_session_key(const EVP_PKEY* receiver, std::string_view session_key);

// Unwraps a SIMPLEBLOB with the receiver's private key and returns the session key.
// NTE_BAD_TYPE (not a SIMPLEBLOB), NTE_BAD_ALGID (not RC4 wrapped with RSA), NTE_BAD_DATA
// (wrong key, damaged blob, or a session key outside 40..128 bits).
std::string unwrap_session_key(const EVP_PKEY* receiver, std::string_view blob);

// Modulus size in bits.
int key_bits(const EVP_PKEY* key);

// A new RSA key-exchange key pair with exponent 65537.
ossl::PKey generate_rsa_key(int bits);

// PKCS#8 PEM text of a private key, and back. private_key_from_pem throws NTE_BAD_KEY when the
// text holds no RSA private key.
std::string private_key_to_pem(const EVP_PKEY* key);
ossl::PKey private_key_from_pem(std::string_view pem);

// True when `key` holds the private half and it is consistent.
bool is_valid_private_key(const EVP_PKEY* key);

}  // namespace zun::crypto
