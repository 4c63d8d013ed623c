// importsvc against the faults a site meets: the database refusing work for a while (a lock
// not granted in time, a deadlock, a cancelled statement, a database made read-only, an
// outage), a full disk while a package is decrypted, and a batch in which some packages cannot
// be imported. A fault of the moment never decides a package's fate: the package stays, and is
// imported once the fault is gone, exactly once; a bad package holds up none of the others.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "base/hex.hpp"
#include "crypto/cryptoapi_blob.hpp"
#include "crypto/key_store.hpp"
#include "import/package_files.hpp"
#include "import_site_util.hpp"
#include "support/wait.hpp"
#include "zip/archive.hpp"

namespace zun::importing {
namespace {

namespace fs = std::filesystem;

using import_testing::ChildProgram;
using import_testing::recharge_json;

constexpr const char* kWaitingForLock =
    "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock' LIMIT 1";

class ImportFaultsTest : public import_testing::ImportSiteTest {
 protected:
  static std::string recharges(int first_id, int count) {
    std::string sections = R"([{"name": "RECHARGE_LIST", "records": [)";
    for (int k = 0; k < count; ++k) sections += (k ? "," : "") + recharge_json(first_id + k, 10 * (k + 1));
    return sections + "]}]";
  }

  crypto_testing::CommandResult run_once() {
    return export_testing::run(export_testing::shell_quote(std::string(ZUN_BIN_DIR) + "/importsvc") + " --config " +
                               export_testing::shell_quote((m_dir / "Connection.ini").string()) + " --once");
  }

