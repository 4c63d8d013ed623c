// TFileDataFactory: the base of the objects that export or import one package file (its work
// folder and file name, journal helpers, and HandleDBError, the rule for a failed database
// step). Used by the one thread that runs the package.
#pragma once

#include <exception>
#include <string>

#include "base/log_callback.hpp"

namespace zun::db {
class Session;
}

namespace zun::records {

class TFileDataFactory {
 public:
  // `folder` must end with a path delimiter: FullFileName() joins the two as they are.
  TFileDataFactory(std::string folder, std::string file_name)
      : FileName(std::move(file_name)), Folder(std::move(folder)) {}
  TFileDataFactory(const TFileDataFactory&) = delete;
  TFileDataFactory& operator=(const TFileDataFactory&) = delete;
  // With DeleteOnFree, deletes FullFileName(); a file already gone or undeletable is ignored.
  virtual ~TFileDataFactory();

  virtual void Import();  // base: journals "TFileDataFactory.Import"
  virtual void Export();  // base: journals "TFileDataFactory.Export"

  std::string FullFileName() const { return Folder + FileName; }

  void Log(const std::string& text) { LogMsg(text, true); }
  void LogMsg(const std::string& text, bool always) { report(OnLog, text, always); }
  // A message from a library may end in a line feed or hold more lines: it reaches the journal
  // as one line, its trailing blanks dropped and line breaks turned into blanks, other control
  // characters escaped.
  void LogError(const std::string& text);

  // After a failed database step: rolls back an open transaction of a connected session;
  // throws zun::Error with the same message when the session is no longer connected (so the
  // caller's loop stops), returns normally otherwise. An error raised while doing so leaves as
  // zun::Error with that error's message.
  static void HandleDBError(db::Session& session, const std::exception& error);

  bool DeleteOnFree = true;
  LogCallback OnLog;
  std::string FileName;
  std::string Folder;

 protected:
  db::Session* m_session = nullptr;  // set by descendants before they run
};

}  // namespace zun::records
