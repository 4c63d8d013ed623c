/*
 * Turns each package attempt's outcome into running totals on ImportCounters, then renders those
 * totals as Prometheus metric families. count() is called once per attempt with that attempt's
 * requests per section. import_metric_families() later reads the counters and builds one
 * unlabelled sample per family, plus one labelled sample per counted section for requests applied.
 */
#include "import/import_metrics.hpp"

namespace zun::importing {

void ImportCounters::count(const PackageOutcome& outcome, const std::map<std::string, std::uint64_t>& applied) {
  using Kind = PackageOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Imported:
      ++packages_imported;
      // Only a committed package adds its per-section requests. For example, applied {"A": 3}
      // counted twice leaves requests_applied["A"] at 6, and a rolled-back package's sections are
      // never added.
      for (const auto& [section, n] : applied) requests_applied[section] += n;
      break;
    case Kind::RolledBack: ++packages_rolled_back; break;
    case Kind::ImportedBefore: ++packages_imported_before; break;
    case Kind::Refused: ++packages_refused; break;
    // Stays counts an attempt rather than a package, which is why packages_done() leaves it out.
    case Kind::Stays: ++attempts_stayed; break;
  }
}

std::vector<service::MetricFamily> import_metric_families(const ImportCounters& c) {
  using service::MetricFamily;
  using service::MetricType;
  // Builds a sample list holding a single sample with no labels and the given value.
  const auto one = [](double value) { return decltype(MetricFamily::samples){{{}, value}}; };
  // A last_success that is still zero is published as 0 instead of a converted time, so monitoring
  // can tell that no cycle has succeeded yet.
  std::vector<MetricFamily> families{
      {"zun_import_packages_imported_total", "Packages applied and committed.", MetricType::Counter,
       one(static_cast<double>(c.packages_imported))},
      {"zun_import_packages_rolled_back_total", "Packages rolled back after a failing request.", MetricType::Counter,
       one(static_cast<double>(c.packages_rolled_back))},
      {"zun_import_packages_refused_total", "Packages refused for good (moved to Error).", MetricType::Counter,
       one(static_cast<double>(c.packages_refused))},
      {"zun_import_packages_imported_before_total", "Packages received again after their import; not applied twice.",
       MetricType::Counter, one(static_cast<double>(c.packages_imported_before))},
      {"zun_import_attempts_stayed_total", "Attempts that left the package in the import folder to be tried again.",
       MetricType::Counter, one(static_cast<double>(c.attempts_stayed))},
      {"zun_import_requests_applied_total", "Requests of committed packages, per kind (section).", MetricType::Counter,
       {}},
      {"zun_import_last_cycle_duration_seconds", "Duration of the last import cycle.", MetricType::Gauge,
       one(c.last_cycle_seconds)},
      {"zun_import_last_success_timestamp_seconds", "End of the last import cycle without an error (0: none yet).",
       MetricType::Gauge, one(c.last_success.is_zero() ? 0.0 : service::unix_seconds(c.last_success))},
  };
  // Index 5 is the requests-applied family in the list above, so inserting or reordering entries
  // before it would put these section samples on another metric. With no section counted yet, that
  // family has no samples.
  for (const auto& [section, n] : c.requests_applied)
    families[5].samples.push_back({{{"section", section}}, static_cast<double>(n)});
  return families;
}

}  // namespace zun::importing