  std::vector<std::string> waiting_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(m_dir / "import")) {
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// ---- Faults of the database ----------------------------------------------------------------

enum class DbFault { LockTimeout, Deadlock, CancelledStatement, ReadOnly };

struct DbFaultCase {
  const char* name;
  DbFault fault;
  const char* line;  // the server's words in the journal
};

void PrintTo(const DbFaultCase& c, std::ostream* out) { *out << c.name; }

const DbFaultCase kDbFaults[] = {
    {"LockNotGrantedInTime", DbFault::LockTimeout, "canceling statement due to lock timeout"},
    {"Deadlock", DbFault::Deadlock, "deadlock detected"},
    {"CancelledStatement", DbFault::CancelledStatement, "canceling statement due to user request"},
    {"ReadOnlyDatabase", DbFault::ReadOnly, "read-only transaction"},
};

class ImportDbFaultTest : public ImportFaultsTest, public ::testing::WithParamInterface<DbFaultCase> {};

TEST_P(ImportDbFaultTest, ThePackageStaysAndIsImportedOnceTheFaultIsGone) {
  const DbFaultCase& c = GetParam();
  const std::string name = make_package(recharges(1, 3), "2026-12-10T11:00:00.000", m_dir / "import");
  const std::string good = make_package(recharges(100, 2), "2026-12-10T10:00:00.000", m_dir / "import");
  const std::string db = m_db.name();

  // Another session holds the request number of the second record: the import waits there,
  // the first record applied in its open transaction.
  testing::AdminConnection blocker(db);
  if (c.fault != DbFault::ReadOnly) blocker.exec("BEGIN; SET deadlock_timeout = '60s'; INSERT INTO zun.recharge_requests (request_id) VALUES (2)");
  if (c.fault == DbFault::LockTimeout) m_db.admin().exec("ALTER DATABASE \"" + db + "\" SET lock_timeout = '300ms'");
  if (c.fault == DbFault::Deadlock) m_db.admin().exec("ALTER DATABASE \"" + db + "\" SET deadlock_timeout = '2s'");
  if (c.fault == DbFault::ReadOnly) {
    m_db.admin().exec("ALTER DATABASE \"" + db + "\" SET default_transaction_read_only = on");
  }

  std::future<crypto_testing::CommandResult> first = std::async(std::launch::async, [this] { return run_once(); });
  if (c.fault == DbFault::Deadlock || c.fault == DbFault::CancelledStatement) {
    std::string waiting_pid;
    ASSERT_TRUE(testing::wait_until([&] {
      waiting_pid = m_db.admin().scalar(kWaitingForLock).value_or("");
      return !waiting_pid.empty();
    }, std::chrono::seconds(60))) << journal();
    if (c.fault == DbFault::CancelledStatement) {
      m_db.admin().exec("SELECT pg_cancel_backend(" + waiting_pid + ")");
    } else {
      // The blocker now waits for the import's first record: a cycle the server breaks by
      // failing the import's transaction (its deadlock check runs first).
      blocker.exec("INSERT INTO zun.recharge_requests (request_id) VALUES (1)");
    }
  }
  const auto during = first.get();
  EXPECT_EQ(during.status, 1) << during.output << journal();
  if (c.fault != DbFault::ReadOnly) blocker.exec("ROLLBACK");
  m_db.admin().exec("ALTER DATABASE \"" + db + "\" RESET ALL");

  std::string log = journal();
  EXPECT_NE(log.find(c.line), std::string::npos) << log;
  EXPECT_NE(log.find("Package file " + name + " stays in the import folder (attempt 1)"), std::string::npos) << log;
  // A read-only database stops every package; the others wait only for their own turn.
  std::vector<std::string> expected{name};
  if (c.fault == DbFault::ReadOnly) expected = {good, name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(waiting_files(), expected) << "the fault decided nothing: " << log;
  if (c.fault != DbFault::ReadOnly) {
    EXPECT_TRUE(fs::exists(m_dir / "import" / "Back" / good)) << "the other package did not wait: " << log;
  }
  EXPECT_FALSE(fs::exists(m_dir / "import" / "Error"));
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.test_recharge_ledger WHERE request_id < 100"), "0");
  // The operator sees what waits and why.
  const auto status = export_testing::run(export_testing::shell_quote(std::string(ZUN_BIN_DIR) + "/zunctl") +
                                          " --config " + export_testing::shell_quote((m_dir / "Connection.ini").string()) +
                                          " status");
  EXPECT_NE(status.output.find(name + ": 1 attempt(s), next try not in this run"), std::string::npos) << status.output;
  EXPECT_NE(status.output.find(c.line), std::string::npos) << status.output;
  if (c.fault != DbFault::ReadOnly) {
    EXPECT_EQ(scalar("SELECT count(*) FROM zun.test_recharge_ledger WHERE request_id >= 100"), "2");
  }

  const auto after = run_once();
  EXPECT_EQ(after.status, 0) << after.output << journal();
  EXPECT_TRUE(fs::exists(m_dir / "import" / "Back" / name)) << journal();
  EXPECT_EQ(scalar("SELECT count(*) || ',' || sum(amount)::bigint FROM zun.test_recharge_ledger WHERE request_id < 100"),
            "3,60");
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.recharge_requests"), "5");
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.inbound_packages WHERE state = 1"), "2");
}

INSTANTIATE_TEST_SUITE_P(Faults, ImportDbFaultTest, ::testing::ValuesIn(kDbFaults),
                         [](const ::testing::TestParamInfo<DbFaultCase>& row) { return std::string(row.param.name); });

// The database goes away while a package is half applied and refuses connections for a while
// (as during a restart; the server is shared with other tests, so this database is closed to
// connections and its sessions ended rather than the server stopped). The running service
// waits, then imports the package once.
TEST_F(ImportFaultsTest, ADatabaseOutageDuringACycleLosesNothingAndAppliesNothingTwice) {
  const std::string name = make_package(recharges(1, 3), "2026-12-10T11:00:00.000", m_dir / "import");
  testing::AdminConnection blocker(m_db.name());
  const std::string blocker_pid = blocker.scalar("SELECT pg_backend_pid()").value();
  blocker.exec("BEGIN; INSERT INTO zun.recharge_requests (request_id) VALUES (2)");
  ChildProgram service("importsvc", service_args(false));
  ASSERT_TRUE(testing::wait_until([&] { return m_db.admin().scalar(kWaitingForLock).has_value(); },
                                  std::chrono::seconds(60)))
      << journal();
  testing::AdminConnection outside("postgres");
  outside.exec("ALTER DATABASE \"" + m_db.name() + "\" ALLOW_CONNECTIONS false");
  outside.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + m_db.name() +
               "' AND pid <> " + blocker_pid + " AND application_name = 'importsvc'");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  blocker.exec("ROLLBACK");
  outside.exec("ALTER DATABASE \"" + m_db.name() + "\" ALLOW_CONNECTIONS true");
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(m_dir / "import" / "Back" / name); },
                                  std::chrono::seconds(60)))
      << journal();
  EXPECT_EQ(scalar("SELECT count(*) || ',' || sum(amount)::bigint FROM zun.test_recharge_ledger"), "3,60");
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.inbound_packages WHERE state = 1"), "1");
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
}

