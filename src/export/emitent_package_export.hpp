// The package exporters: TEmitentPackageExport builds, delivers and records one new package of
// this installation's emitent; TRepeatedPackageExport rebuilds a package the database lists
// for repetition, under its old id. Each is created, run once with Export() and freed by the
// manager thread; freeing it deletes its data file from the work folder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "export/package_export.hpp"
#include "records/file_data_factory.hpp"
#include "records/mapper_factory.hpp"
#include "records/xml_writer.hpp"
#include "zip/zip_stream.hpp"

namespace zun::exporting {

// The data types of a package in the order they are written, for the given settings.
// A repeated package holds only package-bound types.
std::vector<records::TExchangeDataType> section_order(bool repeated, bool export_ppr, int source_data);


// ADD_SEND_DATE_TO_PACKAGE for `package_id`, committed; throws what the database raised.
void record_send_date(db::Session& session, const std::string& package_id);

class TEmitentPackageExport : public records::TFileDataFactory {
 public:
  // Creates the outbox folder (and the work folder) when missing, fixes the creation time and
  // the package id, and starts both documents. Throws zun::Error when the data document cannot
  // be started in the work folder.
  TEmitentPackageExport(const ExportJob& job, records::TdmOCOutDataModule& data_module);

  // Registers the package, writes, zips, optionally encrypts and delivers it, and records the
  // send date once it was delivered. Failures it can go on after are logged; what escapes
  // (a lost session, a missing file, an archive that cannot be written) ends the cycle.
  void Export() override;
  virtual std::string BuildFileName() const;

  const std::string& PackageId() const { return m_package_id; }
  DateTime CreationTime() const { return m_created; }
  // After Export: the package file was copied into the sharing folder or handed to the sender.
  bool Delivered() const { return m_delivered; }
  // After Export: where the package went (the copy in the sharing folder, or the file handed
  // to the sender); empty when it was not delivered.
  const std::string& DeliveredFile() const { return m_delivered_file; }
  // After Export: the data document was saved (the package was built), the size of the file
  // delivered, and the records written per section name (for the monitoring counters).
  bool Built() const { return m_built; }
  std::uint64_t DeliveredBytes() const { return m_delivered_bytes; }
  const std::map<std::string, std::uint64_t>& RecordCounts() const { return m_record_counts; }

 protected:
  TEmitentPackageExport(const ExportJob& job, records::TdmOCOutDataModule& data_module, std::string package_id);

  void WriteOrderList();
  void WriteSections(bool repeated);
  // Saves the data document, delivers the package and records the send date when delivered.
  void SaveDeliverAndRecord();

  const ExportJob m_job;
  records::TdmOCOutDataModule& m_data_module;

 private:
  void RegisterPackage();
  void ExportSection(records::TExchangeDataType type);
  bool DeliverToSharedFolder();
  bool DeliverByMail();
  // Encrypts `zip` into `dat` when encryption is on; the file to deliver, or empty after a
  // failure (logged).
  std::string EncryptIfEnabled(const std::string& zip, const std::string& dat);
  void RecordSendDate();
  void RemoveOrderList();
  // Completes the package zip (the data document's entry, then the order list) and gives it
  // its name; returns that name.
  std::string FinishZip();
  std::string OrderListPath() const { return Folder + records::kOrderListFileName; }

  std::string m_package_id;
  DateTime m_created;
  std::string m_outbox_folder;
  // The package zip, compressed while the data document is written (declared first: the
  // document sends its bytes here until it is saved).
  std::unique_ptr<zip::ZipStream> m_zip;
  std::unique_ptr<records::TXMLGenerator> m_data;
  std::unique_ptr<records::TXMLGenerator> m_order_list;
  bool m_delivered = false;
  std::string m_delivered_file;
  bool m_built = false;
  std::uint64_t m_delivered_bytes = 0;
  std::map<std::string, std::uint64_t> m_record_counts;
};

class TRepeatedPackageExport final : public TEmitentPackageExport {
 public:
  TRepeatedPackageExport(const ExportJob& job, records::TdmOCOutDataModule& data_module, std::string package_id);
  void Export() override;
};

}  // namespace zun::exporting
