// Moving a package file between folders so that its final name never shows a partial file.
// Stateless; thread-safe as far as the file system is.
#pragma once

#include <cerrno>
#include <string>

namespace zun::importing {

// What move_file returns when, across file systems, the source changed while it was copied (a
// writer still at work): the copy is discarded, the source stays, the move may be tried later.
inline constexpr int kSourceChanged = EAGAIN;

// Moves the regular file `from` to `to`, replacing a file of that name. Within one file system
// it is a rename. Across file systems the data is copied under a hidden name beside `to`,
// flushed to disk and renamed into place, and then the source is removed, but only when it is
// still the file it was when the copy began (same inode, size and modification time); when it
// changed, or cannot be removed, the copy is taken back, so a file is never in both places (it
// would be imported twice) nor a half-written one under a package name. Returns 0,
// kSourceChanged, or the errno of the failure, which leaves `from` where it was and nothing
// under `to` (an earlier file of that name is kept only when the failure came first).
int move_file(const std::string& from, const std::string& to);

// The same, but never replacing anything: when `to` is taken the file goes under the first free
// numbered name (GetUniqueFileName), which `moved_to` receives (`to` itself when it was free).
int move_file_to_free_name(const std::string& from, const std::string& to, std::string& moved_to);

}  // namespace zun::importing
