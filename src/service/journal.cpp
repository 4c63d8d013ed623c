#include "service/journal.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "base/error.hpp"
#include "service/event_log.hpp"

namespace zun::service {
namespace fs = std::filesystem;

Journal::Journal(JournalOptions options, const Clock& clock, EventSink* fallback)
    : m_options(std::move(options)), m_clock(clock), m_fallback(fallback) {}

std::string Journal::folder() const {
  // The delimiter is added even when the setting already ends with one: "a//b" is the same
  // folder to the file system.
  return m_options.log_path.empty() ? m_options.default_folder : m_options.log_path + "/";
}

std::string Journal::path_for(const DateTime& day) const {
  return folder() + m_options.prefix + "_" + day.dd_mm_yyyy() + ".log";
}

void Journal::open_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw Error("Cannot open file \"" + path + "\". " + std::strerror(errno));
  m_fd.reset(fd);
  m_path = path;
}

void Journal::open() {
  std::lock_guard lock(m_mutex);
  try {
    m_date = m_clock.now();
    const std::string dir = folder();
    std::error_code ec;
    if (!dir.empty() && !fs::exists(dir, ec)) {
      fs::create_directories(dir, ec);
      if (ec) throw Error("Unable to create directory " + dir + ". " + ec.message());
    }
    open_file(path_for(m_date));
    m_opened_once = true;
  } catch (const std::exception& e) {
    throw Error(std::string("Error. Creating journal file. ") + e.what());
  }
}

namespace {

// A line long enough for any message of ours and a useful part of any text from outside; a
// value of a megabyte repeated in every retry line would bury the journal.
constexpr std::size_t kMaxMessageBytes = 8192;

std::string cut_message(const std::string& message) {
  if (message.size() <= kMaxMessageBytes) return message;
  std::size_t end = kMaxMessageBytes;
  // Not inside a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
  return message.substr(0, end) + "... (" + std::to_string(message.size() - end) + " more bytes not written)";
}

}  // namespace

void Journal::write(const std::string& message, bool always) noexcept {
  if (!always && !m_options.extended) return;
  std::lock_guard lock(m_mutex);
  if (!m_opened_once) return;  // before open(): dropped, as nothing can be written yet
  std::string line;
  try {
    line = "[" + m_clock.now().hh_mm_ss_zzz() + "] " + cut_message(message);
    const DateTime now = m_clock.now();
    // Rotation happens before the write, so a line just after midnight opens the new day's
    // file. A file lost earlier (failed rotation) is opened again here rather than leaving
    // the journal silent until the next restart.
    if (now.yyyymmdd() != m_date.yyyymmdd() || !m_fd) {
      m_date = now;
      m_fd.reset();
      try {
        open_file(path_for(m_date));
      } catch (const std::exception& e) {
        if (m_fallback) m_fallback->error(std::string("Journal rotation failed: ") + e.what());
        throw;
      }
    }
    const std::string bytes = line + "\n";
    if (const int err = zun::write_all(m_fd.get(), bytes.data(), bytes.size()); err != 0)
      throw Error(std::strerror(err));
    if (m_options.flush_each_line && ::fdatasync(m_fd.get()) != 0 && errno != EINVAL)
      throw Error(std::strerror(errno));
  } catch (...) {
    if (m_fallback) {
      if (line.empty()) line = message;
      m_fallback->info(line);
    }
  }
}

LogCallback Journal::callback() {
  return [this](const std::string& message, bool always) { write(message, always); };
}

std::string Journal::current_path() const {
  std::lock_guard lock(m_mutex);
  return m_path;
}

}  // namespace zun::service
