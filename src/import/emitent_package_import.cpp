#include "import/emitent_package_import.hpp"

#include <sys/stat.h>

#include "base/error.hpp"
#include "base/printable.hpp"
#include "import/import_metrics.hpp"
#include "records/package_header.hpp"
#include "records/value_text.hpp"
#include "records/request_coupons.hpp"

namespace zun::importing {

using records::inbound::TPersistentObjectFactory;
using records::inbound::TTypeRequestEnum;

TEmitentPackageImport::TEmitentPackageImport(int emitent, db::Session& session, std::string file_name,
                                             std::string folder, int filial,
                                             records::inbound::RequestOptions options)
    : TFileDataFactory(std::move(folder), std::move(file_name)),
      m_emitent(emitent),
      m_filial(filial),
      m_options(options) {
  m_session = &session;
}

void TEmitentPackageImport::Import() {
  const std::string path = FullFileName();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw Error("File " + printable(path) + " not found ");
  if (!m_session->connected()) throw Error("Can not connect to database");

  // The whole document is read once before anything reaches the database: a document that is
  // not well-formed is refused like one that cannot be loaded, with nothing registered.
  {
    records::PackageStream check(path, Limits);
    records::read_data_header(check.root());
    std::size_t sections = 0;
    while (check.next_section()) {
      if (++sections > max_sections) {
        throw Error("The document has more than " + std::to_string(max_sections) + " sections");
      }
      while (check.next_record()) {
      }
    }
    check.finish();
  }

  records::PackageStream document(path, Limits);
  ReadHeader(document.root());
  try {
    if (!ApplyRecords(document)) {
      result = PackageOutcome::Kind::ImportedBefore;
      Log("Package " + printable(PackageId) + " was imported before: its records are not applied again");
    } else {
      result = PackageOutcome::Kind::Imported;
    }
  } catch (const std::exception& e) {
    applied.clear();
    LogError(e.what());
    LogError("Package " + printable(PackageId) + " rollback");
    HandleDBError(*m_session, e);
    // Not the package's fault: it is tried again, not filed as rolled back.
    if (is_transient_fault(e)) throw;
    result = PackageOutcome::Kind::RolledBack;
  }
  Log("RequestsPackage end");
}

PackageOutcome TEmitentPackageImport::Run() {
  try {
    Import();
    return {result, {}};
  } catch (const EFatalError& e) {
    return PackageOutcome::refused(e.what());
  } catch (const std::exception& e) {
    return PackageOutcome::stays(e.what());
  } catch (...) {
    return PackageOutcome::stays("unknown failure");
  }
}

void TEmitentPackageImport::ReadHeader(const records::XmlElement& root) {
  const records::PackageHeader header = records::read_data_header(root);
  PackageId = header.package_id;
  Log("Process PackageId = " + printable(PackageId, 64));
  DateTimeCreate = header.date_time_create;
  Version = header.version;
  if (Version != records::kFormatVersion) {
    throw EFatalError(std::string("Version of the package and services are not the same. Service version = ") +
                      records::kFormatVersion + " Package version = " + printable(Version, 64));
  }
  if (header.emitent != m_emitent || header.filial != m_filial) {
    // What the header holds, not the 0 a value that is no number reads as.
    const auto shown = [&root](const char* attribute, std::int32_t value) {
      const std::optional<std::string> text = root.attribute(attribute);
      if (!text) return std::string("(none)");
      if (records::parse_integer(*text)) return std::to_string(value);
      return "\"" + printable(*text, 64) + "\"";
    };
    throw Error("Package to other issuers EmitentPetrolId = " + shown("Emitent", header.emitent) +
                " FilialPetrolId = " + shown("Filial", header.filial));
  }
  RegisterPackage();
}

void TEmitentPackageImport::RegisterPackage() {
  try {
    db::Transaction transaction(*m_session);
    db::StoredProc proc("zun_export_out_pack.add_new_package");
    proc.declare("P_PACKAGE_ID", db::DataType::Text, db::ParamDirection::Input, 38)
        .declare("P_DATETIME_CREATE", db::DataType::DateTime);
    proc.set_session(*m_session);
    proc.clear_values();
    proc.set("P_PACKAGE_ID", PackageId);
    proc.set("P_DATETIME_CREATE", DateTimeCreate);
    proc.execute();
    transaction.commit();
  } catch (const std::exception& e) {
    LogError("Packageid = " + printable(PackageId, 64));
    LogError(e.what());
    HandleDBError(*m_session, e);
    // A registration refused for a passing reason would leave the package applied but
    // unregistered; it is tried again whole instead.
    if (is_transient_fault(e)) throw;
  }
}

bool TEmitentPackageImport::ApplyRecords(records::PackageStream& document) {
  db::Transaction transaction(*m_session);
  {
    db::StoredProc guard("zun_export_out_pack.begin_package_import");
    guard.declare("P_PACKAGE_ID", db::DataType::Text, db::ParamDirection::Input, 38)
        .declare("RESULT", db::DataType::Integer, db::ParamDirection::Result);
    guard.set_session(*m_session);
    guard.clear_values();
    guard.set("P_PACKAGE_ID", PackageId);
    guard.execute();
    if (guard.value("RESULT").as_integer() == 1) return false;  // the scope rolls back
  }

  // Requests whose procedures answer nothing are queued rather than waited for one by one; a
  // failure of one of them comes back at a later flush and is logged against its own record.
  db::CallQueue queue(*m_session);
  const auto log_failed = [this](const std::exception& e, const records::TPersistentObject* current) {
    const auto* db_error = dynamic_cast<const db::DatabaseError*>(&e);
    if (db_error != nullptr && !db_error->call_label().empty()) {
      Log(db_error->call_label());
    } else if (current != nullptr) {
      Log(current->Describe());
    }
  };
  // Called in a handler: an earlier queued call that failed is the package's error, since had it
  // run at once this record would never have been reached.
  const auto fail_record = [&](const std::exception& e, const records::TPersistentObject* current) {
    if (dynamic_cast<const db::DatabaseError*>(&e) == nullptr) {
      try {
        queue.flush();
      } catch (const std::exception& earlier) {
        log_failed(earlier, nullptr);
        throw;
      }
    }
    log_failed(e, current);
    throw;
  };
  records::inbound::CouponImport coupons;
  std::size_t empty_sections = 0;
  while (const std::optional<std::string> section = document.next_section()) {
    const auto kind = TTypeRequestEnum::TypeOfSection(*section);
    const std::unique_ptr<records::TPersistentObject> request = TPersistentObjectFactory::CreateRequest(kind, m_options);
    auto* coupon = dynamic_cast<records::inbound::TCouponRequestMain*>(request.get());
    // A section's name is written when its first record comes: thousands of empty sections
    // would otherwise cost a line flushed to disk each.
    bool named = false;
    while (const std::optional<records::XmlDocument> record = document.next_record()) {
      if (!named) {
        named = true;
        Log(printable(*section, 64));
        LogMsg("CodeName = " + std::string(request->ElementName()), false);
      }
      try {
        request->LoadFromXml(*record->root());
      } catch (const std::exception& e) {
        fail_record(e, nullptr);
        throw;  // not reached: fail_record rethrows
      }
      try {
        queue.label(request->Describe());
        request->SaveToDB(*m_session);
        if (coupon != nullptr) coupon->ProcessCoupons(*m_session, coupons);
        ++applied[*section];
      } catch (const std::exception& e) {
        fail_record(e, request.get());
        throw;
      }
    }
    if (named) {
      LogMsg(std::string(23, '-'), false);
    } else {
      ++empty_sections;
    }
  }
  if (empty_sections > 0) Log(std::to_string(empty_sections) + " section(s) without records");
  try {
    queue.flush();
  } catch (const std::exception& e) {
    log_failed(e, nullptr);
    throw;
  }
  SetImported();
  transaction.commit();
  return true;
}

void TEmitentPackageImport::SetImported() {
  db::StoredProc proc("zun_export_out_pack.set_status_imported");
  proc.declare("P_PACKAGE_ID", db::DataType::Text, db::ParamDirection::Input, 38);
  proc.set_session(*m_session);
  proc.clear_values();
  proc.set("P_PACKAGE_ID", PackageId);
  proc.execute();
}

PackageImporter make_package_importer(db::Session& session, LogCallback log, records::inbound::RequestOptions options,
                                      ImportCounters* counters) {
  return [&session, log = std::move(log), options, counters](const UnpackedPackage& package) {
    TEmitentPackageImport importer(package.emitent, session, package.xml_file_name, package.folder, package.filial,
                                   options);
    importer.OnLog = log;
    PackageOutcome outcome = importer.Run();
    if (counters) counters->count(outcome, importer.applied);
    return outcome;
  };
}

}  // namespace zun::importing
