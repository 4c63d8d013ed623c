// Moving a package file between folders so that its final name never shows a partial file.
// Stateless; thread-safe as far as the file system is.
#pragma once

#include <string>

namespace zun::importing {

// Moves the regular file `from` to `to`, replacing a file of that name. Within one file system
// it is a rename. Across file systems the data is copied under a hidden name beside `to`,
// flushed to disk and renamed into place, and then the source is removed; when the source
// cannot be removed the copy is taken back, so a file is never in both places (it would be
// imported twice). Returns 0, or the errno of the failure, which leaves `from` where it was and
// nothing under `to` (an earlier file of that name is kept only when the failure came first).
int move_file(const std::string& from, const std::string& to);

}  // namespace zun::importing
