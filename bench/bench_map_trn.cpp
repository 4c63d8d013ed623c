// Maps the TRN_OC rows of one package (1,000,000 by default) from the reference OC database into
// a data document file, the way the export does, and prints rows per second and the peak resident
// memory of the process; next to it, the time psql needs to COPY the same procedure's rows to
// /dev/null. It does so through each database backend asked for: libpq (figures without a
// suffix) and ODBC with the PostgreSQL ODBC driver (figures ending in "_odbc"), in the same run.
// Targets: mapping within 1.3 times the COPY time through libpq and 2.5 times through ODBC (the
// driver costs about four times libpq's client CPU per row), peak resident memory under 64 MB
// for either. Each side runs twice and the faster run counts, so that neither pays for a cold
// cache alone.
//
// usage: bench_map_trn [ROWS] [FOLDER] [--backend libpq|odbc|both]   (defaults 1000000, a
//        multiple of 1000, the temporary folder of the tests, both; FOLDER is where the document
//        is written)
// Needs a server in the libpq environment (PGHOST, PGPORT, PGUSER) and the reference database
// loaded as template ZUN_TEST_TEMPLATE_DB, as scripts/test.sh sets up:
//   eval "$(scripts/pgcluster.sh start /tmp/zun-bench)"
//   createdb zun_template && PGDATABASE=zun_template db/load.sh
//   ZUN_TEST_TEMPLATE_DB=zun_template build/bin/bench_map_trn
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_args.hpp"
#include "bench_cpu.hpp"
#include "base/error.hpp"
#include "db/session.hpp"
#include "records/mapper_factory.hpp"
#include "records/package_header.hpp"
#include "records/xml_writer.hpp"
#include "support/pg_fixture.hpp"

extern char** environ;

namespace {

using namespace zun;
using namespace zun::records;
using Steady = std::chrono::steady_clock;

const char* const kPackageId = "{B3E5C7A9-1D2F-4E6A-8B0C-2D4F6A8C0E1B}";

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// Peak resident set of this process (VmHWM) since the last reset_peak_rss(), in MB.
double peak_rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// Starts the peak over from the current resident set, so that each backend's run counts alone.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// psql COPY of the procedure's rows to /dev/null; returns its wall time.
double time_copy(const std::string& database) {
  const std::string sql = fmt::format(
      "COPY (SELECT * FROM zun_export_out_pack.get_trn_oc_list(p_package_id => '{}')) TO STDOUT", kPackageId);
  std::vector<std::string> args = {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", database, "-c", sql};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Steady::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "psql", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw zun::Error("cannot start psql");
  int status = 0;
  waitpid(pid, &status, 0);
  const double elapsed = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw zun::Error("psql COPY failed");
  return elapsed;
}

// CPU seconds of this process so far.
struct Cpu {
  double user = 0;
  double system = 0;
};
Cpu cpu_now() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {sec(ru.ru_utime), sec(ru.ru_stime)};
}

struct MapRun {
  double seconds = 0;
  double user = 0;    // CPU of this process: decoding, mapping, formatting
  double system = 0;  // mostly the document's writes
  std::uintmax_t bytes = 0;
  bool ok = false;
};

// The export's way: the mapper streams the rows into a spooled section, the document is saved.
MapRun time_mapping(db::Session& session, const std::filesystem::path& folder) {
  TdmOCOutDataModule data_module;
  auto mapper = TMapperFactory::CreateMapper(TExchangeDataType::TrnOcList, session, data_module);
  mapper->OnLog = [](const std::string& line, bool) { std::fprintf(stderr, "%s\n", line.c_str()); };
  const PackageHeader header{kPackageId, 12, 3, DateTime::from_parts(2026, 12, 10, 22, 31, 15, 123)};
  const auto target = folder / data_file_name(12, 3, header.date_time_create);
  auto spool = target;
  spool += ".part";

  MapRun run;
  const Cpu cpu_start = cpu_now();
  const auto start = Steady::now();
  {
    TXMLGenerator doc(DocumentKind::Data, header, spool);
    doc.set_transient();  // as the exporter writes its data document
    {
      auto section = doc.BeginSection(TTypeRequestEnum::SectionName(TExchangeDataType::TrnOcList));
      run.ok = mapper->ReadByPackage(kPackageId, section);
    }
    doc.SaveToFile(target.string());
  }
  run.seconds = seconds_since(start);
  const Cpu cpu_end = cpu_now();
  run.user = cpu_end.user - cpu_start.user;
  run.system = cpu_end.system - cpu_start.system;
  run.bytes = std::filesystem::file_size(target);
  std::filesystem::remove(target);
  return run;
}

// Drops the records: what mapping costs without the document.
class DroppingSink final : public RecordSink {
 public:
  void add(std::unique_ptr<TPersistentObject>) override {}
  void discard() noexcept override {}
};

double time_mapping_only(db::Session& session) {
  TdmOCOutDataModule data_module;
  auto mapper = TMapperFactory::CreateMapper(TExchangeDataType::TrnOcList, session, data_module);
  DroppingSink sink;
  const auto start = Steady::now();
  if (!mapper->ReadByPackage(kPackageId, sink)) throw zun::Error("the mapper failed");
  return seconds_since(start);
}

struct Backend {
  const char* name;
  bool odbc;
  const char* suffix;
  double target_ratio;
};

}  // namespace

