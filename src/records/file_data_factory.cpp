/*
 * Out-of-line parts of the package-file base: removing the file on destruction, folding a library
 * message into one journal line for report_error, and HandleDBError, which rolls back a failed
 * step and rethrows as zun::Error.
 */
#include "records/file_data_factory.hpp"

#include <cstdio>

#include "base/error.hpp"
#include "base/printable.hpp"
#include "db/session.hpp"

namespace zun::records {

TFileDataFactory::~TFileDataFactory() {
  if (DeleteOnFree) std::remove(FullFileName().c_str());
}

void TFileDataFactory::LogError(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  bool control = false;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
    // The test runs after the replacement, so \r and \n never count here; any other byte below
    // 0x20 except tab, or DEL, sends the whole line through printable().
    control = control || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
  }
  report_error(OnLog, control ? printable(line) : line);
}

void TFileDataFactory::Import() { Log("TFileDataFactory.Import"); }
void TFileDataFactory::Export() { Log("TFileDataFactory.Export"); }

void TFileDataFactory::HandleDBError(db::Session& session, const std::exception& error) {
  try {
    if (session.connected() && session.in_transaction()) session.rollback();
    // connected() is asked again after the rollback; a session that is still connected returns
    // normally so the caller can go on.
    if (!session.connected()) throw zun::Error(error.what());
  } catch (const std::exception& e) {
    throw zun::Error(e.what());
  }
}

}  // namespace zun::records
