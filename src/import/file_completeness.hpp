// When a file that someone may still be writing counts as complete, for the shared-folder
// watcher and the package manager's scan: no process of this machine holds it open, and its size
// and modification time are those it had at the previous pass (a writer on another machine,
// writing through a network share, is invisible to the first test). A CompletenessCheck belongs
// to one worker and is not thread-safe; CanOpenExclusive is stateless and thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace zun::importing {

// True when `path` is a regular file that no process of this machine has open: a write lease can
// be taken on it (the kernel refuses one while any other descriptor is open). Where leases are
// refused for another reason (a file system without them, a file of another owner) the test
// falls back to an exclusive advisory lock. False for anything else (missing, a link, a FIFO).
bool CanOpenExclusive(const std::string& path);

class CompletenessCheck {
 public:
  // Starts a pass. A file is complete only when an earlier pass saw it as it is now; files that
  // are gone are forgotten.
  void next_pass();

  // Records what `path` looks like in this pass and tells whether it is complete (see above and
  // CanOpenExclusive). Calls within one pass compare with the earlier passes, not with each other.
  bool complete(const std::string& path);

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
  };
  std::map<std::string, Seen> m_seen;
  std::uint64_t m_pass = 1;
};

}  // namespace zun::importing
