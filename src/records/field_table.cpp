/*
 * Exact decimal text of currency values, for binding Currency parameters.
 */
#include "records/field_table.hpp"

#include <cstdlib>

namespace zun::records {

std::string currency_text(double value) {
  // Example: 0.5 gives 5000 units, so "0" and then "5000" trimmed to ".5". Example: -0.00004
  // rounds to 0 units and gives "0", with no sign.
  const auto units = static_cast<long long>(std::llround(value * 10000.0));
  std::string out = units < 0 ? "-" : "";
  const unsigned long long a = static_cast<unsigned long long>(std::llabs(units));
  out += std::to_string(a / 10000);
  unsigned long long frac = a % 10000;
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

}  // namespace zun::records
