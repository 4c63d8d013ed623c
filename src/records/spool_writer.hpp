// SpoolWriter: writes a document's full buffers to its spool file on a background thread, so
// that formatting the next records overlaps the kernel's copying of the last ones. At most a
// few buffers are in flight, so memory stays bounded. Used by the one thread that owns the
// document; the writer thread only ever touches the file descriptor and the queued buffers.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "records/xml_writer.hpp"

namespace zun::records {

class SpoolWriter {
 public:
  // `fd` stays owned by the caller and must outlive the writer.
  explicit SpoolWriter(int fd, std::size_t buffer_capacity, std::size_t max_in_flight = 3);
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

  int m_fd;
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
