// The monitoring counters of ExportSvc since its workers started, as the export manager counts
// them, and their Prometheus metric families. Owned and used by the manager's thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "service/metrics.hpp"

namespace zun::exporting {

class TEmitentPackageExport;

struct ExportCounters {
  std::uint64_t packages_built = 0;
  std::uint64_t packages_delivered = 0;
  std::uint64_t packages_failed = 0;  // not delivered, or the export itself failed
  std::uint64_t delivered_bytes = 0;
  std::map<std::string, std::uint64_t> records;  // per section name (data type)
  double last_cycle_seconds = 0;
  DateTime last_success;  // zero until a cycle has delivered all of its packages

  // Adds what one finished exporter did.
  void count(const TEmitentPackageExport& exporter);
};

std::vector<service::MetricFamily> export_metric_families(const ExportCounters& counters);

}  // namespace zun::exporting
