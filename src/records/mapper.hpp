// Mappers: run one OC procedure that returns rows (the ref cursor P_DATASET) and turn every row
// into a new record. TAbstractMapper holds the run rules (transaction, error handling, logging);
// TWebOutMapper adds the OC data module whose procedure objects the export mappers run;
// TableMapper does the rest for a table-driven record. Rows stream from the session and every
// record goes straight on to a RecordSink, so a mapper never holds a whole result set.
// A mapper is used by one thread at a time, on that thread's session.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_callback.hpp"
#include "db/session.hpp"
#include "records/field_table.hpp"
#include "records/persistent_object.hpp"

namespace zun::records {

// How a mapper's procedure is called.
enum class MapperEntry {
  Package,     // input P_PACKAGE_ID (text, 38): the rows entered for a package
  ClientType,  // input P_CLIENT_TYPE (integer): the client-type exchange mode
  NoParams,    // only the cursor; run without transaction control
};

// Client-type exchange modes: 0 all clients, 1 firms, 2 private persons.
inline constexpr unsigned kAnyClientType = 0;  // no restriction
constexpr unsigned client_types(std::initializer_list<int> modes) {
  unsigned mask = 0;
  for (int m : modes) mask |= 1u << m;
  return mask;
}

struct MapperSpec {
  const char* procedure;  // name in zun_export_out_pack, letter case as the OC names it
  MapperEntry entry;
  unsigned client_types = kAnyClientType;  // modes for which the mapper reads at all
};

// The OC side's procedure objects of the export, one per procedure, each with its cursor.
class TdmOCOutDataModule {
 public:
  static constexpr const char* kSchema = "zun_export_out_pack";
  // The procedure object of `name`, declared on first use with the inputs of `entry`.
  db::StoredProc& Procedure(std::string_view name, MapperEntry entry);

 private:
  std::map<std::string, std::unique_ptr<db::StoredProc>, std::less<>> m_procs;
};

class TAbstractMapper {
 public:
  explicit TAbstractMapper(db::Session& session) : m_session(session) {}
  TAbstractMapper(const TAbstractMapper&) = delete;
  TAbstractMapper& operator=(const TAbstractMapper&) = delete;
  virtual ~TAbstractMapper() = default;

  // Creates one record from the current row. Throws zun::Error for a missing column. Returns
  // nullptr for a row that cannot become a record but must not cost the rest of the section
  // its place in the package: the mapper has then logged one "Error: " line naming the row.
  virtual std::unique_ptr<TPersistentObject> MapRow(const db::RowSet& row) = 0;
  // Around the rows of one run: BeginRows before the first MapRow on `rows` (a mapper may look
  // its columns up once there), EndRows after the last, also when the run fails.
  virtual void BeginRows(const db::RowSet& rows) { (void)rows; }
  virtual void EndRows() noexcept {}

  // Streaming entries: hand every record to `sink` as its row arrives. Return false, after
  // sink.discard(), when the type does not apply to the entry or mode, or when the procedure
  // failed; a failure is logged as one "Error: " line and does not propagate.
  virtual bool ReadByPackage(const std::string& package_id, RecordSink& sink);
  virtual bool ReadByClientType(int client_type, RecordSink& sink);

  // List entries over the streaming ones: an owning list (empty when there were no rows), or
  // nullptr when the type does not apply or the procedure failed.
  std::unique_ptr<ObjectList> GetByPackage(const std::string& package_id);
  std::unique_ptr<ObjectList> GetByClientType(int client_type);

  LogCallback OnLog;  // copied in by the creator

 protected:
  // Run `proc` on the mapper's session in a transaction of its own, committed at the end and
  // rolled back on failure, with the one input bound.
  bool OpenWithPackageId(const std::string& package_id, db::StoredProc& proc, RecordSink& sink);
  bool OpenWithClientType(int client_type, db::StoredProc& proc, RecordSink& sink);
  // Runs `proc` without transaction control of its own.
  bool OpenWithoutParams(db::StoredProc& proc, RecordSink& sink);

  void LogMsg(const std::string& text, bool always) { report(OnLog, text, always); }
  void LogError(const std::string& text) { report_error(OnLog, text); }

  db::Session& m_session;

 private:
  bool run(db::StoredProc& proc, RecordSink& sink);
};

class TWebOutMapper : public TAbstractMapper {
 public:
  TWebOutMapper(db::Session& session, TdmOCOutDataModule& data_module)
      : TAbstractMapper(session), DataModule(data_module) {}

  TdmOCOutDataModule& DataModule;
};

// A mapper described by a MapperSpec: the entries call its procedure as the call says.
class ProcedureMapper : public TWebOutMapper {
 public:
  ProcedureMapper(db::Session& session, TdmOCOutDataModule& data_module, const MapperSpec& call)
      : TWebOutMapper(session, data_module), m_call(call) {}

  bool ReadByPackage(const std::string& package_id, RecordSink& sink) override;
  bool ReadByClientType(int client_type, RecordSink& sink) override;
  const MapperSpec& call() const { return m_call; }

 private:
  const MapperSpec& m_call;
};

// The mapper of a table-driven record: each row fills a new Record from the Columns table (the
// record's own table unless its procedure names its columns differently), calling the procedure
// as its MapperSpec says. `call` must outlive the mapper (the type table's rows live for the program).
template <class Record, FieldTable<Record> (*Columns)() = &Record::fields>
class TableMapper : public ProcedureMapper {
 public:
  TableMapper(db::Session& session, TdmOCOutDataModule& data_module, const MapperSpec& call)
      : ProcedureMapper(session, data_module, call), m_columns(Columns()) {}

  std::unique_ptr<TPersistentObject> MapRow(const db::RowSet& row) override {
    auto record = std::make_unique<Record>();
    if (m_indexes.empty()) {
      map_fields(*record, m_columns, row);
    } else {
      map_fields(*record, m_columns, row, m_indexes);
    }
    return record;
  }
  // A large package maps a million rows: the columns are looked up by name once per run.
  void BeginRows(const db::RowSet& rows) override { m_indexes = column_indexes(m_columns, rows); }
  void EndRows() noexcept override { m_indexes.clear(); }

 private:
  FieldTable<Record> m_columns;
  std::vector<std::size_t> m_indexes;  // of the current run; empty outside a run
};

// Creates the mapper of a type from the type's spec; the type table holds one per type.
using CreateMapperFn = std::unique_ptr<TWebOutMapper> (*)(db::Session&, TdmOCOutDataModule&, const MapperSpec&);

template <class Mapper>
std::unique_ptr<TWebOutMapper> make_mapper(db::Session& session, TdmOCOutDataModule& data_module,
                                           const MapperSpec& call) {
  return std::make_unique<Mapper>(session, data_module, call);
}

}  // namespace zun::records
