// The daily journal file: one "[hh:mm:ss.zzz] message" line per message, one file per service
// and day ("<prefix>_dd.mm.yyyy.log"), rotated at midnight. Every thread writes through one
// Journal; write() is thread-safe and never throws.
#pragma once

#include <mutex>
#include <string>

#include "base/date_time.hpp"
#include "base/log_callback.hpp"
#include "base/unique_fd.hpp"

namespace zun::service {

class EventSink;

struct JournalOptions {
  std::string prefix;          // "ExportSvc", "ImportSvc" (or a console prefix)
  std::string log_path;        // the settings' journal folder; empty = default_folder
  std::string default_folder;  // the program's folder
  bool extended = false;       // ExtendedLog: lines sent with always=false are written too
  bool flush_each_line = true; // the service journal goes to disk line by line
};

class Journal {
 public:
  // `clock` and `fallback` must outlive the journal. A null fallback drops unwritable lines.
  Journal(JournalOptions options, const Clock& clock, EventSink* fallback);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens today's file, creating the folder and the file as needed. Throws zun::Error
  // "Error. Creating journal file. <reason>".
  void open();
  void write(const std::string& message, bool always) noexcept;
  LogCallback callback();  // bound to write(); valid while the journal lives
  std::string current_path() const;
  bool extended() const { return m_options.extended; }

 private:
  std::string folder() const;
  std::string path_for(const DateTime& day) const;
  void open_file(const std::string& path);  // throws zun::Error with the system's reason

  JournalOptions m_options;
  const Clock& m_clock;
  EventSink* m_fallback;
  mutable std::mutex m_mutex;
  zun::UniqueFd m_fd;
  bool m_opened_once = false;  // after open(): a lost file is reopened on the next line
  DateTime m_date;
  std::string m_path;
};

}  // namespace zun::service
