/*
 * Coordinates submit, drain, the destructor and the writer thread through one mutex and one
 * condition variable; each state change is followed by notify_all, so every waiter rechecks its
 * own condition.
 */
#include "records/spool_writer.hpp"

#include "base/unique_fd.hpp"

namespace zun::records {

using zun::write_all;

SpoolWriter::SpoolWriter(const AtomicFile& file, std::size_t buffer_capacity, std::size_t max_in_flight)
    : m_file(file), m_capacity(buffer_capacity), m_max_in_flight(max_in_flight < 1 ? 1 : max_in_flight) {
  m_thread = std::thread([this] { run(); });
}

SpoolWriter::~SpoolWriter() {
  {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    m_stopping = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

int SpoolWriter::submit(OutBuffer& buffer) {
  std::unique_lock lock(m_mutex);
  // In flight means queued plus the one being written. With the default of 3, two queued and one
  // busy make 3, so submit blocks until the thread finishes one.
  m_changed.wait(lock, [this] { return m_error != 0 || m_queue.size() + (m_busy ? 1 : 0) < m_max_in_flight; });
  if (m_error != 0) return m_error;
  OutBuffer empty;
  if (!m_free.empty()) {
    empty = std::move(m_free.back());
    m_free.pop_back();
  } else {
    empty.reserve(m_capacity);
  }
  empty.clear();
  m_queue.push_back(std::move(buffer));
  buffer = std::move(empty);
  lock.unlock();
  m_changed.notify_all();
  return 0;
}

int SpoolWriter::drain() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_queue.empty() && !m_busy; });
  return m_error;
}

void SpoolWriter::run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
    if (m_queue.empty()) return;  // stopping with nothing left
    OutBuffer buffer = std::move(m_queue.front());
    m_queue.pop_front();
    m_busy = true;
    const bool skip = m_error != 0;  // after a failure the file is unusable: drop the rest
    lock.unlock();
    // The write runs unlocked so that submit can queue more meanwhile; writeback is started only
    // after a full successful write.
    const int err = skip ? 0 : write_all(m_file.fd(), buffer.data(), buffer.size());
    if (err == 0 && !skip) m_file.start_writeback();
    lock.lock();
    if (err != 0 && m_error == 0) m_error = err;
    buffer.clear();
    m_free.push_back(std::move(buffer));
    m_busy = false;
    m_changed.notify_all();
  }
}

}  // namespace zun::records
