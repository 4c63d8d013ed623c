#include "records/mapper.hpp"

#include <optional>

#include "base/error.hpp"

namespace zun::records {
namespace {

void close_rows(db::StoredProc& proc) noexcept {
  try {
    proc.rows().close();
  } catch (...) {
  }
}

void rollback_quietly(db::Session& session) noexcept {
  try {
    session.rollback();
  } catch (...) {
  }
}

}  // namespace

db::StoredProc& TdmOCOutDataModule::Procedure(std::string_view name, MapperEntry entry) {
  auto it = m_procs.find(name);
  if (it == m_procs.end()) {
    auto proc = std::make_unique<db::StoredProc>(std::string(kSchema) + "." + std::string(name));
    if (entry == MapperEntry::Package) {
      proc->declare("P_PACKAGE_ID", db::DataType::Text, db::ParamDirection::Input, 38);
    } else if (entry == MapperEntry::ClientType) {
      proc->declare("P_CLIENT_TYPE", db::DataType::Integer);
    }
    proc->declare("P_DATASET", db::DataType::Cursor, db::ParamDirection::Output);
    it = m_procs.emplace(std::string(name), std::move(proc)).first;
  }
  return *it->second;
}

bool TAbstractMapper::ReadByPackage(const std::string&, RecordSink& sink) {
  sink.discard();
  return false;
}

bool TAbstractMapper::ReadByClientType(int, RecordSink& sink) {
  sink.discard();
  return false;
}

std::unique_ptr<ObjectList> TAbstractMapper::GetByPackage(const std::string& package_id) {
  ListSink sink;
  if (!ReadByPackage(package_id, sink)) return nullptr;
  return std::make_unique<ObjectList>(sink.take());
}

std::unique_ptr<ObjectList> TAbstractMapper::GetByClientType(int client_type) {
  ListSink sink;
  if (!ReadByClientType(client_type, sink)) return nullptr;
  return std::make_unique<ObjectList>(sink.take());
}

bool TAbstractMapper::OpenWithPackageId(const std::string& package_id, db::StoredProc& proc,
                                        RecordSink& sink) {
  proc.set_session(m_session);
  proc.clear_values();
  try {
    proc.set("p_package_id", db::Value(package_id));
  } catch (const zun::Error& e) {
    sink.discard();
    LogError(e.what());
    return false;
  }
  return run(proc, sink);
}

bool TAbstractMapper::OpenWithClientType(int client_type, db::StoredProc& proc, RecordSink& sink) {
  proc.set_session(m_session);
  proc.clear_values();
  try {
    proc.set("p_client_type", db::Value(client_type));
  } catch (const zun::Error& e) {
    sink.discard();
    LogError(e.what());
    return false;
  }
  return run(proc, sink);
}

bool TAbstractMapper::OpenWithoutParams(db::StoredProc& proc, RecordSink& sink) {
  proc.set_session(m_session);
  proc.clear_values();
  return run(proc, sink);
}

// A run outside any transaction reads in a transaction of its own and commits it (the OC's
// procedures may note what they handed out). Inside a caller's transaction it reads there and
// leaves the end to the caller: committing would commit work the mapper did not begin. A failed
// statement has aborted the caller's transaction anyway, so that one is rolled back at once and
// the session goes on working (the caller's scope then refuses to report it committed).
bool TAbstractMapper::run(db::StoredProc& proc, RecordSink& sink) {
  std::optional<db::Transaction> own;
  try {
    if (!m_session.in_transaction()) own.emplace(m_session);
    proc.execute();
    db::RowSet& rows = proc.rows();
    struct RowsScope {
      TAbstractMapper& mapper;
      ~RowsScope() { mapper.EndRows(); }
    } scope{*this};
    BeginRows(rows);
    while (rows.next()) {
      if (auto record = MapRow(rows)) sink.add(std::move(record));
    }
    rows.close();
    if (own) own->commit();
    return true;
  } catch (const zun::Error& e) {
    // Roll back first: that also discards the rest of a failed row set without reading it.
    own.reset();
    if (dynamic_cast<const db::DatabaseError*>(&e) != nullptr) rollback_quietly(m_session);
    sink.discard();
    close_rows(proc);
    LogError(e.what());
    return false;
  }
}

bool ProcedureMapper::ReadByPackage(const std::string& package_id, RecordSink& sink) {
  if (m_call.entry != MapperEntry::Package) return TWebOutMapper::ReadByPackage(package_id, sink);
  return OpenWithPackageId(package_id, DataModule.Procedure(m_call.procedure, m_call.entry), sink);
}

bool ProcedureMapper::ReadByClientType(int client_type, RecordSink& sink) {
  const bool applies = m_call.client_types == kAnyClientType ||
                       (client_type >= 0 && client_type < 32 && (m_call.client_types >> client_type) & 1u);
  if (m_call.entry == MapperEntry::Package || !applies) {
    return TWebOutMapper::ReadByClientType(client_type, sink);
  }
  db::StoredProc& proc = DataModule.Procedure(m_call.procedure, m_call.entry);
  if (m_call.entry == MapperEntry::ClientType) return OpenWithClientType(client_type, proc, sink);
  return OpenWithoutParams(proc, sink);
}

}  // namespace zun::records
