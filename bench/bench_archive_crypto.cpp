// Packing speed of a large package: zip (deflate 6, PKWARE encryption) plus exchange-file
// encryption, and the way back, against `gzip -6` of the same document in the same run.
// Target: zip+encrypt takes at most 1.3 times as long as gzip -6. Exits 1 on a missed
// target, 2 when the package does not come back byte for byte.
// Usage: bench_archive_crypto [MB]   (document size, default 200)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "bench_cpu.hpp"
#include "zip/archive.hpp"
#include "crypto/cryptoapi_blob.hpp"
#include "crypto/endecrypt.hpp"
#include "base/hex.hpp"
#include "crypto/key_store.hpp"
#include "crypto_test_util.hpp"

namespace {

using namespace zun::crypto;
using namespace zun::zip;
using zun::BytesToHex;
namespace fs = std::filesystem;
// Bound on ours / gzip: with gzip taking 10 s, zip+encrypt may take at most 13 s.
constexpr double kTargetRatio = 1.3;

// A package document of transaction records as the exporter writes them: CR LF lines, TAB
// indentation, 1000 records per section, values that repeat the way real data does.
std::uint64_t write_document(const std::string& path, std::uint64_t target_bytes) {
  std::ofstream out(path, std::ios::binary);
  std::uint64_t written = 0;
  // A fixed seed makes every run and every machine write the same document, so the sizes and
  // compression results of different runs can be compared.
  std::uint32_t seed = 20260305;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // One linear congruential step; dropping the low 8 bits discards the bits whose period is
    // shortest.
    return seed >> 8;
  };
  static const char* kFuels[] = {"АИ-92", "АИ-95", "ДТ", "АИ-98", "Газ"};
  std::string chunk;
  chunk += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  chunk += "<RequestsData PackageId=\"{6F9619FF-8B86-D011-B42D-00CF4FC964FF}\" Emitent=\"12\" Filial=\"3\" "
           "DateTimeCreate=\"2026-03-05T12:00:00Z\" Version=\"2.9.5.0\">\r\n";
  std::uint64_t record = 0;
  // On the first pass chunk holds the XML header; each pass adds one section of 1000 records, so
  // the document overshoots the target by at most one section plus the closing tag, and the real
  // size is returned.
  while (written + chunk.size() < target_bytes) {
    chunk += "\t<TRN_OC_LIST>\r\n";
    for (int i = 0; i < 1000; ++i, ++record) {
      const auto card = 7826010000000000ull + next() % 50000;
      const auto amount = next() % 100000;
      chunk += "\t\t<TRN_OC>\r\n";
      chunk += fmt::format("\t\t\t<ID>{}</ID>\r\n", 100000000 + record);
      chunk += fmt::format("\t\t\t<CARD_NUM>{}</CARD_NUM>\r\n", card);
      chunk += fmt::format("\t\t\t<ID_CLIENT>{}</ID_CLIENT>\r\n", card % 9000);
      chunk += fmt::format("\t\t\t<ID_POS>{}</ID_POS>\r\n", next() % 800);
      // Months are 1 to 3 after a literal "0", and days are 1 to 28, so every date is valid in
      // every month.
      chunk += fmt::format("\t\t\t<TRN_DATE>2026-0{}-{:02}T{:02}:{:02}:{:02}Z</TRN_DATE>\r\n", 1 + next() % 3, 1 + next() % 28,
                           next() % 24, next() % 60, next() % 60);
      chunk += fmt::format("\t\t\t<SERVICE>{}</SERVICE>\r\n", kFuels[next() % 5]);
      chunk += fmt::format("\t\t\t<AMOUNT>{}.{:02}</AMOUNT>\r\n", amount / 100, amount % 100);
      chunk += fmt::format("\t\t\t<PRICE>{}.{:02}</PRICE>\r\n", 50 + next() % 20, next() % 100);
      chunk += fmt::format("\t\t\t<SUMMA>{}.{:02}</SUMMA>\r\n", next() % 6000, next() % 100);
      chunk += fmt::format("\t\t\t<DISCOUNT>{}</DISCOUNT>\r\n", next() % 4 == 0 ? "0.5" : "0");
      chunk += fmt::format("\t\t\t<TRN_TYPE>{}</TRN_TYPE>\r\n", next() % 3);
      chunk += fmt::format("\t\t\t<PURSE>{}</PURSE>\r\n", 1 + next() % 4);
      chunk += "\t\t\t<TERMINAL>T" + std::to_string(next() % 3000) + "</TERMINAL>\r\n";
      chunk += "\t\t\t<ADDRESS>г. Москва, ул. Ленина, д. " + std::to_string(1 + next() % 200) + "</ADDRESS>\r\n";
      chunk += "\t\t\t<COMMENT/>\r\n";
      chunk += "\t\t</TRN_OC>\r\n";
    }
    chunk += "\t</TRN_OC_LIST>\r\n";
    // Writing each section as it is built keeps only about one section in memory, not the whole
    // document.
    out << chunk;
    written += chunk.size();
    chunk.clear();
  }
  chunk += "</RequestsData>\r\n";
  out << chunk;
  written += chunk.size();
  // Checked once at the end: any failed earlier write leaves the stream in its failed state.
  if (!out) throw std::runtime_error("cannot write " + path);
  return written;
}

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  // steady_clock is unaffected by adjustments to the wall clock during a run.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Compares in 1 MiB blocks; a length difference shows up as differing gcounts on some read, and
// when both files end together the next reads return 0 for both, which yields true.
bool same_file(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (ba.compare(0, static_cast<std::size_t>(fa.gcount()), bb, 0, static_cast<std::size_t>(fb.gcount())) != 0) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Decimal megabytes: 200 gives a target of 200,000,000 bytes.
    const std::uint64_t megabytes = argc > 1 ? std::stoull(argv[1]) : 200;
    zun::testing::TempDir dir;
    const std::string doc = dir / "ZUNOCExport_0001203_20260305120000000.xml";
    const std::string order = dir / "XmlOrderList.xml";
    const double size_mb = static_cast<double>(write_document(doc, megabytes * 1000 * 1000)) / 1e6;
    zun::testing::write_file(order, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<XmlOrderList/>\r\n");
    fs::create_directories(dir / "out");

    const std::string key_dir = dir / "keys";
    const auto receiver = generate_rsa_key(kMaxReceiverKeyBits);
    // The receiver's private key goes into the import container, where DecryptExchangeFile looks
    // for it; its public key, as hex, is what EncryptExchangeFile is given.
    KeyStore(key_dir).store_key(kImportContainer, receiver.get());
    const std::string public_hex = BytesToHex(export_public_key_blob(receiver.get()));
    // Default-constructed, so the built-in secrets supply the zip password.
    const Secrets secrets;

    // Best of two runs each, so a stray hiccup of the machine does not decide the result.
    double ours = 1e9, back = 1e9, gzip = 1e9;
    std::uint64_t dat_bytes = 0;
    for (int run = 0; run < 2; ++run) {
      std::string zip, dat = dir / "out/package.dat", error;
      ours = std::min(ours, seconds([&] {
        zip = ZipFiles({doc, order}, dir / "out", secrets.export_zip_password);
        if (!EncryptExchangeFile(zip, dat, public_hex, kExportContainer, error, key_dir)) throw std::runtime_error(error);
      }));
      // Read before cleanup, while the .dat of this run still exists.
      dat_bytes = fs::file_size(dat);
      fs::remove(zip);
      // Clears the previous run's unpacked files so this run unzips into an empty folder; the last
      // run's Temp stays for the byte comparison after the loop.
      fs::remove_all(dir / "Temp");
      back = std::min(back, seconds([&] {
        if (!DecryptExchangeFile(dat, zip, kImportContainer, error, key_dir)) throw std::runtime_error(error);
        if (!UnzipFile(zip, dir / "Temp", secrets.export_zip_password)) throw std::runtime_error("unzip failed");
      }));
      fs::remove(zip);
      fs::remove(dat);
      // Timed through std::system, so shell start-up counts against gzip too; doc.gz is
      // overwritten on each run and its size is read after the loop.
      gzip = std::min(gzip, seconds([&] {
        const std::string command = "gzip -6 -c " + zun::crypto_testing::shell_quote(doc) + " > " +
                                    zun::crypto_testing::shell_quote(dir / "out/doc.gz");
        if (std::system(command.c_str()) != 0) throw std::runtime_error("gzip failed");
      }));
    }
    const auto gz_bytes = fs::file_size(dir / "out/doc.gz");
    // Compares the original with the copy the last run unpacked into Temp under the same file
    // name.
    const bool intact = same_file(doc, (dir.path() / "Temp" / fs::path(doc).filename()).string());
    // Example: 6.5 s against 5.0 s gives 1.30 and passes; 6.6 s gives 1.32 and fails.
    const double ratio = ours / gzip;

    std::cout << fmt::format("document: {:.1f} MB, package .dat {:.1f} MB, gzip -6 {:.1f} MB\n", size_mb, dat_bytes / 1e6,
                             gz_bytes / 1e6);
    std::cout << fmt::format("figure: zip_encrypt: {:.1f} MB/s ({:.2f} s)\n", size_mb / ours, ours);
    std::cout << fmt::format("figure: decrypt_unzip: {:.1f} MB/s ({:.2f} s)\n", size_mb / back, back);
    std::cout << fmt::format("figure: gzip6: {:.1f} MB/s ({:.2f} s)\n", size_mb / gzip, gzip);
    std::cout << fmt::format("figure: zip_encrypt_vs_gzip6: {:.2f} x (target <= {:.1f})\n", ratio, kTargetRatio);
    // Flushed so the printf output of print_cpu_split follows these lines.
    std::cout << std::flush;
    zun::bench::print_cpu_split();
    // The integrity check comes before the speed check, so a broken round trip exits with 2 even
    // when the target was also missed.
    if (!intact) {
      std::cout << "FAILED: the unpacked document differs from the original\n";
      return 2;
    }
    if (ratio > kTargetRatio) {
      std::cout << "FAILED: zip+encrypt is slower than the target\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    // Any exception, including a non-numeric size argument rejected by stoull, also ends with exit
    // code 2.
    std::cerr << "bench_archive_crypto: " << e.what() << "\n";
    return 2;
  }
}
