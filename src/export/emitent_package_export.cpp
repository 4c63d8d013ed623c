/*
 * Builds one emitent data package from start to end. The constructor opens the data document in
 * the work folder, streams its bytes into a zip as it is written, and starts the order list.
 * Export registers the package id, writes the order list and the sections that section_order
 * lists, saves the document, closes the zip with the order list added, may encrypt it, and
 * delivers it to the sharing folder or to the mail sender. Only a shared-folder delivery records
 * the send date here. The repeated exporter skips registration and reuses an existing id.
 */
#include "export/emitent_package_export.hpp"

#include "crypto/guid.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>


#include "crypto/endecrypt.hpp"
#include "base/error.hpp"
#include "export/folder_delivery.hpp"
#include "base/files.hpp"

namespace zun::exporting {
namespace fs = std::filesystem;
using records::TExchangeDataType;
using T = records::TExchangeDataType;

namespace {

// Counts what a mapper hands on, for the monitoring counters; a discarded section counts none.
class CountingSink final : public records::RecordSink {
 public:
  // Both references must outlive the sink. The count is written through to the caller's variable,
  // which ExportSection adds to m_record_counts once the read returns.
  CountingSink(records::RecordSink& inner, std::uint64_t& count) : m_inner(inner), m_count(count) {}
  void add(std::unique_ptr<records::TPersistentObject> record) override {
    m_inner.add(std::move(record));
    ++m_count;
  }
  // Sets the count to zero rather than subtracting: the inner section drops everything added so
  // far, so none of those records reach the document.
  void discard() noexcept override {
    m_inner.discard();
    m_count = 0;
  }

