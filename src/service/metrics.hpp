// Counters of a service for monitoring, written as one Prometheus text-format file that the node
// exporter's textfile collector reads ("<folder>/<name>.prom"). The file is replaced atomically,
// so the collector never reads half of it. A Metrics object belongs to the worker thread that
// counts; the file is written by that thread too.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/date_time.hpp"
#include "base/log_callback.hpp"

namespace zun::service {

enum class MetricType { Counter, Gauge };

// One metric family with its samples; a sample's labels are name/value pairs.
struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::Counter;
  std::vector<std::pair<std::map<std::string, std::string>, double>> samples;
};

// The exposition text of `families` in the order given (HELP, TYPE, then the samples).
std::string format_metrics(const std::vector<MetricFamily>& families);

// Seconds since the Unix epoch of a local wall time, for "_timestamp_seconds" gauges.
double unix_seconds(DateTime local_time);

// The file a service writes: `folder` (the settings' MetricsDir) + "/" + `file_stem` + ".prom".
// With an empty folder nothing is written: metrics are off.
class MetricsFile {
 public:
  MetricsFile(std::string folder, std::string file_stem);
  bool enabled() const { return !m_folder.empty(); }
  std::string path() const;
  // Replaces the file with `families`; throws zun::Error naming the file when it cannot be.
  void write(const std::vector<MetricFamily>& families) const;
  // write() for a worker: monitoring must never stop the exchange, so a failure becomes one
  // error line through `log` per spell of failures (the next success ends the spell).
  void publish(const std::vector<MetricFamily>& families, const LogCallback& log) noexcept;

 private:
  std::string m_folder;
  std::string m_file_stem;
  bool m_failing = false;
};

}  // namespace zun::service
