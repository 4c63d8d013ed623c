// ZipStream: a package zip written while its entries' bytes are still being produced, so that
// a document is compressed as it is written instead of being read back once it is complete.
// The result is the same standard zip as ZipFiles makes: deflate, the traditional PKWARE
// encryption under a non-empty password, entries under bare names, Zip64 only where a size or
// offset needs it. The deflate stream is made of independent 1 MB blocks compressed on all
// cores and joined in order, in the manner of pigz. One thread uses a ZipStream; its helper
// threads touch only the blocks handed to them.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_sink.hpp"

namespace zun::zip {

class ZipStream final : public ByteSink {
 public:
  // Starts the zip under a hidden name in `zip_name`'s folder (zun::AtomicFile); it takes its
  // name only on commit. `threads` 0 means one per core. Throws zun::FileError when the folder
  // cannot take the file.
  ZipStream(std::filesystem::path zip_name, std::string password, unsigned threads = 0);
  ~ZipStream() override;  // an uncommitted zip is removed
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  // Starts an entry named `name` (a bare file name) stamped with `modified`; the entry before
  // it must have been ended.
  void begin_entry(const std::string& name, std::time_t modified);
  // The entry's bytes, in order. Throws zun::Error when the zip cannot be written.
  void append(std::string_view data) override;
  // See ByteSink: cuts back to the start of a compressed block at or before `size`.
  std::uint64_t truncate(std::uint64_t size) override;
  // Bytes of the current entry so far.
  std::uint64_t entry_size() const;
  void end_entry();

  // Adds the whole of a regular file as an entry under its bare name and modification time.
  // Throws zun::Error naming the file when it cannot be read.
  void add_file(const std::filesystem::path& path);

  // Writes the central directory, flushes the zip to disk and gives it its name, or the next
  // free numbered one (zun::GetUniqueFileName); returns the name given. An entry still open
  // is ended first.
  std::string commit_under_free_name();

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace zun::zip