 private:
  records::RecordSink& m_inner;
  std::uint64_t& m_count;
};

// Size in bytes, or 0 when the file cannot be examined; that 0 then also reaches DeliveredBytes
// and the byte counter.
std::uint64_t size_of(const std::string& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// Separator written to the log after each new package; the repeated export does not write it.
const std::string kDashes(23, '-');

// One block of the section order: which packages it belongs to and when it is written.
enum class When { Always, Ppr, OcSource, LnrSource, NotPpr };
// new_package lists the types written for a new package, repeated_package those written when a
// listed package is rebuilt; an empty list adds nothing in that mode.
struct Block {
  When when;
  std::vector<TExchangeDataType> new_package;
  std::vector<TExchangeDataType> repeated_package;
  bool ends_package = false;  // nothing after this block when it was written
};

// section_order scans these blocks from top to bottom, so their order is the order of the sections
// in the document. The Ppr block ends the scan, so in PPR mode only the Always block and the Ppr
// block contribute.
const std::vector<Block>& blocks() {
  static const std::vector<Block> kBlocks = {
      {When::Always, {T::PackageConfirmList, T::StatusRequestList}, {}},
      {When::Ppr,
       {T::EmitentConfigsList, T::CouponRequestStateList, T::CouponSettingList, T::CouponLimitList, T::CouponList},
       {T::CouponRequestStateList, T::CouponSettingList, T::CouponLimitList, T::CouponList},
       true},
      {When::OcSource, {T::NewClientListOc}, {}},
      {When::LnrSource, {T::NewClientListLnr}, {}},
      {When::NotPpr,
       {T::ServiceList, T::EmitentList, T::EmitentConfigsList, T::PosList, T::ClientTarifList,
        T::ClientTarifPriceList, T::ClientTarifDiscountList, T::AdParamsList, T::PosPricesList, T::RfidParamsList},
       {T::PosPricesList, T::PosList, T::ClientTarifList, T::ClientTarifPriceList, T::ClientTarifDiscountList}},
      {When::OcSource,
       {T::ClientExportOcList, T::HolderOcList, T::AccountList, T::CardOcList, T::PurseList, T::MifareCardList,
        T::MifareClnList, T::TrnOcList, T::IbsTrnOcList, T::DrStateList, T::DdStateList, T::OilStateList,
        T::OnlLimCardReqStateList, T::OnlLimitsList, T::OnlCardList, T::OnlCardLimitList,
        T::CouponRequestStateList, T::CouponSettingList, T::CouponLimitList, T::CouponList,
        T::OnlCustomerBalanceList},
       {T::ClientExportOcList, T::HolderOcList, T::AccountList, T::CardOcList, T::PurseList, T::TrnOcList,
        T::IbsTrnOcList, T::DrStateList, T::DdStateList, T::OilStateList, T::OnlLimCardReqStateList,
        T::OnlLimitsList, T::OnlCardList, T::OnlCardLimitList, T::CouponRequestStateList, T::CouponSettingList,
        T::CouponLimitList, T::CouponList, T::OnlCustomerBalanceList}},
      {When::LnrSource,
       {T::ClientExportLnrList, T::HolderLnrList, T::CardLnrList, T::AdClientParamsList, T::TrnLnrList,
        T::IbsTrnLnrList},
       {T::ClientExportLnrList, T::HolderLnrList, T::CardLnrList, T::TrnLnrList, T::IbsTrnLnrList}},
  };
  return kBlocks;
}

// source_data 0 selects both the Oc and the Lnr blocks, 1 only Oc, and 2 only Lnr; any other value
// selects neither. All source-bound blocks are off in PPR mode. Example: export_ppr false and
// source_data 2 select Always, NotPpr and both Lnr blocks.
bool block_applies(When when, bool export_ppr, int source_data) {
  switch (when) {
    case When::Always: return true;
    case When::Ppr: return export_ppr;
    case When::NotPpr: return !export_ppr;
    case When::OcSource: return !export_ppr && (source_data == 0 || source_data == 1);
    case When::LnrSource: return !export_ppr && (source_data == 0 || source_data == 2);
  }
  // Reached only for a value outside the enum.
  return false;
}

// Only the number goes into the log; system_reason gives the matching text.
std::string errno_text(int code) { return std::to_string(code); }

std::string system_reason(int code) { return std::generic_category().message(code); }

// Also false when the path is a directory or cannot be examined.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Replaces the last extension (a.xml becomes a.zip); a name without an extension gets one
// appended.
std::string with_extension(const std::string& path, const char* extension) {
  return fs::path(path).replace_extension(extension).string();
}

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

// Example: repeated false and export_ppr true give PackageConfirmList and StatusRequestList, then
// the Ppr block's five types, and the scan stops there, so 7 types in all. With repeated true,
// export_ppr false and source_data 1, the Always and NewClientListOc blocks have empty repeated
// lists, so only NotPpr's five and the second OcSource block's types follow.
std::vector<TExchangeDataType> section_order(bool repeated, bool export_ppr, int source_data) {
  std::vector<TExchangeDataType> order;
  for (const auto& block : blocks()) {
    if (!block_applies(block.when, export_ppr, source_data)) continue;
    const auto& types = repeated ? block.repeated_package : block.new_package;
    order.insert(order.end(), types.begin(), types.end());
    if (block.ends_package) break;
  }
  return order;
}

// Maps the stored parameters onto the settings field by field; the mail recipient comes from
// SMTPGet and the zip password from the secrets.
ExportSettings ExportSettings::from(const settings::TParamsStorage& params) {
  ExportSettings s;
  s.source_data = params.SOURCE_DATA;
  s.client_type = params.CLIENT_TYPE_EXPORT;
  s.save_to_backup = params.SAVE_TO_BACKUP;
  s.export_ppr = params.ExportPPR;
  s.encrypt = params.EnableExportEncrypt;
  s.public_key = params.ExportPublicKey;
  s.recipient = params.SMTPGet;
  s.zip_password = params.secrets.export_zip_password;
  s.key_dir = params.KeyDir;
  return s;
}

// Both factory methods return the base type; only the repeated one keeps a given package id
// instead of a fresh one.
std::unique_ptr<TEmitentPackageExport> PackageExporterFactory::new_package(const ExportJob& job,
                                                                           records::TdmOCOutDataModule& data_module) {
  return std::make_unique<TEmitentPackageExport>(job, data_module);
}

std::unique_ptr<TEmitentPackageExport> PackageExporterFactory::repeated_package(
    const ExportJob& job, records::TdmOCOutDataModule& data_module, const std::string& package_id) {
  return std::make_unique<TRepeatedPackageExport>(job, data_module, package_id);
}

// ---- TEmitentPackageExport ----

TEmitentPackageExport::TEmitentPackageExport(const ExportJob& job, records::TdmOCOutDataModule& data_module)
    : TEmitentPackageExport(job, data_module, crypto::NewGuid()) {}

// The public constructor passes a new GUID here, and TRepeatedPackageExport passes the id it
// repeats. The order of the steps below matters: FileName must be set before FullFileName and the
// zip name are used, and the zip must exist before copy_to links the document to it.
TEmitentPackageExport::TEmitentPackageExport(const ExportJob& job, records::TdmOCOutDataModule& data_module,
                                             std::string package_id)
    : TFileDataFactory(job.export_folder, ""),
      m_job(job),
      m_data_module(data_module),
      m_package_id(std::move(package_id)),
      m_created(job.clock->now()),
      m_outbox_folder(job.export_folder + "Outbox") {
  OnLog = job.log;
  m_session = job.session;
  std::error_code ec;
  fs::create_directories(m_outbox_folder, ec);  // a failure shows when the files are written
  FileName = BuildFileName();
  records::PackageHeader header{m_package_id, job.emitent_id, job.filial_id, m_created};
  // The data document grows in the work folder under a hidden name of its own (exporters
  // created within the same millisecond have the same data file name); it becomes the data
  // file when saved, and is removed with the exporter when it never was.
  m_data = std::make_unique<records::TXMLGenerator>(records::DocumentKind::Data, header, FullFileName());
  // The package is the zip; the data file goes with the exporter, and after a crash of the
  // machine the package is built again. Its gigabyte need not be forced onto the disk.
  m_data->set_transient();
  // The zip is built in the folder it is delivered from (the work folder, or the outbox in
  // mail mode), under a hidden name until it is complete.
  const std::string zip_folder = zun::include_trailing_path_delimiter(job.mail_mode ? m_outbox_folder : Folder);
  // The zip takes the data file's name with .zip in place of its extension.
  m_zip = std::make_unique<zip::ZipStream>(zip_folder + with_extension(FileName, ".zip"), job.settings.zip_password);
  // The entry's time is the current wall-clock time, not m_created.
  m_zip->begin_entry(FileName, ::time(nullptr));
  // From here on the document's bytes go into this entry. m_zip is declared before m_data, so it
  // is destroyed after the document that still writes to it.
  m_data->copy_to(*m_zip);
  // This document is given no path yet; WriteOrderList saves it to OrderListPath.
  m_order_list = std::make_unique<records::TXMLGenerator>(records::DocumentKind::OrderList, header);
}

// Derived from the emitent, the filial and the creation time, so two exporters of the same
// millisecond get the same name.
std::string TEmitentPackageExport::BuildFileName() const {
  return records::data_file_name(m_job.emitent_id, m_job.filial_id, m_created);
}

// Registration comes first because the package-bound sections read afterwards select their records
// by this id.
void TEmitentPackageExport::Export() {
  RegisterPackage();
  Log("New data PackageID =  " + m_package_id + " PackageName = " + FileName);
  WriteOrderList();
  WriteSections(false);
  SaveDeliverAndRecord();
  Log(kDashes);
}

// A database error is logged with the id and passed to HandleDBError instead of leaving this
// method. P_PACKAGE_ID is declared 38 characters long, the length of a braced GUID.
void TEmitentPackageExport::RegisterPackage() {
  try {
    db::Transaction transaction(*m_session);
    db::StoredProc proc("zun_export_out_pack.add_entries_to_package");
    proc.declare("P_PACKAGE_ID", db::DataType::Text, db::ParamDirection::Input, 38)
        .declare("P_DATETIME_CREATE", db::DataType::DateTime);
    proc.set_session(*m_session);
    proc.clear_values();
    proc.set("P_PACKAGE_ID", m_package_id);
    proc.set("P_DATETIME_CREATE", m_created);
    proc.execute();
    transaction.commit();
    Log("Packageid = " + m_package_id);
  } catch (const std::exception& e) {
    LogError("Packageid = " + m_package_id);
    LogError(e.what());
    HandleDBError(*m_session, e);
  }
}

// The order list names a single file, the data file. It is saved beside that file, later added to
// the zip, and then deleted.
void TEmitentPackageExport::WriteOrderList() {
  records::ObjectList files;
  files.push_back(std::make_unique<records::TExportFile>(FileName));
  m_order_list->AddSection(records::kOrderListSection, files);
  m_order_list->SaveToFile(OrderListPath());
}

void TEmitentPackageExport::WriteSections(bool repeated) {
  for (const auto type : section_order(repeated, m_job.settings.export_ppr, m_job.settings.source_data)) {
    ExportSection(type);
  }
}

// A lost connection throws and ends the export. A type without a mapper is skipped after only its
// name was logged.
void TEmitentPackageExport::ExportSection(TExchangeDataType type) {
  if (!m_session->connected()) throw zun::Error("connect err");
  const std::string name = records::TTypeRequestEnum::SectionName(type);
  Log(name);
  auto mapper = records::TMapperFactory::CreateMapper(type, *m_session, m_data_module);
  if (!mapper) return;
  mapper->OnLog = OnLog;
  // A mapper that fails discards what it wrote: the section is left out of the document.
  auto section = m_data->BeginSection(name);
  std::uint64_t count = 0;
  CountingSink sink(section, count);
  // Package-bound types are read by the package id, and all other types by the configured client
  // type.
  if (records::TTypeRequestEnum::IsPackageBound(type)) {
    mapper->ReadByPackage(m_package_id, sink);
  } else {
    mapper->ReadByClientType(m_job.settings.client_type, sink);
  }
  // A section that its mapper discarded adds 0 here through CountingSink.
  m_record_counts[name] += count;
}

// m_built is set only after the save returned; a save that throws leaves it false, and no delivery
// is tried.
void TEmitentPackageExport::SaveDeliverAndRecord() {
  m_data->SaveToFile(FullFileName());
  m_built = true;
  m_delivered = m_job.mail_mode ? DeliverByMail() : DeliverToSharedFolder();
  if (m_delivered && m_job.mail_mode) {
    // The letter is only on its way: the sender records the date once the server accepted it.
  } else if (m_delivered) {
    RecordSendDate();
  } else {
    // Telling the database it was sent would take the package off the repeat list and lose it.
    Log("Send date not recorded: package " + m_package_id + " was not delivered");
  }
}

// When encryption is off, the zip is returned unchanged. On success the zip is unlinked and dat is
// returned. On failure the result is empty and the zip stays.
std::string TEmitentPackageExport::EncryptIfEnabled(const std::string& zip, const std::string& dat) {
  if (!m_job.settings.encrypt) return zip;
  Log("Crypting exchange data files");
  std::string error_text;
  bool ok = false;
  try {
    ok = crypto::EncryptExchangeFile(zip, dat, m_job.settings.public_key, crypto::kExportContainer, error_text,
                                     m_job.settings.key_dir);
  } catch (const std::exception& e) {
    // A key that is not hex text, an unreadable archive: the same outcome as a refused key.
    error_text = e.what();
  }
  if (!ok) {
    LogError("Cannot crypt data: " + error_text);
    return {};
  }
  Log("Exchange data files crypted");
  // A failed unlink is only logged; the encrypted file is still delivered.
  if (::unlink(zip.c_str()) != 0) LogError("Cannot delete archive file. Error #" + errno_text(errno));
  return dat;
}

// A missing data file or order list throws before anything is zipped. The name that FinishZip
// commits is the one encrypted and copied.
bool TEmitentPackageExport::DeliverToSharedFolder() {
  const std::string data_file = FullFileName();
  if (!file_exists(data_file)) throw zun::Error("File " + data_file + " not found ");
  if (!file_exists(OrderListPath())) throw zun::Error("File " + OrderListPath() + " not found ");
  const std::string zip = FinishZip();
  if (zip.empty()) return false;
  // The .dat name sits beside the zip and, unlike in mail mode, is not made unique.
  const std::string file = EncryptIfEnabled(zip, with_extension(zip, ".dat"));
  if (file.empty()) return false;  // the archive and the order list stay for the operator

  const std::string sharing = zun::include_trailing_path_delimiter(m_job.sharing_folder);
  // The target may be named differently from the source; copy.target holds the path actually used,
  // which is logged and kept as DeliveredFile.
  const CopyOutcome copy = copy_into_folder(file, sharing, file_name_of(file));
  if (copy.copied) {
    const std::string target_name = file_name_of(copy.target);
    Log("Pack and send to: " + sharing + target_name + " PackageID = " + m_package_id);
    m_delivered_file = copy.target;
    m_delivered_bytes = size_of(copy.target);
    // After a copy, the local file is moved into Folder/Back under the target's name or deleted. A
    // failure there is only logged and does not undo the delivery.
    if (m_job.settings.save_to_backup) {
      const std::string back = Folder + "Back";
      std::error_code ec;
      fs::create_directories(back, ec);
      if (::rename(file.c_str(), (back + "/" + target_name).c_str()) == 0) {
        LogMsg("File " + target_name + " moved to " + back, false);
      } else {
        LogError("Moving " + file + " file error #" + errno_text(errno));
      }
    } else if (::unlink(file.c_str()) == 0) {
      Log("File " + file_name_of(file) + " deleted from work directory");
    } else {
      LogError("Deleting" + file + " error #" + errno_text(errno));
    }
  } else {
    LogError("Moving file error #" + errno_text(copy.error_code));
    LogError("Cannot copy " + file + " into " + sharing + ": " + system_reason(copy.error_code));
  }
  // Deleted whether or not the copy worked, since it is already inside the zip; an encryption
  // failure returns earlier and leaves it.
  RemoveOrderList();
  return copy.copied;
}

// The zip was built in the outbox. Without a sender, or after a failed encryption, nothing is
// handed over and the result is false, while the order list is still removed.
bool TEmitentPackageExport::DeliverByMail() {
  const std::string data_file = FullFileName();
  if (!file_exists(data_file)) throw zun::Error("File " + data_file + " not found ");
  if (!file_exists(OrderListPath())) throw zun::Error("File " + OrderListPath() + " not found ");
  const std::string zip = FinishZip();
  if (zip.empty()) return false;
  const std::string dat =
      m_job.settings.encrypt ? zun::GetUniqueFileName(with_extension(zip, ".dat")) : std::string();
  const std::string file = EncryptIfEnabled(zip, dat);
  bool handed_over = false;
  if (!file.empty() && m_job.sender != nullptr) {
    // Measured before the hand-over: the sending thread moves the file once the letter is out.
    const std::uint64_t bytes = size_of(file);
    handed_over =
        m_job.sender->SendPackage(file, m_job.settings.recipient, m_job.filial_id, m_job.emitent_id, FileName,
                                  m_package_id);
    if (handed_over) {
      Log("SendPackage mail " + file);
      m_delivered_file = file;
      m_delivered_bytes = bytes;
    }
  }
  RemoveOrderList();
  return handed_over;
}

// Runs as its own committed transaction on the given session.
void record_send_date(db::Session& session, const std::string& package_id) {
  db::Transaction transaction(session);
  db::StoredProc proc("zun_export_out_pack.ADD_SEND_DATE_TO_PACKAGE");
  proc.declare("P_PACKAGE_ID", db::DataType::Text, db::ParamDirection::Input, 38);
  proc.set_session(session);
  proc.clear_values();
  proc.set("P_PACKAGE_ID", package_id);
  proc.execute();
  transaction.commit();
}

// Errors are logged and passed to HandleDBError like those of registration, so a failed record
// never ends the export.
void TEmitentPackageExport::RecordSendDate() {
  try {
    record_send_date(*m_session, m_package_id);
  } catch (const std::exception& e) {
    LogError("Packageid = " + m_package_id);
    LogError(e.what());
    HandleDBError(*m_session, e);
  }
}

// A second call throws because m_zip was reset. end_entry closes the data entry that has been
// streamed since construction, the order list becomes a second entry, and the zip gets its final
// name only at commit.
std::string TEmitentPackageExport::FinishZip() {
  if (!m_zip) throw zun::Error("The package of " + FullFileName() + " has already been zipped");
  m_zip->end_entry();
  m_zip->add_file(OrderListPath());
  std::string name = m_zip->commit_under_free_name();
  m_zip.reset();
  return name;
}

// The result of the unlink is not checked.
void TEmitentPackageExport::RemoveOrderList() { ::unlink(OrderListPath().c_str()); }

// ---- TRepeatedPackageExport ----

TRepeatedPackageExport::TRepeatedPackageExport(const ExportJob& job, records::TdmOCOutDataModule& data_module,
                                               std::string package_id)
    : TEmitentPackageExport(job, data_module, std::move(package_id)) {}

// Differs from a new package: no registration, the repeated lists of section_order, and no
// separator line at the end.
void TRepeatedPackageExport::Export() {
  WriteOrderList();
  Log("Repeated Export PackageID =  " + PackageId() + " PackageName = " + FileName);
  WriteSections(true);
  SaveDeliverAndRecord();
}

}  // namespace zun::exporting
