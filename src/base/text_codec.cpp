#include "base/text_codec.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

namespace zun {

namespace {

// One iconv descriptor per conversion call: descriptors carry shift state and are not
// thread-safe, and opening one is cheap next to the hashing or cipher work around it.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
    if (m_cd == reinterpret_cast<iconv_t>(-1)) {
      throw TextCodecError(fmt::format("Cannot convert text from {} to {}: the conversion is not available", from, to));
    }
  }
  ~Iconv() { iconv_close(m_cd); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // Converts as much as possible; returns the errno of the stop (0 when all was converted)
  // and leaves `in` at the offending byte.
  int convert(std::string_view& in, std::string& out) {
    char buffer[1024];
    while (!in.empty()) {
      char* src = const_cast<char*>(in.data());
      std::size_t src_left = in.size();
      char* dst = buffer;
      std::size_t dst_left = sizeof buffer;
      const std::size_t rc = iconv(m_cd, &src, &src_left, &dst, &dst_left);
      const int err = rc == static_cast<std::size_t>(-1) ? errno : 0;
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      in.remove_prefix(in.size() - src_left);
      if (err == E2BIG) continue;
      if (err != 0) return err;
    }
    return 0;
  }

 private:
  iconv_t m_cd;
};

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string to_cp1251(std::string_view utf8) {
  Iconv cd("CP1251", "UTF-8");
  std::string out;
  out.reserve(utf8.size());
  std::string_view in = utf8;
  if (const int err = cd.convert(in, out); err != 0) {
    const auto offset = utf8.size() - in.size();
    if (err == EILSEQ && !in.empty()) {
      const auto len = std::min(in.size(), utf8_length(static_cast<unsigned char>(in.front())));
      throw TextCodecError(fmt::format("The character \"{}\" at byte {} has no Windows-1251 form",
                                       in.substr(0, len), offset));
    }
    throw TextCodecError(fmt::format("The text is not valid UTF-8 at byte {}", offset));
  }
  return out;
}

std::string from_cp1251(std::string_view cp1251) {
  Iconv cd("UTF-8", "CP1251");
  std::string out;
  out.reserve(cp1251.size() * 2);
  std::string_view in = cp1251;
  while (cd.convert(in, out) != 0) {
    if (in.empty()) break;
    // Only 0x98 lacks a character in the code page; anything else would be an iconv quirk.
    out.append(static_cast<unsigned char>(in.front()) == 0x98 ? "\xC2\x98" : "\xEF\xBF\xBD");
    in.remove_prefix(1);
  }
  return out;
}

bool fits_cp1251(std::string_view utf8) noexcept {
  try {
    to_cp1251(utf8);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zun
