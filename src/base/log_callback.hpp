// The log callback (OnLog) that every reporting object holds: a message without time stamp
// and the flag `always` (false = only with ExtendedLog on). Lives at the bottom of the module
// graph so records and mappers can report without knowing the journal.
// Reporting never fails the caller: use report()/report_error(), which swallow everything.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zun {

using LogCallback = std::function<void(const std::string& message, bool always)>;

// Calls `log` if set; never throws.
inline void report(const LogCallback& log, const std::string& message, bool always = true) noexcept {
  if (!log) return;
  try {
    log(message, always);
  } catch (...) {
  }
}

// The journal's error line convention: "Error: " + message.
inline void report_error(const LogCallback& log, std::string_view message) noexcept {
  try {
    report(log, "Error: " + std::string(message), true);
  } catch (...) {
  }
}

}  // namespace zun
