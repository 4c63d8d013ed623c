// TEmitentPackageImport: applies one unpacked inbound package document to the OC database. It
// checks the header (version, this OC's emitent and filial), registers the package in a
// transaction of its own, then applies every record and marks the package imported in one
// transaction: all of the package's records, or none. A package id already marked imported is
// not applied again (a stop between the commit and the move to "Back" would otherwise apply it
// twice). The document is streamed, so its size does not set the memory used. Created, run
// once and destroyed by the import manager's thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/date_time.hpp"
#include "db/session.hpp"
#include "import/package_importer.hpp"
#include "records/file_data_factory.hpp"
#include "records/package_stream.hpp"
#include "records/request_factory.hpp"

namespace zun::importing {

class TEmitentPackageImport : public records::TFileDataFactory {
 public:
  // `folder` is the work folder "Temp" with a trailing '/'; `session` must outlive the importer.
  TEmitentPackageImport(int emitent, db::Session& session, std::string file_name, std::string folder, int filial,
                        records::inbound::RequestOptions options = {});

  // Returns when the import ran (committed, rolled back after a failing record, or skipped as
  // imported already). Throws EFatalError for another format version; zun::Error for a missing
  // or unreadable document, a session that is not or no longer connected, a header of another
  // issuer, or a failure of the moment (is_transient_fault) during the registration or the
  // records, after which nothing of the records stays.
  void Import() override;

  // Import() as the package manager sees it: the outcome of the attempt. Never throws.
  PackageOutcome Run();

  // How Import() ended, and the requests it committed per section name, for the monitoring
  // counters. Stays until Import() returns.
  PackageOutcome::Kind result = PackageOutcome::Kind::Stays;
  std::map<std::string, std::uint64_t> applied;

  std::string PackageId;
  DateTime DateTimeCreate;
  std::string Version;
  records::PackageStreamLimits Limits;
  // Sections a document may have: like its records, bounded so that a small archive cannot
  // make a long import of nothing.
  std::size_t max_sections = 10000;

 private:
  void ReadHeader(const records::XmlElement& root);
  void RegisterPackage();
  // Every section and record, and the imported mark; false when the package was imported
  // already and nothing was applied.
  bool ApplyRecords(records::PackageStream& document);
  void SetImported();

  int m_emitent;
  int m_filial;
  records::inbound::RequestOptions m_options;
};

// The importer the package manager calls: a TEmitentPackageImport on `session` for each
// unpacked document.
struct ImportCounters;

// `counters`, when given, counts each package's outcome; it must outlive the importer.
PackageImporter make_package_importer(db::Session& session, LogCallback log,
                                      records::inbound::RequestOptions options = {},
                                      ImportCounters* counters = nullptr);

}  // namespace zun::importing
