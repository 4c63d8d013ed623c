#include "crypto/openssl_handles.hpp"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <string>

#include "base/error.hpp"

namespace zun::crypto::ossl {

namespace {

struct LibCtxFree { void operator()(OSSL_LIB_CTX* p) const { OSSL_LIB_CTX_free(p); } };
struct ProviderUnload { void operator()(OSSL_PROVIDER* p) const { OSSL_PROVIDER_unload(p); } };

// A private context rather than the process default, so loading the legacy ciphers here
// changes nothing for the TLS clients of the mail parts.
class Context {
 public:
  Context() : m_ctx(OSSL_LIB_CTX_new()) {
    if (!m_ctx) throw zun::Error("Cannot create the OpenSSL library context: " + last_error_text());
    m_default.reset(OSSL_PROVIDER_load(m_ctx.get(), "default"));
    m_legacy.reset(OSSL_PROVIDER_load(m_ctx.get(), "legacy"));
    if (!m_default || !m_legacy) {
      throw zun::Error("Cannot load the OpenSSL default and legacy providers (RC2/RC4 need the legacy module): " +
                       last_error_text());
    }
  }
  OSSL_LIB_CTX* get() const { return m_ctx.get(); }

 private:
  // Declared first so the providers are unloaded before the context is freed.
  std::unique_ptr<OSSL_LIB_CTX, LibCtxFree> m_ctx;
  std::unique_ptr<OSSL_PROVIDER, ProviderUnload> m_default;
  std::unique_ptr<OSSL_PROVIDER, ProviderUnload> m_legacy;
};

}  // namespace

OSSL_LIB_CTX* libctx() {
  static const Context context;
  return context.get();
}

Cipher fetch_cipher(const char* name) {
  Cipher cipher(EVP_CIPHER_fetch(libctx(), name, nullptr));
  if (!cipher) throw zun::Error(std::string("The cipher ") + name + " is not available: " + last_error_text());
  return cipher;
}

std::string last_error_text() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? "no OpenSSL error reported" : text;
}

}  // namespace zun::crypto::ossl
