// Writes a data document of 1,000,000 table-driven records of 20 fields each through the
// streaming writer into a spool file and prints records per second, MB/s and the peak resident
// memory of the process. Targets: at least 300 MB/s, and under 64 MB peak resident memory.
//
// usage: bench_document_writer [RECORDS] [FOLDER]   (defaults 1000000, the system temp folder)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_cpu.hpp"
#include "records/field_table.hpp"
#include "records/package_header.hpp"
#include "records/xml_writer.hpp"

namespace {

using namespace zun;
using namespace zun::records;

// A record shaped like a transaction: 6 integers, 5 float-15, 2 float-9, 4 texts, 3 dates.
class BenchRecord final : public TableRecord<BenchRecord> {
 public:
  BenchRecord() : TableRecord("TRN_OC") {}
  // Defined below, from kFields and kProcedure.
  static FieldTable<BenchRecord> fields();
  static const WebProcedure& web_procedure();

  std::int32_t client_id = 0, client_type = 0, emitent = 0, filial = 0, pos = 0, service = 0;
  double amount = 0, cost_pos = 0, cost_client = 0, price_pos = 0, price_client = 0;
  double odometer = 0, rfid = 0;
  std::string guid, card, holder, comment;
  DateTime date_of, date_answer, birth;
};

using B = BenchRecord;
// Twenty entries, one per member; entries without .kind use the Field default.
const Field<B> kFields[] = {
    {.member = &B::client_id, .element = "ID"},
    {.member = &B::client_type, .element = "Type"},
    {.member = &B::guid, .element = "Trn_GUID", .kind = Kind::Text},
    {.member = &B::emitent, .element = "EmitentID"},
    {.member = &B::filial, .element = "FilialNum"},
    {.member = &B::pos, .element = "POSID"},
    {.member = &B::card, .element = "Card_Number", .kind = Kind::Text},
    {.member = &B::date_of, .element = "Date_Of", .kind = Kind::DateTime},
    {.member = &B::service, .element = "ServiceID"},
    {.member = &B::amount, .element = "Amount", .kind = Kind::Float15},
    {.member = &B::cost_pos, .element = "Cost_On_POS", .kind = Kind::Float15},
    {.member = &B::cost_client, .element = "Cost_Client", .kind = Kind::Float15},
    {.member = &B::price_pos, .element = "Price_On_POS", .kind = Kind::Float15},
    {.member = &B::price_client, .element = "Price_Client", .kind = Kind::Float15},
    {.member = &B::odometer, .element = "Odometr", .kind = Kind::Float9},
    {.member = &B::rfid, .element = "RfidNum", .kind = Kind::Float9},
    {.member = &B::holder, .element = "CardHolder", .kind = Kind::Unicode},
    {.member = &B::comment, .element = "AccTrnComment", .kind = Kind::Unicode},
    {.member = &B::date_answer, .element = "Date_Of_Answer", .kind = Kind::DateTime},
    {.member = &B::birth, .element = "Ad_birth", .kind = Kind::Date},
};
const WebProcedure kProcedure{"zun_exp_utils.none"};
// The table is built from the whole array, so adding or removing an entry changes the field count
// with no other edit.
FieldTable<B> BenchRecord::fields() { return kFields; }
const WebProcedure& BenchRecord::web_procedure() { return kProcedure; }

// A pool of varied records, written round robin: what is measured is the writer.
std::vector<BenchRecord> make_pool(int n) {
  // 1000 records are built once, before timing starts, so building them is not measured.
  std::vector<BenchRecord> pool(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    BenchRecord& r = pool[static_cast<std::size_t>(i)];
    r.client_id = 100000 + i * 37;
    r.client_type = 1 + i % 4;
    r.emitent = 12;
    r.filial = 3;
    r.pos = 1 + i % 250;
    r.service = 1 + i % 8;
    r.amount = 10.0 + (i % 5000) / 100.0;
    r.price_pos = 47.2445 + (i % 13) * 0.5;
    r.price_client = r.price_pos - 0.25;
    r.cost_pos = r.amount * r.price_pos;
    r.cost_client = r.amount * r.price_client;
    r.odometer = 123456.7 + i;
    // Every third record holds -1 and the others values above 1e11, so Float9 output sees both a
    // negative value and a large one.
    r.rfid = i % 3 == 0 ? -1 : 1e11 + i * 1013.0;
    char guid[40];
    // "{" plus 8 hex digits, the 16-character middle, 12 hex digits and "}" make 38 characters
    // plus the terminator, which fits in the 40-byte buffer.
    std::snprintf(guid, sizeof guid, "{%08X-1A2B-4C3D-8E9F-%012X}", 0x5A000000u + static_cast<unsigned>(i),
                  0xABC000u + static_cast<unsigned>(i) * 7u);
    r.guid = guid;
    r.card = std::to_string(7800000000000LL + i * 11LL);
    // Alternates Cyrillic text with text holding & and <, which XML output must escape.
    r.holder = i % 2 ? "Иванов Иван Иванович" : "Petrov & Sons <LLC>";
    // Every fifth comment is empty.
    r.comment = i % 5 == 0 ? "" : "Заправка по карте №" + std::to_string(i);
    // Days stop at 28, so every month gives a valid date.
    r.date_of = DateTime::from_parts(2026, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60);
    // Every fourth record gets a default DateTime; the others get a time one hour (3,600,000 ms)
    // after date_of.
    r.date_answer = i % 4 == 0 ? DateTime() : r.date_of.plus_ms(3600000);
    r.birth = DateTime::from_parts(1970 + i % 40, 1 + i % 12, 1 + i % 28);
  }
  return pool;
}

double peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is divided by 1024 once, so 65,536 KiB prints as 64.0.
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes atol return 0, and then no records are written.
  const long records = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const std::filesystem::path folder = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  constexpr double kTargetMbPerSecond = 300;
  constexpr double kTargetPeakMb = 64;

