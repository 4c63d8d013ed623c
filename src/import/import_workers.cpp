/*
 * Starts the shared-folder watcher thread and the import manager thread and presents both through
 * the host's WorkerSet interface. The watcher starts first; in once mode it is joined before the
 * manager starts, so the manager's cycle sees the files the watcher moved in. Both threads share
 * one database logger. finished() needs both threads done and failed() is true when either fails,
 * while success and the failure text come from the manager alone.
 */
#include "import/import_workers.hpp"

#include "import/manager_package_thread.hpp"

namespace zun::importing {
namespace {

class ImportWorkers final : public service::WorkerSet {
 public:
  ImportWorkers(std::unique_ptr<TSharingFolderThread> watcher, std::unique_ptr<TManagerPackageThread> manager)
      : m_watcher(std::move(watcher)), m_manager(std::move(manager)) {}
  // Both threads are asked to stop before either is joined, so they wind down together instead of
  // one after the other.
  void request_stop() override {
    m_watcher->request_stop();
    m_manager->request_stop();
  }
  // The watcher first, then the manager, as the service's stop has always done.
  void join() override {
    m_watcher->join();
    m_manager->join();
  }
  bool finished() const override { return m_watcher->finished() && m_manager->finished(); }
  // Success is the manager's once-mode verdict alone; the watcher contributes nothing to it.
  bool succeeded() const override { return m_manager->cycle_succeeded(); }
  bool failed() const override { return m_watcher->failed() || m_manager->failed(); }
  // Only the manager keeps a failure text, so when only the watcher failed this returns whatever
  // the manager holds.
  std::string failure() const override { return m_manager->failure(); }

 private:
  std::unique_ptr<TSharingFolderThread> m_watcher;
  std::unique_ptr<TManagerPackageThread> m_manager;
};

}  // namespace

std::unique_ptr<service::WorkerSet> start_import_workers(service::WorkerContext& ctx) {
  // The 30 is the logger's heartbeat in minutes, the 30-minute heartbeat the header describes.
  auto db_logger = std::make_shared<service::TDBLogger>(30, ctx.identity.db_service_name, ctx.log,
                                                        ctx.params.connect_settings(), ctx.clock);
  ImportThreadOptions options;
  options.once = ctx.once;
  options.connect_timeout = ctx.connect_timeout;
  auto watcher = std::make_unique<TSharingFolderThread>(ctx.params, ctx.log, db_logger, ctx.clock, options);
  watcher->start();
  // Once mode: the manager's cycle must see what the watcher's pass moved in.
  if (ctx.once) watcher->join();
  auto manager = std::make_unique<TManagerPackageThread>(ctx.params, ctx.log, db_logger, ctx.clock, options);
  manager->start();
  return std::make_unique<ImportWorkers>(std::move(watcher), std::move(manager));
}

}  // namespace zun::importing