// The server itself restarted (a private cluster of this test: the shared one serves the tests
// running beside it) while a package is half applied: its sessions end, connections are
// refused while it starts again; the running service waits and then imports the package once.
TEST_F(ImportFaultsTest, AServerRestartDuringACycleLosesNothingAndAppliesNothingTwice) {
  if (export_testing::run("ls /usr/lib/postgresql/*/bin/pg_ctl >/dev/null 2>&1").status != 0) {
    GTEST_SKIP() << "PostgreSQL server binaries not installed";
  }
  testing::TempDir cluster{"import-restart"};
  ::chmod(cluster.path().c_str(), 0755);
  const std::string script = export_testing::shell_quote(std::string(ZUN_SOURCE_DIR) + "/scripts/pgcluster.sh");
  const std::string folder = export_testing::shell_quote((cluster / "pg").string());
  const auto started = export_testing::run(script + " start " + folder);
  ASSERT_EQ(started.status, 0) << started.output;
  struct Stop {
    std::string command;
    ~Stop() { export_testing::run(command); }
  } stop{script + " stop " + folder};
  std::smatch env;
  ASSERT_TRUE(std::regex_search(started.output, env, std::regex("PGHOST=(\\S+) PGPORT=(\\d+)"))) << started.output;
  const std::string host = env[1].str();
  const std::string port = env[2].str();
  // This test's connections go to the private server until it ends.
  struct Environment {
    std::string host, port;
    Environment(const std::string& h, const std::string& p)
        : host(std::getenv("PGHOST") ? std::getenv("PGHOST") : ""), port(std::getenv("PGPORT") ? std::getenv("PGPORT") : "") {
      ::setenv("PGHOST", h.c_str(), 1);
      ::setenv("PGPORT", p.c_str(), 1);
    }
    ~Environment() {
      ::setenv("PGHOST", host.c_str(), 1);
      ::setenv("PGPORT", port.c_str(), 1);
    }
  } environment{host, port};
  const auto loaded = export_testing::run("createdb zun_restart && PGDATABASE=zun_restart " +
                                          export_testing::shell_quote(std::string(ZUN_SOURCE_DIR) + "/db/load.sh") +
                                          " >/dev/null");
  ASSERT_EQ(loaded.status, 0) << loaded.output;
  testing::AdminConnection admin("zun_restart");
  prepare_site(admin, host + ":" + port + "/zun_restart");

  const std::string name = make_package(recharges(1, 3), "2026-12-10T11:00:00.000", m_dir / "import");
  {
    testing::AdminConnection blocker("zun_restart");
    blocker.exec("BEGIN; INSERT INTO zun.recharge_requests (request_id) VALUES (2)");
    ChildProgram service("importsvc", service_args(false));
    ASSERT_TRUE(testing::wait_until([&] { return admin.scalar(kWaitingForLock).has_value(); },
                                    std::chrono::seconds(60)))
        << journal();
    const auto restarted = export_testing::run(
        std::string(::geteuid() == 0 ? "runuser -u postgres -- " : "") +
        "$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)/pg_ctl -D " +
        export_testing::shell_quote((cluster / "pg" / "data").string()) + " restart -m fast -w >/dev/null");
    ASSERT_EQ(restarted.status, 0) << restarted.output;
    testing::AdminConnection after("zun_restart");
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(m_dir / "import" / "Back" / name); },
                                    std::chrono::seconds(60)))
        << journal();
    EXPECT_EQ(after.scalar("SELECT count(*) || ',' || sum(amount)::bigint FROM zun.test_recharge_ledger").value_or(""),
              "3,60");
    EXPECT_EQ(after.scalar("SELECT count(*) FROM zun.inbound_packages WHERE state = 1").value_or(""), "1");
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
  }
  const std::string log = journal();
  EXPECT_GE(count_of(log, "Processing of the packet " + name + " started"), 2u) << log;
}

