// When a file that someone may still be writing counts as complete, for the shared-folder
// watcher and the package manager's scan: no process of this machine holds it open, its size,
// modification time and inode have stayed as they are since an earlier pass and for at least the
// settle time, and (where asked) a ".zip" ends in its end-of-central-directory record. A writer
// on another machine, writing through a network share, is invisible to the first test and may
// pause between its writes; only the rest shows it. A CompletenessCheck belongs to one worker and
// is not thread-safe; CanOpenExclusive and zip_end_agrees are stateless and thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "base/date_time.hpp"

namespace zun::importing {

// True when `path` is a regular file that no process of this machine has open: a write lease can
// be taken on it (the kernel refuses one while any other descriptor is open). Where leases are
// refused for another reason (a file system without them, a file of another owner) the test
// falls back to an exclusive advisory lock. False for anything else (missing, a link, a FIFO).
bool CanOpenExclusive(const std::string& path);

// True when the file ends in a zip's end-of-central-directory record (after its comment, if
// any) whose central directory ends where the record begins (for Zip64, where the Zip64 record
// begins): a zip cut short, or one still growing, has no such end. False when the file cannot
// be read.
bool zip_end_agrees(const std::string& path);

struct CompletenessRules {
  // How long a file must have stayed unchanged, as this process saw it. Zero: one pass.
  std::chrono::milliseconds settle{0};
  // ".zip" files (any letter case) must also pass zip_end_agrees.
  bool zip_end = false;
};

class CompletenessCheck {
 public:
  // The settle time is measured on `clock` (which must outlive the check).
  explicit CompletenessCheck(CompletenessRules rules = {}, const Clock& clock = SystemClock::instance());

  // Starts a pass. A file is complete only when an earlier pass saw it as it is now; files that
  // are gone are forgotten.
  void next_pass();

  // Records what `path` looks like in this pass and tells whether it is complete (see above and
  // CanOpenExclusive). Calls within one pass compare with the earlier passes, not with each other.
  bool complete(const std::string& path);

  // After complete() said no for a file that has settled: the file is still not a whole zip.
  // True once per state of the file, so that the caller reports it once, not every pass.
  bool report_cut_zip(const std::string& path);

  const CompletenessRules& rules() const { return m_rules; }

 private:
  struct State {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    friend bool operator==(const State&, const State&) = default;
  };
  struct Seen {
    State state;
    std::uint64_t since_pass = 0;  // first pass that saw this state
    std::int64_t since_ms = 0;     // and the clock's time then
    bool cut_zip = false;          // settled, but no zip end
    bool cut_zip_reported = false;
  };
  CompletenessRules m_rules;
  const Clock& m_clock;
  std::map<std::string, Seen> m_seen;
  std::uint64_t m_pass = 1;
};

}  // namespace zun::importing