int main(int argc, char** argv) {
  const zun::bench::BenchArgs args = zun::bench::parse_bench_args(argc, argv);
  const std::vector<std::string>& positional = args.positional;
  const std::string& backend_choice = args.backend;
  const long rows = !positional.empty() ? std::atol(positional[0].c_str()) : 1'000'000;
  if (rows < 1000 || rows % 1000 != 0 || !args.backend_known()) {
    std::fprintf(stderr, "usage: bench_map_trn [ROWS] [FOLDER] [--backend libpq|odbc|both]   (ROWS a multiple of 1000)\n");
    return 2;
  }
  constexpr double kTargetPeakMb = 64;
  const Backend all[] = {{"libpq", false, "", 1.3}, {"odbc", true, "_odbc", 2.5}};

  try {
    zun::testing::TestDatabase db;
    const auto setup = Steady::now();
    db.admin().exec(fmt::format("SELECT zun_demo.generate_transactions({})", rows / 1000));
    db.admin().exec(fmt::format("SELECT zun_export_out_pack.add_entries_to_package('{}', now()::timestamp)",
                                kPackageId));
    db.admin().exec("VACUUM ANALYZE zun.trn_oc");
    db.admin().exec("VACUUM ANALYZE zun.package_entries");
    const long entered = std::stol(db.admin()
                                       .scalar(fmt::format("SELECT count(*) FROM zun.package_entries WHERE "
                                                           "package_id = '{}' AND type_name = 'TRN_OC_LIST'",
                                                           kPackageId))
                                       .value());
    std::printf("set-up: %ld TRN_OC rows entered in %.1f s\n", entered, seconds_since(setup));
    std::printf("figure: rows %ld TRN_OC rows\n", entered);
    bool ok = entered == rows;
    if (!ok) std::printf("MISSED: %ld rows entered, %ld expected\n", entered, rows);

    zun::testing::TempDir temp("bench_map_trn");
    const std::filesystem::path folder = positional.size() > 1 ? std::filesystem::path(positional[1]) : temp.path();
    for (const Backend& backend : all) {
      if (backend_choice != "both" && backend_choice != backend.name) continue;
      std::printf("backend: %s\n", backend.name);
      auto session = db.connect_via(backend.odbc);
      double copy_seconds = 1e9;
      MapRun best;
      best.seconds = 1e9;
      double records_only = 1e9;
      reset_peak_rss();
      for (int round = 0; round < 2; ++round) {
        copy_seconds = std::min(copy_seconds, time_copy(db.name()));
        const MapRun run = time_mapping(*session, folder);
        if (!run.ok) {
          std::printf("MISSED: the mapper failed (%s)\n", backend.name);
          return 1;
        }
        if (run.seconds < best.seconds) best = run;
        records_only = std::min(records_only, time_mapping_only(*session));
      }
      const double peak = peak_rss_mb();
      session.reset();

      const double ratio = best.seconds / copy_seconds;
      const char* sfx = backend.suffix;
      std::printf("figure: document_size%s %.1f MB\n", sfx, static_cast<double>(best.bytes) / 1e6);
      std::printf("figure: copy_elapsed%s %.3f s (psql COPY to /dev/null)\n", sfx, copy_seconds);
      std::printf("figure: map_elapsed%s %.3f s (cpu: user %.3f s, system %.3f s)\n", sfx, best.seconds, best.user,
                  best.system);
      std::printf("figure: map_without_document_elapsed%s %.3f s (rows into records only)\n", sfx, records_only);
      std::printf("figure: rows_per_second%s %.0f rows/s\n", sfx, static_cast<double>(entered) / best.seconds);
      std::printf("figure: copy_rows_per_second%s %.0f rows/s\n", sfx, static_cast<double>(entered) / copy_seconds);
      std::printf("figure: map_to_copy_ratio%s %.2f (target <= %.1f)\n", sfx, ratio, backend.target_ratio);
      std::printf("figure: peak_rss%s %.1f MB (target < %.0f)\n", sfx, peak, kTargetPeakMb);
      if (ratio > backend.target_ratio) {
        std::printf("MISSED: mapping through %s slower than %.1f times the COPY\n", backend.name, backend.target_ratio);
        ok = false;
      }
      if (peak >= kTargetPeakMb) {
        std::printf("MISSED: peak resident memory through %s not below %.0f MB\n", backend.name, kTargetPeakMb);
        ok = false;
      }
    }
    zun::bench::print_cpu_split();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_map_trn: %s\n", e.what());
    return 2;
  }
}