// ---- A batch with bad packages among good ones ------------------------------------------------

struct BatchCase {
  const char* name;
  bool encrypted;
};

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }

class ImportBatchTest : public ImportFaultsTest, public ::testing::WithParamInterface<BatchCase> {
 protected:
  // The receiver's key in the service's key folder; the public half as the web side holds it.
  std::string receiver_key() {
    const auto key = crypto::generate_rsa_key(512);
    crypto::KeyStore((m_dir / "keys").string()).store_key(crypto::kImportContainer, key.get());
    return BytesToHex(crypto::export_public_key_blob(key.get()));
  }

  // The package `name` of the import folder, its document changed by `edit` and zipped again
  // with `password`.
  template <class Edit>
  void rewrite(const std::string& name, Edit edit, const std::string& password = crypto::Secrets{}.import_zip_password) {
    const fs::path unpacked = m_dir / ("unpacked-" + name);
    const auto result = zip::UnzipFile((m_dir / "import" / name).string(), unpacked.string(),
                                       crypto::Secrets{}.import_zip_password);
    ASSERT_TRUE(result) << result.error;
    const fs::path document = unpacked / (name.substr(0, 38) + ".xml");
    testing::write_file(document, edit(testing::read_file(document)));
    fs::remove(m_dir / "import" / name);
    const std::string zipped = zip::ZipFiles({document.string()}, (m_dir / "import").string(), password);
    ASSERT_EQ(fs::path(zipped).filename().string(), name);
  }
};

