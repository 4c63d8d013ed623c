// SpoolWriter: writes a document's full buffers to its spool file on a background thread, so
// that formatting the next records overlaps the kernel's copying of the last ones. At most a
// few buffers are in flight, so memory stays bounded; each written buffer is sent on to disk at
// once, so the flush when the document is saved finds little left to do. Used by the one
// thread that owns the document; the writer thread only ever touches the file's descriptor and
// the queued buffers.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "records/xml_writer.hpp"

namespace zun::records {

class SpoolWriter {
 public:
  // `file` stays owned by the caller, must outlive the writer and is not committed before it
  // is destroyed.
  explicit SpoolWriter(const AtomicFile& file, std::size_t buffer_capacity, std::size_t max_in_flight = 3);
  ~SpoolWriter();  // waits for what was submitted, then stops the thread
  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  // Hands `buffer` over for writing and gives back an empty one in its place. Blocks while the
  // queue is full. Returns the errno of an earlier failed write (nothing is queued then), else 0.
  int submit(OutBuffer& buffer);
  // Waits until everything submitted is written; the first write error's errno, or 0.
  int drain();

 private:
  void run();

  const AtomicFile& m_file;
  std::size_t m_capacity;
  std::size_t m_max_in_flight;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<OutBuffer> m_queue;   // full buffers, oldest first
  std::vector<OutBuffer> m_free;   // written buffers for reuse
  bool m_busy = false;             // the thread is writing a buffer taken off the queue
  bool m_stopping = false;
  int m_error = 0;
  std::thread m_thread;
};

}  // namespace zun::records
