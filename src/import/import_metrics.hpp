// The monitoring counters of ImportSvc since its workers started, as the import manager's thread
// counts them, and their Prometheus metric families. Owned and used by that thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "import/package_importer.hpp"
#include "service/metrics.hpp"

namespace zun::importing {

struct ImportCounters {
  std::uint64_t packages_imported = 0;
  std::uint64_t packages_rolled_back = 0;
  std::uint64_t packages_refused = 0;        // another format version: moved to "Error"
  std::uint64_t packages_imported_before = 0;  // received again after their import: not applied
  std::uint64_t attempts_stayed = 0;           // attempts that left the package to be tried again
  std::map<std::string, std::uint64_t> requests_applied;  // per section name (request kind)
  double last_cycle_seconds = 0;
  DateTime last_success;  // zero until a cycle has ended without an error

  // Adds one attempt's outcome and, for an imported package, its requests per section.
  void count(const PackageOutcome& outcome, const std::map<std::string, std::uint64_t>& applied);
  // Packages that reached an outcome, for noticing that a cycle did something.
  std::uint64_t packages_done() const {
    return packages_imported + packages_rolled_back + packages_refused + packages_imported_before;
  }
};

std::vector<service::MetricFamily> import_metric_families(const ImportCounters& counters);

}  // namespace zun::importing
