/*
 * Maps each container name to a ".key" file in the key directory, where the key pair is kept as
 * PEM. create makes an empty file exclusively, store_key writes the PEM through an atomic replace,
 * and load_key reads it back under a size cap and parses it. Every entry point calls path_of
 * first, so an invalid name is rejected before the file system is touched. Failures are turned
 * into CryptError codes.
 */
#include "crypto/key_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/unique_fd.hpp"
#include "crypto/cryptoapi_blob.hpp"

namespace zun::crypto {

namespace {

constexpr const char* kExtension = ".key";

// Formats "path: reason" from an errno value.
std::string system_error(const std::filesystem::path& path, int err) {
  return fmt::format("{}: {}", path.string(), std::strerror(err));
}

using Fd = UniqueFd;

void ensure_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  // An existing directory keeps its mode. The chmod below reaches only a directory created here,
  // and only the innermost one.
  if (std::filesystem::is_directory(dir, ec)) return;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw CryptError(win::NTE_FAIL, fmt::format("cannot create the key directory {}: {}", dir.string(), ec.message()));
  ::chmod(dir.c_str(), 0700);
}

}  // namespace

KeyStore::KeyStore(std::string directory) : m_directory(std::move(directory)) {}

std::filesystem::path KeyStore::path_of(std::string_view container) const {
  // Rejecting a leading dot also rules out "." and "..". Barring '/' keeps every name inside the
  // directory. The 200 limit counts bytes, not characters.
  bool valid = !container.empty() && container.size() <= 200 && container.front() != '.';
  for (const char c : container) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) valid = false;
  }
  if (!valid) throw CryptError(win::NTE_BAD_KEYSET_PARAM, fmt::format("invalid container name \"{}\"", container));
  return std::filesystem::path(m_directory) / (std::string(container) + kExtension);
}

bool KeyStore::exists(std::string_view container) const {
  try {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as existing. load_key, which
    // opens with O_NOFOLLOW, refuses such a link.
    return ::stat(path_of(container).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  } catch (const CryptError&) {
    return false;
  }
}

void KeyStore::create(std::string_view container) const {
  const auto path = path_of(container);
  ensure_directory(path.parent_path());
  // O_EXCL makes the existence check and the creation a single step, so two callers cannot both
  // create the container. The descriptor closes at scope exit and leaves an empty file behind.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == EEXIST) throw CryptError(win::NTE_EXISTS);
    throw CryptError(win::NTE_FAIL, system_error(path, err));
  }
}

bool KeyStore::has_key(std::string_view container) const {
  struct stat st {};
  // Unlike exists, this lets an invalid name throw.
  return ::stat(path_of(container).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

ossl::PKey KeyStore::load_key(std::string_view container) const {
  const auto path = path_of(container);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    const int err = errno;
    throw CryptError(win::NTE_BAD_KEYSET, system_error(path, err));
  }
  std::string pem;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CryptError(win::NTE_BAD_KEYSET, system_error(path, errno));
    }
    if (n == 0) break;
    pem.append(buffer, static_cast<std::size_t>(n));
    // A file over 1 MiB is refused during reading, before all of it is in memory.
    if (pem.size() > 1024 * 1024) throw CryptError(win::NTE_BAD_KEYSET, path.string() + ": not a key file");
  }
  if (pem.empty()) throw CryptError(win::NTE_NO_KEY);
  try {
    return PrivateKeyFromPem(pem);
  } catch (const CryptError&) {
    // The parser's own message is dropped; the caller gets only the file name and NTE_BAD_KEYSET.
    throw CryptError(win::NTE_BAD_KEYSET, path.string() + ": not an RSA private key");
  }
}

void KeyStore::store_key(std::string_view container, const EVP_PKEY* key) const {
  const auto path = path_of(container);
  ensure_directory(path.parent_path());
  // Encoding happens before any file is opened, so a key that cannot be encoded leaves the
  // container as it was.
  const std::string pem = PrivateKeyToPem(key);
  // Replaced as a whole, so an interrupted write never leaves a container with half a key;
  // owner-only from the first byte on.
  try {
    AtomicFile file(path, 0600);
    file.write(pem);
    file.commit(Replace::Yes);
  } catch (const FileError& e) {
    throw CryptError(win::NTE_FAIL, system_error(e.path(), e.code()));
  }
}

}  // namespace zun::crypto
