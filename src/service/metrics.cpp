#include "service/metrics.hpp"

#include <cmath>
#include <ctime>

#include <sys/stat.h>

#include <cstdio>

#include "base/atomic_file.hpp"
#include "base/error.hpp"

namespace zun::service {
namespace {

// Label values escape backslash, double quote and line feed; help text only backslash and
// line feed (the text format's rules).
std::string escaped(const std::string& text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Counts stay exact integers; fractions keep enough digits to round-trip.
  char text[40];
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    std::snprintf(text, sizeof text, "%.0f", value);
  else
    std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

std::string format_metrics(const std::vector<MetricFamily>& families) {
  std::string out;
  for (const auto& family : families) {
    out += "# HELP " + family.name + " " + escaped(family.help, false) + "\n";
    out += "# TYPE " + family.name + (family.type == MetricType::Counter ? " counter\n" : " gauge\n");
    for (const auto& [labels, value] : family.samples) {
      out += family.name;
      if (!labels.empty()) {
        out += "{";
        bool first = true;
        for (const auto& [key, text] : labels) {
          if (!first) out += ",";
          first = false;
          out += key + "=\"" + escaped(text, true) + "\"";
        }
        out += "}";
      }
      out += " " + number(value) + "\n";
    }
  }
  return out;
}

double unix_seconds(DateTime local_time) {
  const DateTimeParts p = local_time.parts();
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  tm.tm_isdst = -1;  // the wall time says which; mktime works it out
  const std::time_t t = std::mktime(&tm);
  return static_cast<double>(t) + p.millisecond / 1000.0;
}

MetricsFile::MetricsFile(std::string folder, std::string file_stem)
    : m_folder(std::move(folder)), m_file_stem(std::move(file_stem)) {}

std::string MetricsFile::path() const { return m_folder + "/" + m_file_stem + ".prom"; }

void MetricsFile::write(const std::vector<MetricFamily>& families) const {
  if (!enabled()) return;
  // The collector runs as another user: the file must be readable by others, whatever the umask.
  AtomicFile file(path(), 0644);
  if (::fchmod(file.fd(), 0644) != 0) throw Error("Cannot write file \"" + path() + "\": cannot set its mode");
  file.write(format_metrics(families));
  file.commit();
}

void MetricsFile::publish(const std::vector<MetricFamily>& families, const LogCallback& log) noexcept {
  if (!enabled()) return;
  try {
    write(families);
    m_failing = false;
  } catch (const std::exception& e) {
    if (!m_failing) report_error(log, std::string("Metrics file not written: ") + e.what());
    m_failing = true;
  }
}

}  // namespace zun::service
