// zunctl crypto commands: credentials of Connection.ini, key containers, exchange files and
// signed mail subjects, for operators working without the peers' Windows tools.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "crypto/cryptoapi_blob.hpp"
#include "base/date_time.hpp"
#include "crypto/endecrypt.hpp"
#include "base/hex.hpp"
#include "crypto/key_store.hpp"
#include "crypto/mail_subject.hpp"
#include "crypto/secrets.hpp"
#include "tool.hpp"

namespace zunctl {
namespace {

using namespace zun::crypto;
using zun::BytesToHex;
using zun::HexToBytes;

// Every key command takes its container folder from the tool context, so KeyStore,
// require_container and the exchange-file calls all work on the same containers.
std::string key_dir_of(const ToolContext& ctx) { return ctx.key_folder(); }

// Binary mode keeps the bytes as they are, with no CR/LF translation. A file that cannot be opened
// or read ends the command through fail, and an empty file gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + path);
  return data;
}

// Blanks are removed anywhere in the text, not only at its ends, so hex wrapped over lines joins
// up: "0A 1B\r\n2C" gives "0A1B2C".
std::string strip_blanks(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// True only when at least one character is left after the blanks are stripped and every one of
// them is a hex digit. A file of nothing but blanks is therefore not hex. An odd number of digits
// is not checked here.
bool looks_like_hex(const std::string& text) {
  const std::string bare = strip_blanks(text);
  if (bare.empty()) return false;
  for (const char c : bare) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A key pair from a PEM file, a PRIVATEKEYBLOB as hex text, or the blob's raw bytes.
zun::crypto::ossl::PKey read_private_key(const std::string& path) {
  // The tests run in this order: a PEM marker anywhere in the file, then text made only of hex
  // digits and blanks. Anything else is taken as the binary PRIVATEKEYBLOB itself.
  const std::string data = read_file(path);
  try {
    if (data.find("-----BEGIN") != std::string::npos) return private_key_from_pem(data);
    if (looks_like_hex(data)) return import_private_key_blob(HexToBytes(strip_blanks(data)));
    return import_private_key_blob(data);
  } catch (const CryptError& e) {
    fail(fmt::format("{} holds no usable RSA private key: {}", path, e.what()));
  }
}

// The length must be a multiple of 8 within the range: 520 passes, while 516 (516 % 8 = 4) and 504
// (under 512) are refused.
void check_bits(int bits) {
  if (bits < 512 || bits > kMaxReceiverKeyBits || bits % 8 != 0) {
    fail(fmt::format("--bits must be a multiple of 8 from 512 to {} (the web side's senders cannot wrap for larger keys)",
                     kMaxReceiverKeyBits));
  }
}

// A replacement is refused only when the container exists, already holds a key and --force is
// absent. A missing container or one without a key is written directly. A CryptError from any of
// the three store calls is reported with the key folder.
void store_new_key(const KeyStore& keys, const std::string& container, const EVP_PKEY* key, bool force) {
  try {
    if (keys.exists(container) && keys.has_key(container) && !force) {
      fail(fmt::format("container {} already holds a key (files encrypted for it could no longer be read); "
                       "use --force to replace it",
                       container));
    }
    keys.store_key(container, key);
  } catch (const CryptError& e) {
    fail(fmt::format("cannot store the key in container {} in {}: {}", container, keys.directory(), e.what()));
  }
}

// Each subcommand's arguments live in shared_ptrs held by its callback. CLI11 binds options to
// references, and the callbacks run after this function has returned, so plain locals would be
// gone by then. The context is captured by reference and must outlive the parse.
void register_crypto(CLI::App& app, ToolContext& ctx) {
  {
    auto* cmd = app.add_subcommand("encrypt-credential", "Encrypt a database user name or password for Connection.ini");
    auto text = std::make_shared<std::string>();
    cmd->add_option("TEXT", *text, "the plain text")->required();
    cmd->callback([&ctx, text] {
      // TEnDeCrypt reports failure through ErrorText instead of throwing, so the text is checked
      // after EncryptString and before anything is printed.
      TEnDeCrypt crypt;
      crypt.SetPassword(ctx.secrets().pass_phrase);
      const std::string hex = crypt.EncryptString(*text, true);
      if (!crypt.ErrorText().empty()) fail(crypt.ErrorText());
      std::cout << hex << "\n";
    });
  }
  {
    auto* cmd = app.add_subcommand("decrypt-credential", "Decrypt a credential of Connection.ini (any peer's form)");
    auto hex = std::make_shared<std::string>();
    cmd->add_option("HEX", *hex, "the hex text of the UserName or Password key")->required();
    cmd->callback([&ctx, hex] {
      // DecryptText returns the plain text together with an error text. A non-empty error text
      // stops the command before anything reaches stdout.
      const auto result = DecryptText(*hex, ctx.secrets().pass_phrase);
      if (!result.error_text.empty()) fail(result.error_text);
      std::cout << result.plain << "\n";
    });
  }
  {
    auto* cmd = app.add_subcommand("keygen", "Create a container's RSA key-exchange key pair; prints the PUBLICKEYBLOB hex");
    auto container = std::make_shared<std::string>();
    auto bits = std::make_shared<int>(kMaxReceiverKeyBits);
    auto force = std::make_shared<bool>(false);
    cmd->add_option("CONTAINER", *container, "container name, e.g. ZUN_OC_IMPORT")->required();
    cmd->add_option("--bits", *bits, "key length in bits, 512 to 928 (default 928)");
    cmd->add_flag("--force", *force, "replace a key the container already holds");
    cmd->callback([&ctx, container, bits, force] {
      // The length is checked before any key is generated. The key is then stored, and only after
      // that is its public blob printed, so a refusal without --force prints no hex.
      check_bits(*bits);
      const KeyStore keys(key_dir_of(ctx));
      const auto key = generate_rsa_key(*bits);
      store_new_key(keys, *container, key.get(), *force);
      std::cout << BytesToHex(export_public_key_blob(key.get())) << "\n";
    });
  }
  {
    auto* cmd = app.add_subcommand("export-public-key", "Print a container's public key as PUBLICKEYBLOB hex (the web side's ExportPublicKey)");
    auto container = std::make_shared<std::string>();
    cmd->add_option("CONTAINER", *container, "container name")->required();
    cmd->callback([&ctx, container] {
      const KeyStore keys(key_dir_of(ctx));
      try {
        // A container that is missing or holds no key surfaces as a CryptError from load_key and
        // is reported with the container folder.
        const auto key = keys.load_key(*container);
        std::cout << BytesToHex(export_public_key_blob(key.get())) << "\n";
      } catch (const CryptError& e) {
        fail(fmt::format("container {} in {}: {}", *container, keys.directory(), e.what()));
      }
    });
  }
  {
    auto* cmd = app.add_subcommand("import-private-key",
                                   "Store a key pair in a container: PRIVATEKEYBLOB as hex text or binary, or a PEM file");
    auto container = std::make_shared<std::string>();
    auto file = std::make_shared<std::string>();
    auto force = std::make_shared<bool>(false);
    cmd->add_option("CONTAINER", *container, "container name")->required();
    cmd->add_option("FILE", *file, "key file")->required()->check(CLI::ExistingFile);
    cmd->add_flag("--force", *force, "replace a key the container already holds");
    cmd->callback([&ctx, container, file, force] {
      // The key is read, tested for consistency and stored, and the size warning comes only after
      // that. An oversized key is therefore kept. The warning goes to stderr so that stdout
      // carries only the public-key hex.
      const auto key = read_private_key(*file);
      if (!is_valid_private_key(key.get())) fail(*file + " holds an inconsistent RSA key");
      const KeyStore keys(key_dir_of(ctx));
      store_new_key(keys, *container, key.get(), *force);
      if (key_bits(key.get()) > kMaxReceiverKeyBits) {
        std::cerr << fmt::format("zunctl: warning: a {}-bit key is over {} bits; the web side cannot encrypt for it\n",
                                 key_bits(key.get()), kMaxReceiverKeyBits);
      }
      std::cout << BytesToHex(export_public_key_blob(key.get())) << "\n";
    });
  }
  {
    auto* cmd = app.add_subcommand("encrypt-file", "Encrypt a package into an exchange file (.dat) for a receiver's public key");
    auto key_file = std::make_shared<std::string>();
    auto container = std::make_shared<std::string>(kExportContainer);
    auto in = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    cmd->add_option("--public-key", *key_file, "file holding the receiver's PUBLICKEYBLOB hex (as ExportPublicKey)")
        ->required()
        ->check(CLI::ExistingFile);
    cmd->add_option("--container", *container, "sender's working container (default ZUN_OC_EXPORT)");
    cmd->add_option("IN", *in, "plain file")->required()->check(CLI::ExistingFile);
    cmd->add_option("OUT", *out, "exchange file to write")->required();
    cmd->callback([&ctx, key_file, container, in, out] {
      std::string error;
      // The key file's blanks are stripped, so line-wrapped PUBLICKEYBLOB hex is accepted.
      // EncryptExchangeFile signals failure by returning false and filling in the error text.
      if (!EncryptExchangeFile(*in, *out, strip_blanks(read_file(*key_file)), *container, error, key_dir_of(ctx))) fail(error);
    });
  }
  {
    auto* cmd = app.add_subcommand("decrypt-file", "Decrypt an exchange file (.dat) with a container's private key");
    auto container = std::make_shared<std::string>(kImportContainer);
    auto in = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    cmd->add_option("--container", *container, "receiver's container (default ZUN_OC_IMPORT)");
    cmd->add_option("IN", *in, "exchange file")->required()->check(CLI::ExistingFile);
    cmd->add_option("OUT", *out, "plain file to write")->required();
    cmd->callback([&ctx, container, in, out] {
      // The receiver's container is required before the output path is worked out or anything is
      // written.
      require_container(key_dir_of(ctx), *container);
      std::string target = *out;
      // Into a folder as into a file name: the exchange file's name with the ".zip" its plain
      // form is, as the import service names it.
      std::error_code ec;
      // For example, IN a/P_1.dat with OUT an existing folder b gives b/P_1.zip. The error code is
      // ignored, so a path that does not exist simply counts as no folder. A name ending in '/'
      // that is no folder is refused instead of being used as a file name.
      if (std::filesystem::is_directory(target, ec))
        target = (std::filesystem::path(target) / std::filesystem::path(*in).filename().replace_extension(".zip")).string();
      else if (!target.empty() && target.back() == '/')
        fail("no such folder: " + shown(target));
      // When the target does not exist yet, equivalent sets ec and returns false. The check
      // therefore stops only the case where both paths name the same existing file, for example
      // under another spelling or through a link.
      if (std::filesystem::equivalent(*in, target, ec)) fail("the plain file would replace the exchange file " + shown(*in));
      std::string error;
      // The plain file is written at the resolved target, which may be a file name derived from
      // IN.
      if (!DecryptExchangeFile(*in, target, *container, error, key_dir_of(ctx))) fail(error);
    });
  }
  {
    auto* cmd = app.add_subcommand("sign-subject", "Print a signed package-letter subject");
    auto marker = std::make_shared<std::string>();
    auto emitent = std::make_shared<int>(0);
    auto filial = std::make_shared<int>(0);
    cmd->add_option("MARKER", *marker, "OCExport (our letters) or WebExport (the web side's)")->required();
    cmd->add_option("EMITENT", *emitent, "emitent id")->required()->check(CLI::NonNegativeNumber);
    cmd->add_option("FILIAL", *filial, "filial id")->required()->check(CLI::NonNegativeNumber);
    cmd->callback([&ctx, marker, emitent, filial] {
      // The signature covers the marker, emitent, filial and the current time of the system clock.
      // It uses the same subject key from the secrets that check-subject verifies with.
      std::cout << make_signed_subject(*marker, *emitent, *filial, zun::SystemClock::instance().now(), ctx.secrets().subject_key)
                << "\n";
    });
  }
  {
    auto* cmd = app.add_subcommand("check-subject", "Check a letter subject's signature (exit 0 when valid)");
    auto subject = std::make_shared<std::string>();
    auto marker = std::make_shared<std::string>();
    cmd->add_option("SUBJECT", *subject, "the subject line")->required();
    cmd->add_option("MARKER", *marker, "the marker the subject starts with, e.g. WebExport")->required();
    cmd->callback([&ctx, subject, marker] {
      // "valid" reaches stdout only when the signature checks with the marker and subject key.
      // Otherwise fail ends the command.
      if (!subject_signature_valid(*subject, *marker, ctx.secrets().subject_key)) fail("the subject's signature does not check out");
      std::cout << "valid\n";
    });
  }
}

ZUNCTL_COMMANDS(register_crypto);

}  // namespace
}  // namespace zunctl