TEST_P(ImportBatchTest, OneRunImportsEveryGoodPackageAndLeavesEachBadOneWhereItBelongs) {
  const BatchCase& c = GetParam();
  if (c.encrypted) {
    export_testing::set_param(m_db.admin(), "EnableImportEncrypt", "1");
    export_testing::write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, m_dir / "log",
                                         "[SECURITY]\nKeyDir=" + (m_dir / "keys").string() + "\n");
  }
  const std::string public_hex = c.encrypted ? receiver_key() : std::string();
  constexpr int kGood = 20;
  std::vector<std::string> good;
  char created[64];
  for (int p = 0; p < kGood; ++p) {
    std::snprintf(created, sizeof created, "2026-12-10T10:%02d:00.000", p);
    good.push_back(make_package(recharges(1000 * (p + 1), 2), created, m_dir / "import"));
  }
  const auto bad = [&](int minute) {
    std::snprintf(created, sizeof created, "2026-12-10T11:%02d:00.000", minute);
    return make_package(recharges(90000 + minute * 10, 2), created, m_dir / "import");
  };
  // Each of these stays in the import folder (its fault may be the moment's: a writer not done).
  const std::string malformed = bad(1);
  rewrite(malformed, [](const std::string& xml) { return xml.substr(0, xml.size() / 2); });
  const std::string other_issuer = bad(2);
  rewrite(other_issuer, [](const std::string& xml) {
    return std::regex_replace(xml, std::regex("Emitent=\"[^\"]*\""), "Emitent=\"99998\"",
                              std::regex_constants::format_first_only);
  });
  const std::string wrong_password = bad(3);
  rewrite(wrong_password, [](const std::string& xml) { return xml; }, "not the password");
  const std::string cut_short = bad(4);
  {
    const std::string bytes = testing::read_file(m_dir / "import" / cut_short);
    testing::write_file(m_dir / "import" / cut_short, bytes.substr(0, bytes.size() * 2 / 3));
  }
  const std::string empty = bad(5);
  rewrite(empty, [](const std::string&) { return std::string(); });
  const std::vector<std::string> stays{malformed, other_issuer, wrong_password, cut_short, empty};

  std::vector<std::string> expected_waiting;
  if (c.encrypted) {
    // The zip in the import folder becomes the ".dat" the web side would have sent.
    const auto encrypt_in_place = [&](const std::string& name, std::string& dat) {
      std::string error;
      dat = without_extension(name) + ".dat";
      ASSERT_TRUE(crypto::EncryptExchangeFile((m_dir / "import" / name).string(), (m_dir / "import" / dat).string(),
                                              public_hex, crypto::kExportContainer, error,
                                              (m_dir / "sender-keys").string()))
          << error;
      fs::remove(m_dir / "import" / name);
    };
    for (const auto& name : good) {
      std::string dat;
      encrypt_in_place(name, dat);
      ASSERT_FALSE(HasFatalFailure());
    }
    for (const auto& name : stays) {
      std::string dat;
      encrypt_in_place(name, dat);
      ASSERT_FALSE(HasFatalFailure());
      expected_waiting.push_back(dat);
    }
  } else {
    expected_waiting = stays;
  }
  std::sort(expected_waiting.begin(), expected_waiting.end());

  const auto result = run_once();
  const std::string log = journal();
  EXPECT_EQ(result.status, 1) << "packages stay: " << result.output;
  for (const auto& name : good) EXPECT_TRUE(fs::exists(m_dir / "import" / "Back" / name)) << name << "\n" << log;
  EXPECT_EQ(waiting_files(), expected_waiting) << log;
  EXPECT_FALSE(fs::exists(m_dir / "import" / "Error")) << log;
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.inbound_packages WHERE state = 1"), std::to_string(kGood));
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.test_recharge_ledger"), std::to_string(2 * kGood));
  EXPECT_EQ(export_testing::files_under(m_dir / "import" / "Temp"), std::vector<std::string>{});
  for (const auto& name : stays) {
    EXPECT_LE(count_of(log, "Processing of the packet " + name + " started"), 1u) << "tried once: " << name;
  }
  EXPECT_NE(log.find("Package to other issuers EmitentPetrolId = 99998"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Exchange, ImportBatchTest,
                         ::testing::Values(BatchCase{"Plain", false}, BatchCase{"Encrypted", true}),
                         [](const ::testing::TestParamInfo<BatchCase>& row) { return std::string(row.param.name); });

// ---- A full disk ---------------------------------------------------------------------------------

// The import folder on a small file system that fills up while a package is decrypted: the
// package stays (a full disk is not a bad key) and is imported once there is room.
TEST_F(ImportFaultsTest, AFullImportFolderKeepsThePackageUntilThereIsRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path small = m_dir / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  const fs::path import = small / "import";
  fs::create_directories(import);
  export_testing::set_param(m_db.admin(), "CFolderOCImport", import.string() + "/");
  export_testing::set_param(m_db.admin(), "EnableImportEncrypt", "1");
  export_testing::write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, m_dir / "log",
                                       "[SECURITY]\nKeyDir=" + (m_dir / "keys").string() + "\n");
  const auto key = crypto::generate_rsa_key(512);
  crypto::KeyStore((m_dir / "keys").string()).store_key(crypto::kImportContainer, key.get());
  const std::string public_hex = BytesToHex(crypto::export_public_key_blob(key.get()));

  // Records of random-looking text compress badly: a package of about 100 KB.
  std::string sections = R"([{"name": "RECHARGE_LIST", "records": [)";
  for (int k = 0; k < 400; ++k) sections += (k ? "," : "") + recharge_json(1 + k, 1);
  sections += "]}]";
  const std::string zip_name = make_package(sections, "2026-12-10T11:00:00.000", m_dir / "work");
  const std::string dat = without_extension(zip_name) + ".dat";
  std::string error;
  ASSERT_TRUE(crypto::EncryptExchangeFile((m_dir / "work" / zip_name).string(), (import / dat).string(), public_hex,
                                          crypto::kExportContainer, error, (m_dir / "sender-keys").string()))
      << error;
  // Fill the rest of the disk, all but a few KB.
  const auto space = fs::space(small);
  testing::write_file(small / "filler", std::string(space.available > 8192 ? space.available - 8192 : 0, 'x'));

  const auto full = run_once();
  std::string log = journal();
  EXPECT_EQ(full.status, 1) << full.output << log;
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(import / dat)) << "a full disk is not a bad key: " << log;
  EXPECT_FALSE(fs::exists(import / "Error" / dat)) << log;

  fs::remove(small / "filler");
  const auto room = run_once();
  EXPECT_EQ(room.status, 0) << room.output << journal();
  EXPECT_TRUE(fs::exists(import / "Back" / zip_name)) << journal();
  EXPECT_FALSE(fs::exists(import / dat));
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.test_recharge_ledger"), "400");
}

