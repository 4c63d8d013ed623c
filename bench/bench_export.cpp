// One package export of a million transaction rows from the reference database, end to end:
// registration, the sections, the document, the zip and the copy into the sharing folder.
// Measured against what the same data costs without us: psql COPY of the transaction
// procedure's rows for the same package to /dev/null, plus gzip -6 of the document we wrote.
// Targets: the whole export, registration included, within 0.8 times that sum through libpq
// and 1.0 times through ODBC (the package is compressed on every core while the document is
// written), the package at most 5% larger than gzip -6 of the document, and peak resident
// memory under 100 MB. The registration (the database's add_entries_to_package entering a
// million rows) is also timed apart, with the ratio without it printed beside. Each database
// backend asked for is measured in the same run: libpq (figures without a suffix) and ODBC
// with the PostgreSQL ODBC driver (figures ending in "_odbc").
// Exits 1 on a missed target, 2 when the run itself fails.
// Usage: bench_export [ROWS] [--backend libpq|odbc|both]   (default 1000000 and both; needs
//                     the libpq environment and ZUN_TEST_TEMPLATE_DB, as the tests do)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_args.hpp"
#include "bench_cpu.hpp"
#include "crypto/secrets.hpp"
#include "crypto_test_util.hpp"
#include "export/emitent_package_export.hpp"
#include "records/mapper_factory.hpp"
#include "support/pg_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using zun::crypto_testing::shell_quote;
constexpr double kTargetSizeRatio = 1.05;
constexpr double kTargetPeakMb = 100.0;

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident set of this process (VmHWM), in MB.
double peak_rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// Starts the peak over from the current resident set, so set-up does not count.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void system_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct Backend {
  const char* name;
  bool odbc;
  const char* suffix;
  double target_ratio;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    const zun::bench::BenchArgs args = zun::bench::parse_bench_args(argc, argv);
    const std::vector<std::string>& positional = args.positional;
    const std::string& backend_choice = args.backend;
    if (!args.backend_known()) {
      std::cerr << "usage: bench_export [ROWS] [--backend libpq|odbc|both]\n";
      return 2;
    }
    const Backend all[] = {{"libpq", false, "", 0.8}, {"odbc", true, "_odbc", 1.0}};
    const long rows = !positional.empty() ? std::stol(positional[0]) : 1'000'000;
    const long scale = std::max(1L, rows / 1000);  // the transaction area makes 1000 OC rows per unit
    zun::testing::TestDatabase db;
    auto& admin = db.admin();
    if (!admin.scalar("SELECT to_regproc('zun_demo.generate_transactions')::text")) {
      std::cerr << "bench_export: the reference database has no transaction data generator yet\n";
      return 2;
    }
    std::cout << fmt::format("generating {} transaction rows (scale {}) ...\n", scale * 1000, scale) << std::flush;
    const double gen = seconds([&] {
      admin.exec(fmt::format("SELECT zun_demo.generate_transactions({})", scale));
      // Only the OC transactions go into the package: the other tracked types stay out.
      admin.exec("DELETE FROM zun.tracked_tables WHERE type_name <> 'TRN_OC_LIST'");
      admin.exec("VACUUM ANALYZE");
    });
    std::cout << fmt::format("generated in {:.1f} s\n", gen);

    bool all_ok = true;
    for (const Backend& backend : all) {
      if (backend_choice != "both" && backend_choice != backend.name) continue;
      std::cout << "backend: " << backend.name << "\n";
      const std::string sfx = backend.suffix;
      zun::testing::TempDir dir;
      auto session = db.connect_via(backend.odbc);
      zun::records::TdmOCOutDataModule data_module;
      if (!zun::records::TMapperFactory::CreateMapper(zun::records::TExchangeDataType::TrnOcList, *session,
                                                      data_module)) {
        std::cerr << "bench_export: TRN_OC_LIST has no mapper yet\n";
        return 2;
      }
      zun::exporting::ExportJob job;
      job.session = session.get();
      job.emitent_id = 12;
      job.filial_id = 3;
      job.export_folder = dir / "export/";
      job.sharing_folder = dir / "share";
      fs::create_directories(job.sharing_folder);
      job.settings.zip_password = zun::crypto::Secrets{}.export_zip_password;
      job.settings.key_dir = dir / "keys";
      std::string journal_errors;
      // The exporter reports "Packageid = ..." as soon as the database has registered the package.
      std::chrono::steady_clock::time_point registered;
      job.log = [&](const std::string& line, bool) {
        if (line.rfind("Packageid = ", 0) == 0) registered = std::chrono::steady_clock::now();
        if (line.rfind("Error: ", 0) == 0) journal_errors += line + "\n";
      };

      // Best of two runs each, so a stray hiccup of the machine does not decide the result.
      double ours = 1e9, total = 1e9, registration = 0, copy = 1e9, gzip = 1e9, peak = 0;
      std::uint64_t xml_bytes = 0, package_bytes = 0, gzip_bytes = 0;
      for (int run = 0; run < 2; ++run) {
        // Every row counts as changed again. The entries (deleted with their package) are
        // emptied too: a million dead ones left by each run would slow the registration of the
        // next, so whichever backend ran later would pay for the earlier runs.
        admin.exec("DELETE FROM zun.packages");
        admin.exec("TRUNCATE zun.package_entries");
        fs::remove_all(job.sharing_folder);
        fs::create_directories(job.sharing_folder);
        auto exporter = std::make_unique<zun::exporting::TEmitentPackageExport>(job, data_module);
        reset_peak_rss();
        const auto start = std::chrono::steady_clock::now();
        exporter->Export();
        const auto end = std::chrono::steady_clock::now();
        peak = std::max(peak, peak_rss_mb());
        if (!exporter->Delivered()) throw std::runtime_error("the package was not delivered:\n" + journal_errors);
        const double t = std::chrono::duration<double>(end - start).count();
        const double r = std::chrono::duration<double>(registered - start).count();
        if (t - r < ours) {
          ours = t - r;
          total = t;
          registration = r;
        }
        xml_bytes = fs::file_size(exporter->FullFileName());
        package_bytes = fs::file_size(exporter->DeliveredFile());
        const std::string id = exporter->PackageId();
        const std::string xml = exporter->FullFileName();

        copy = std::min(copy, seconds([&] {
          system_or_throw("psql -X -q -d " + shell_quote(db.name()) + " -c " +
                          shell_quote("COPY (SELECT * FROM zun_export_out_pack.get_trn_oc_list('" + id +
                                      "')) TO STDOUT") +
                          " > /dev/null");
        }));
        gzip = std::min(gzip, seconds([&] { system_or_throw("gzip -6 -c " + shell_quote(xml) + " > /dev/null"); }));
        if (run == 0) {
          const auto gz = zun::crypto_testing::run("gzip -6 -c " + shell_quote(xml) + " | wc -c");
          if (gz.status != 0) throw std::runtime_error("gzip -6: " + gz.output);
          gzip_bytes = std::stoull(gz.output);
        }
      }
      if (!journal_errors.empty()) throw std::runtime_error("the export reported errors:\n" + journal_errors);

      const double reference = copy + gzip;
      const double ratio = total / reference;
      std::cout << fmt::format("package: {} rows, document {:.1f} MB, package zip {:.1f} MB\n", scale * 1000,
                               xml_bytes / 1e6, package_bytes / 1e6);
      std::cout << fmt::format("figure: export_wall{}: {:.2f} s (registration {:.2f} s + our work {:.2f} s)\n", sfx,
                               total, registration, ours);
      const double size_ratio = static_cast<double>(package_bytes) / static_cast<double>(gzip_bytes);
      std::cout << fmt::format("figure: package_size{}: {:.1f} MB (gzip -6 of the document: {:.1f} MB)\n", sfx,
                               package_bytes / 1e6, gzip_bytes / 1e6);
      std::cout << fmt::format("figure: package_vs_gzip6_size{}: {:.3f}x (target <= {:.2f}x)\n", sfx, size_ratio,
                               kTargetSizeRatio);
      std::cout << fmt::format("figure: peak_rss{}: {:.1f} MB (target < {:.0f} MB)\n", sfx, peak, kTargetPeakMb);
      std::cout << fmt::format("figure: psql_copy{}: {:.2f} s\n", sfx, copy);
      std::cout << fmt::format("figure: gzip6{}: {:.2f} s\n", sfx, gzip);
      std::cout << fmt::format("figure: export_vs_copy_plus_gzip{}: {:.2f}x (target <= {:.1f}x)\n", sfx, ratio,
                               backend.target_ratio);
      std::cout << fmt::format(
          "figure: export_without_registration_vs_copy_plus_gzip{}: {:.2f}x (for information)\n", sfx,
          ours / reference);
      std::cout << std::flush;
      const bool ok = ratio <= backend.target_ratio && size_ratio <= kTargetSizeRatio && peak < kTargetPeakMb;
      if (!ok) std::cout << "TARGET MISSED through " << backend.name << "\n";
      all_ok = all_ok && ok;
    }
    zun::bench::print_cpu_split();
    std::cout << (all_ok ? "targets met\n" : "TARGET MISSED\n");
    return all_ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "bench_export: " << e.what() << "\n";
    return 2;
  }
}
