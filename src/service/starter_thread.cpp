/*
 * Runs the start-up check on its own thread. It connects to the database, retrying until
 * connected, stopped or past the give-up time, then reads the exchange parameters, computes the
 * start permission and logs the versions and folders. Any std::exception ends the run with its
 * message in failure(). The finished flag is stored last, so permission, params_read and failure
 * are read only after finished() is true.
 */
#include "service/starter_thread.hpp"

#include <cerrno>
#include <filesystem>
#include <unistd.h>

#include "base/files.hpp"
#include "db/dm_connection.hpp"
#include "service/service_identity.hpp"

namespace zun::service {

StartPermission check_start(const std::string& designated_computer, const std::string& local_computer,
                            const std::string& db_version) {
  StartPermission p;
  const bool computer_ok = designated_computer == local_computer;
  const bool version_ok = db_version.substr(0, 7) == kServiceVersion;
  if (computer_ok && version_ok) return p;
  p.granted = false;
  // The computer is judged first: when both checks fail, computer_ok is false and the reason is 1.
  p.reason = computer_ok ? 2 : 1;
  return p;
}

namespace {

// Under systemd the unit's sandbox makes everything outside its ReadWritePaths= read-only, and a
// write there fails with a bare "Read-only file system" deep in a cycle. Said once at the start,
// with the folder and the setting to change, the operator knows what to do. A folder that does
// not exist yet is judged by the nearest folder above it, where the service would create it.
void report_read_only_folder(const LogCallback& log, const std::string& what, const std::string& folder,
                             const std::string& unit) {
  if (folder.empty()) return;
  std::filesystem::path p = folder;
  std::error_code ec;
  while (!std::filesystem::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  // Only a read-only file system is reported; a writable folder, or one refused for another reason
  // such as permissions, produces no message here.
  if (::access(p.c_str(), W_OK) == 0 || errno != EROFS) return;
  report_error(log, what + " " + folder + " is on a read-only file system for this service: under systemd, add it to "
                    "ReadWritePaths= of " + unit + ".service (systemctl edit " + unit + ") and restart the service");
}

}  // namespace

TStarterThread::TStarterThread(settings::TParamsStorage& params, LogCallback on_log,
                               std::chrono::milliseconds retry_delay, const Clock& clock)
    : m_params(params), m_on_log(std::move(on_log)), m_retry_delay(retry_delay), m_clock(clock) {}

TStarterThread::~TStarterThread() {
  request_stop();
  join();
}

void TStarterThread::start() {
  m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void TStarterThread::request_stop() { m_thread.request_stop(); }

void TStarterThread::join() {
  if (m_thread.joinable()) m_thread.join();
}

bool TStarterThread::stop_requested() const { return m_thread.get_stop_token().stop_requested(); }

void TStarterThread::run(std::stop_token stop) {
  const bool import = m_params.program() == settings::Program::Import;
  try {
    if (import) report(m_on_log, "Reading params from DB...");
    // The connection lives only for this run: it is closed when the thread ends.
    db::TdmConnection connection;
    connection.settings = m_params.connect_settings();
    // A zero span leaves give_up_at as a default DateTime, which is_zero() treats as never giving
    // up. For 60 s, the first failure at or after now plus 60000 ms ends the attempts.
    const DateTime give_up_at = m_give_up_after.count() > 0
                                    ? m_clock.now().plus_ms(std::chrono::milliseconds(m_give_up_after).count())
                                    : DateTime();
    while (!connection.connected()) {
      if (stop.stop_requested()) throw Error("Thread terminated. Stop trying establish connection.");
      try {
        connection.Connect();
      } catch (const std::exception&) {
        // A stop during Connect rethrows the connect error at once, without reporting it or
        // waiting for another attempt.
        if (stop.stop_requested()) throw;
        const auto& last = connection.LastError();
        const std::string reason = last ? last->message : "Connection error";
        report_error(m_on_log, reason);
        if (!give_up_at.is_zero() && m_clock.now() >= give_up_at) {
          throw Error("Gave up connecting to the database after " + std::to_string(m_give_up_after.count()) +
                      " s: " + reason.substr(0, 1000));
        }
        m_clock.wait_for(stop, m_retry_delay);
      }
    }
    report(m_on_log, "Connection: ok");
    m_params.ReadExchangeParams(connection.session());
    // Set only after the parameters were read, so a failure before this leaves params_read() false
    // while failure() says why.
    m_params_read = true;
    if (import) report(m_on_log, "Params from DB read done");
    const std::string computer = settings::LocalComputerName();
    m_permission = check_start(m_params.designated_computer(), computer, m_params.DBVersion);
    report(m_on_log, "Database zun verion = " + m_params.DBVersion);
    report(m_on_log, std::string("Service version = ") + kServiceVersion);
    report(m_on_log, "Service file = " + zun::ModuleFileName());
    report(m_on_log, "Computer name = " + m_params.designated_computer());
    if (import) {
      report(m_on_log, "Folder import = " + m_params.CFolderOCImport);
      report(m_on_log, "Folder sharing = " + m_params.FolderSharingOCIn);
      const std::string unit = ServiceIdentity::import_service().service_name;
      report_read_only_folder(m_on_log, "Folder import", m_params.CFolderOCImport, unit);
      report_read_only_folder(m_on_log, "Folder sharing", m_params.FolderSharingOCIn, unit);
    } else {
      report(m_on_log, "Folder export = " + m_params.FolderExport);
      report(m_on_log, "Folder sharing = " + m_params.FolderSharing);
      const std::string unit = ServiceIdentity::export_service().service_name;
      report_read_only_folder(m_on_log, "Folder export", m_params.FolderExport, unit);
      // Mailed packages never touch the sharing folder.
      if (m_params.TypeChange != 1) report_read_only_folder(m_on_log, "Folder sharing", m_params.FolderSharing, unit);
    }
  } catch (const std::exception& e) {
    report_error(m_on_log, e.what());
    m_failure = e.what();
  }
  // Stored after every result field is written, whether the run succeeded or a std::exception was
  // caught.
  m_finished.store(true);
}

}  // namespace zun::service
