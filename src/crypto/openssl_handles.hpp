// Owning handles for the OpenSSL objects of the crypto units, and the library context that
// holds the providers they need (RC2 and RC4 live in the legacy provider). Internal to
// src/config. The context is created once, on first use, and is thread-safe afterwards.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace zun::crypto::ossl {

struct PKeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct PKeyCtxFree { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct CipherFree { void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); } };
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
struct MdFree { void operator()(EVP_MD* p) const { EVP_MD_free(p); } };
struct BnFree { void operator()(BIGNUM* p) const { BN_clear_free(p); } };

using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;
using Cipher = std::unique_ptr<EVP_CIPHER, CipherFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Md = std::unique_ptr<EVP_MD, MdFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The library context with the "default" and "legacy" providers loaded. Throws zun::Error
// when a provider cannot be loaded (the legacy module missing from the installation).
OSSL_LIB_CTX* libctx();

// Fetches a cipher from libctx(); throws zun::Error naming it when unavailable.
Cipher fetch_cipher(const char* name);

// The text of OpenSSL's most recent error on this thread (and clears the queue).
std::string last_error_text();

}  // namespace zun::crypto::ossl
