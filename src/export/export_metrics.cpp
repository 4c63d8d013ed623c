/*
 * Adds the outcome of each finished exporter to ExportCounters and turns the counters into
 * Prometheus metric families: one unlabelled sample for each scalar counter or gauge, and one
 * sample per section name for the records counter.
 */
#include "export/export_metrics.hpp"

#include "export/emitent_package_export.hpp"

namespace zun::exporting {

// Built and delivered are counted on their own: a package that was built but not delivered counts
// as both built and failed, and bytes are added only for delivered packages.
void ExportCounters::count(const TEmitentPackageExport& exporter) {
  if (exporter.Built()) ++packages_built;
  if (exporter.Delivered()) {
    ++packages_delivered;
    delivered_bytes += exporter.DeliveredBytes();
  } else {
    ++packages_failed;
  }
  for (const auto& [section, n] : exporter.RecordCounts()) records[section] += n;
}

std::vector<service::MetricFamily> export_metric_families(const ExportCounters& c) {
  using service::MetricFamily;
  using service::MetricType;
  // Wraps a value as a single sample without labels.
  const auto one = [](double value) { return decltype(MetricFamily::samples){{{}, value}}; };
  std::vector<MetricFamily> families{
      {"zun_export_packages_built_total", "Packages whose data document was built.", MetricType::Counter,
       one(static_cast<double>(c.packages_built))},
      {"zun_export_packages_delivered_total", "Packages delivered into the shared folder or handed to the mail sender.",
       MetricType::Counter, one(static_cast<double>(c.packages_delivered))},
      {"zun_export_packages_failed_total", "Packages that were not delivered.", MetricType::Counter,
       one(static_cast<double>(c.packages_failed))},
      {"zun_export_delivered_bytes_total", "Bytes of the package files delivered.", MetricType::Counter,
       one(static_cast<double>(c.delivered_bytes))},
      {"zun_export_records_total", "Records written into packages, per data type (section).", MetricType::Counter, {}},
      {"zun_export_last_cycle_duration_seconds", "Duration of the last export cycle.", MetricType::Gauge,
       one(c.last_cycle_seconds)},
      {"zun_export_last_success_timestamp_seconds",
       "End of the last cycle that delivered all of its packages (0: none yet).", MetricType::Gauge,
       one(c.last_success.is_zero() ? 0.0 : service::unix_seconds(c.last_success))},
  };
  // families[4] is the records family, whose only samples are these per-section ones; reordering
  // the list above would attach them to another family.
  for (const auto& [section, n] : c.records)
    families[4].samples.push_back({{{"section", section}}, static_cast<double>(n)});
  return families;
}

}  // namespace zun::exporting