// ---- Workers that cannot die quietly ----------------------------------------------------------

// Without this OC's emitent every package would be taken for another issuer's: the service
// refuses to work, says why, and ends non-zero for its service manager to start it again.
TEST_F(ImportFaultsTest, NoEmitentRowEndsTheServiceWithAClearLine) {
  const std::string name = make_package(recharges(1, 1), "2026-12-10T11:00:00.000", m_dir / "share");
  m_db.admin().exec("DELETE FROM zun.emitent_params");
  ChildProgram service("importsvc", service_args(false));
  EXPECT_EQ(service.wait(), 1);
  const std::string log = journal();
  EXPECT_NE(log.find("The view v_zun_emitent_params has no row"), std::string::npos) << log;
  EXPECT_NE(log.find("The import manager has ended: the service stops"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(m_dir / "import" / "Back" / name)) << "nothing may be filed away unread";
}

// One-shot runs give up on a database that cannot be reached, with the reason on standard
// error; a long settings value in the failure does not make journal lines of its size.
TEST_F(ImportFaultsTest, OnceGivesUpOnAnUnreachableDatabaseAndCutsLongLines) {
  const std::string huge_host(100000, 'h');
  export_testing::write_connection_ini(m_dir / "Connection.ini", huge_host + ".invalid:5432/none", m_dir / "log");
  const auto started = std::chrono::steady_clock::now();
  const auto result = export_testing::run(export_testing::shell_quote(std::string(ZUN_BIN_DIR) + "/importsvc") +
                                          " --config " + export_testing::shell_quote((m_dir / "Connection.ini").string()) +
                                          " --once --connect-timeout 2");
  EXPECT_EQ(result.status, 1) << result.output.substr(0, 2000);
  EXPECT_NE(result.output.find("Gave up connecting to the database after 2 s"), std::string::npos)
      << result.output.substr(0, 2000);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
  std::size_t longest = 0;
  const std::string log = journal();
  for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
    end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    longest = std::max(longest, end - at);
  }
  EXPECT_LE(longest, 8192u + 100u);
  EXPECT_NE(log.find("more bytes not written)"), std::string::npos);
}

}  // namespace
}  // namespace zun::importing
