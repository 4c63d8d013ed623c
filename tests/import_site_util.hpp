// Test helpers for end-to-end runs of importsvc: a site (database parameters, Connection.ini,
// shared and import folders), inbound packages written by zunctl make-package, the service as
// a child process, and a ledger that counts every recharge the database was asked to store, so
// that a package applied twice shows even where the table itself would ignore the second row.
// Header-only; the test's own thread.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/endecrypt.hpp"
#include "crypto/secrets.hpp"
#include "export_test_util.hpp"
#include "support/files.hpp"
#include "support/requests.hpp"

namespace zun::import_testing {

namespace fs = std::filesystem;

// A running service; killed hard (and reaped) when the object goes without a wait().
class ChildProgram {
 public:
  ChildProgram(const std::string& name, std::vector<std::string> args) {
    const std::string path = std::string(ZUN_BIN_DIR) + "/" + name;
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  ~ChildProgram() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      wait();
    }
  }

  void signal(int sig) const { ::kill(m_pid, sig); }
  // Exit code, or 128 + the signal that ended it.
  int wait() {
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t m_pid = -1;
};

// One recharge request as the web side writes it, for client 1's card of the request fixture.
inline std::string recharge_json(int request_id, int amount) {
  return R"({"Id": )" + std::to_string(request_id) +
         R"(, "ClientId": 1, "ClientType": 1, "CardNumber": "782600000011", "Amount": )" + std::to_string(amount) +
         R"(, "ServiceId": 1, "DateCreate": "2026-12-10T09:00:00Z"})";
}

class ImportSiteTest : public testing::DatabaseTest {
 protected:
  void SetUp() override { prepare_site(m_db.admin(), m_db.settings().server); }

  // The site on the database `admin` reaches, which the services reach as `server`.
  void prepare_site(testing::AdminConnection& admin, const std::string& server) {
    testing::add_request_fixture(admin);
    export_testing::set_param(admin, "CFolderOCImport", (m_dir / "import").string() + "/");
    export_testing::set_param(admin, "FolderSharingOCIn", (m_dir / "share").string() + "/");
    export_testing::set_param(admin, "IsAutoStart", "0");
    export_testing::set_param(admin, "EnableImportEncrypt", "0");
    fs::create_directories(m_dir / "share");
    fs::create_directories(m_dir / "import");
    // Files of the shared folder are taken on the watcher's second look, as a test that is not
    // about a writer's pauses wants; such a test writes its own settle time.
    m_server = server;
    write_settings("[IMPORT]\nSettleSeconds=0\n");
    const auto row = admin.rows("SELECT id_emitent, id_filial FROM zun.v_zun_emitent_params");
    m_emitent = row.at(0).at(0);
    m_filial = row.at(0).at(1);
    // Every row offered to the recharge table, also those it would drop as duplicates; it rolls
    // back with the package's transaction like the rows themselves.
    admin.exec(R"(
      CREATE TABLE zun.test_recharge_ledger (request_id integer NOT NULL, amount numeric NOT NULL);
      CREATE FUNCTION zun.test_recharge_ledger_add() RETURNS trigger LANGUAGE plpgsql AS $$
      BEGIN
        INSERT INTO zun.test_recharge_ledger VALUES (NEW.request_id, coalesce(NEW.amount, 0));
        RETURN NEW;
      END $$;
      CREATE TRIGGER test_recharge_ledger BEFORE INSERT ON zun.recharge_requests
        FOR EACH ROW EXECUTE FUNCTION zun.test_recharge_ledger_add();
    )");
  }

  // A package of `sections_json` (the "sections" array of a make-package spec) created at
  // `created`, written into `folder`; its file name. `emitent` overrides this OC's.
  std::string make_package(const std::string& sections_json, const std::string& created, const fs::path& folder,
                           const std::string& emitent = {}) {
    const fs::path spec = m_dir / "spec.json";
    testing::write_file(spec, R"({"created": ")" + created + R"(", "sections": )" + sections_json + "}");
    const fs::path made = m_dir / "made";
    fs::remove_all(made);
    const auto r = export_testing::run(
        export_testing::shell_quote(std::string(ZUN_BIN_DIR) + "/zunctl") + " --config " +
        export_testing::shell_quote((m_dir / "none.ini").string()) + " make-package " +
        export_testing::shell_quote(spec.string()) + " " + export_testing::shell_quote(made.string()) +
        " --emitent " + (emitent.empty() ? m_emitent : emitent) + " --filial " + m_filial);
    EXPECT_EQ(r.status, 0) << r.output;
    const auto names = export_testing::files_under(made);
    if (names.size() != 1) {
      ADD_FAILURE() << "make-package wrote " << names.size() << " files";
      return {};
    }
    fs::create_directories(folder);
    fs::rename(made / names[0], folder / names[0]);
    return names[0];
  }

  // Connection.ini of the site, with `extra` sections.
  void write_settings(const std::string& extra) {
    export_testing::write_connection_ini(m_dir / "Connection.ini", m_server, m_dir / "log", extra);
  }

  std::vector<std::string> service_args(bool once) const {
    std::vector<std::string> args{"--config", (m_dir / "Connection.ini").string()};
    if (once) args.emplace_back("--once");
    return args;
  }

  std::string journal() const {
    std::string all;
    for (const auto& f : export_testing::files_under(m_dir / "log")) all += testing::read_file(m_dir / "log" / f);
    return all;
  }

  static std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }

  std::string scalar(const std::string& sql) { return m_db.admin().scalar(sql).value_or("<null>"); }

  testing::TempDir m_dir{"import-site"};
  std::string m_emitent;
  std::string m_filial;
  std::string m_server;
};

}  // namespace zun::import_testing