  const auto pool = make_pool(1000);
  const PackageHeader header{"{0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}", 12, 3,
                             DateTime::from_parts(2026, 12, 10, 22, 31, 15, 123)};
  // The document is written to the .part path and is measured and removed under the target name.
  const std::filesystem::path target = folder / data_file_name(12, 3, header.date_time_create);
  std::filesystem::path spool = target;
  spool += ".part";

  // The clock covers constructing the writer, all the records and SaveToFile; the closing brace
  // ends the writer's scope before the clock is read.
  const auto start = std::chrono::steady_clock::now();
  {
    TXMLGenerator doc(DocumentKind::Data, header, spool);
    doc.set_transient();  // as the exporter writes its data document
    auto section = doc.BeginSection("TRN_OC_LIST");
    // i % 1000 cycles through the pool: with 1,000,000 records, each pooled record is written 1000
    // times.
    for (long i = 0; i < records; ++i) section.add(&pool[static_cast<std::size_t>(i % 1000)]);
    doc.SaveToFile(target.string());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double megabytes = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
  // Removed so that repeated runs do not fill the folder.
  std::filesystem::remove(target);

  const double mb_per_second = megabytes / seconds;
  // The peak covers the whole process, pool and set-up included.
  const double peak = peak_rss_mb();
  std::printf("figure: records %ld records of 20 fields\n", records);
  std::printf("figure: document_size %.1f MB\n", megabytes);
  std::printf("figure: elapsed %.3f s\n", seconds);
  std::printf("figure: records_per_second %.0f records/s\n", static_cast<double>(records) / seconds);
  std::printf("figure: throughput %.1f MB/s (target >= %.0f)\n", mb_per_second, kTargetMbPerSecond);
  std::printf("figure: peak_rss %.1f MB (target < %.0f)\n", peak, kTargetPeakMb);
  zun::bench::print_cpu_split();
  bool ok = true;
  if (mb_per_second < kTargetMbPerSecond) {
    std::printf("MISSED: throughput below %.0f MB/s\n", kTargetMbPerSecond);
    ok = false;
  }
  // The limit is strict: a peak of exactly 64.0 misses.
  if (peak >= kTargetPeakMb) {
    std::printf("MISSED: peak resident memory not below %.0f MB\n", kTargetPeakMb);
    ok = false;
  }
  // Exit code 1 when either target is missed.
  return ok ? 0 : 1;
}
