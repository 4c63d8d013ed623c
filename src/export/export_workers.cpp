/*
 * Starts the export service's manager thread with a database logger and exposes it through the
 * WorkerSet interface, which forwards stop, join and status queries to it.
 */
#include "export/export_workers.hpp"

#include "export/manager_thread.hpp"
#include "base/files.hpp"

namespace zun::exporting {
namespace {

class ExportWorkers final : public service::WorkerSet {
 public:
  explicit ExportWorkers(std::unique_ptr<TManagerThread> manager) : m_manager(std::move(manager)) {}
  void request_stop() override { m_manager->request_stop(); }
  void join() override { m_manager->join(); }
  bool finished() const override { return m_manager->finished(); }
  // Reports the result of the manager's cycle, not merely whether the thread ended.
  bool succeeded() const override { return m_manager->cycle_succeeded(); }

 private:
  std::unique_ptr<TManagerThread> m_manager;
};

}  // namespace

// The manager is started before it is wrapped, so the returned set is already running.
// options.once comes from the context, and the program folder is the module's own folder.
std::unique_ptr<service::WorkerSet> start_export_workers(service::WorkerContext& ctx) {
  auto db_logger = std::make_shared<service::TDBLogger>(30, ctx.identity.db_service_name, ctx.log,
                                                          ctx.params.connect_settings(), ctx.clock);
  ManagerOptions options;
  options.once = ctx.once;
  options.program_folder = zun::module_folder();
  auto manager = std::make_unique<TManagerThread>(ctx.params, ctx.log, std::move(db_logger), nullptr, ctx.clock,
                                                  std::move(options));
  manager->start();
  return std::make_unique<ExportWorkers>(std::move(manager));
}

}  // namespace zun::exporting
