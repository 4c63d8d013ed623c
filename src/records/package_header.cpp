#include "records/package_header.hpp"

#include <cstdio>

namespace zun::records {

std::string data_file_name(std::int32_t emitent, std::int32_t filial, DateTime created) {
  const auto p = created.parts();
  char buf[96];
  // printf's "%.5d" is the peers' own way of padding, negative numbers included.
  std::snprintf(buf, sizeof buf, "%s%.5d%.2d_%04d%02d%02d%02d%02d%02d%03d.xml", kDataFilePrefix,
                emitent, filial, p.year, p.month, p.day, p.hour, p.minute, p.second,
                p.millisecond);
  return buf;
}

}  // namespace zun::records
