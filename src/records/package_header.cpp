#include "records/package_header.hpp"

#include <cstdio>

namespace zun::records {

std::string package_file_name(std::string_view prefix, std::int32_t emitent, std::int32_t filial, DateTime created,
                              std::string_view extension) {
  const auto p = created.parts();
  char buf[64];
  // printf's "%.5d" is the peers' own way of padding, negative numbers included.
  std::snprintf(buf, sizeof buf, "%.5d%.2d_%04d%02d%02d%02d%02d%02d%03d", emitent, filial, p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.millisecond);
  std::string name(prefix);
  name += buf;
  name += extension;
  return name;
}

}  // namespace zun::records
