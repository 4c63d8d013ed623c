// importsvc killed without warning while it imports, and its database connections cut in the
// middle of a package: no package file is lost or left under a temporary name, and no
// package's records are applied twice or in part.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "import_site_util.hpp"
#include "support/wait.hpp"

namespace zun::importing {
namespace {

namespace fs = std::filesystem;

using import_testing::ChildProgram;
using import_testing::recharge_json;

constexpr int kRequestsPerPackage = 10000;  // request id = package number * this + record number

class ImportCrashTest : public import_testing::ImportSiteTest {
 protected:
  // Package `number`: `records` recharges of (number + 1) each, created `number` seconds after
  // a fixed time, so that the names differ and order the packages.
  std::string make_recharge_package(int number, int records, const fs::path& folder) {
    std::string sections = R"([{"name": "RECHARGE_LIST", "records": [)";
    for (int k = 0; k < records; ++k) {
      if (k > 0) sections += ",";
      sections += recharge_json(number * kRequestsPerPackage + k, number + 1);
    }
    sections += "]}]";
    char created[32];
    std::snprintf(created, sizeof created, "2026-12-10T10:%02d:%02d.000", number / 60, number % 60);
    return make_package(sections, created, folder);
  }

  // Amount and rows offered to the database per package number.
  std::map<int, std::pair<long, long>> ledger() {
    std::map<int, std::pair<long, long>> out;
    for (const auto& row : m_db.admin().rows("SELECT request_id / " + std::to_string(kRequestsPerPackage) +
                                             ", sum(amount)::bigint, count(*) FROM zun.test_recharge_ledger GROUP BY 1")) {
      out[std::stoi(row[0])] = {std::stol(row[1]), std::stol(row[2])};
    }
    return out;
  }

  // Files under the site's folders whose names show an unfinished write or unpack, and
  // anything left in "Temp".
  std::vector<std::string> temporary_names() {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(m_dir.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".zun-", 0) == 0 || name.rfind("$Temp_", 0) == 0) found.push_back(e.path().string());
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m_dir / "import" / "Temp", ec)) found.push_back(e.path().string());
    return found;
  }
};

TEST_F(ImportCrashTest, KilledAtRandomMomentsNoPackageIsLostOrAppliedTwice) {
  constexpr int kPackages = 24;
  constexpr int kRecords = 2000;  // long enough that a kill soon after a package began lands inside it
  constexpr int kKills = 30;
  std::set<std::string> names;
  for (int p = 0; p < kPackages; ++p) names.insert(make_recharge_package(p, kRecords, m_dir / "share"));
  ASSERT_EQ(names.size(), std::size_t(kPackages));

  std::uint32_t seed = std::random_device{}();
  if (const char* s = std::getenv("ZUN_CRASH_SEED")) seed = static_cast<std::uint32_t>(std::stoul(s));
  std::printf("crash seed: %u (ZUN_CRASH_SEED=%u repeats this run)\n", seed, seed);
  std::mt19937 random(seed);
  // The service takes its first package about one cycle (1 s) after it starts.
  std::uniform_int_distribution<int> kill_after_ms(50, 2500);
  std::uniform_int_distribution<int> kill_inside_ms(0, 150);
  // What a run killed on another day left, as the first run here finds it.
  fs::create_directories(m_dir / "import" / "Back");
  fs::create_directories(m_dir / "import" / "Temp" / "package.a1b2c3");
  testing::write_file(m_dir / "import" / "Temp" / "package.a1b2c3" / "left.xml", "<PACKAGE/>");
  testing::write_file(m_dir / "import" / "Back" / ".zun-a1b2c3d4e5f6.tmp", "half a copy");
  testing::write_file(m_dir / "import" / ".zun-a1b2c3d4e5f7.tmp", "half a letter");
  int killed_while_processing = 0;
  for (int round = 0; round < kKills; ++round) {
    const std::string before = journal();
    ChildProgram service("importsvc", service_args(false));
    if (round % 2 == 0) {
      // Every other kill waits for a package to begin and then lands a little later, so that
      // kills meet the import at work however fast or slow the machine is today.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(4000);
      while (std::chrono::steady_clock::now() < give_up &&
             count_of(journal().substr(before.size()), "Processing of the packet ") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_inside_ms(random)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(random)));
    }
    service.signal(SIGKILL);
    EXPECT_EQ(service.wait(), 128 + SIGKILL);
    const std::string after = journal().substr(before.size());
    if (count_of(after, "Processing of the packet ") > count_of(after, "moved to ")) ++killed_while_processing;
  }
  const auto clean = export_testing::run(export_testing::shell_quote(std::string(ZUN_BIN_DIR) + "/importsvc") +
                                         " --config " + export_testing::shell_quote((m_dir / "Connection.ini").string()) +
                                         " --once");
  EXPECT_EQ(clean.status, 0) << clean.output;

  // Every package file once in "Back" or "Error", nothing else anywhere.
  std::map<std::string, int> placed;
  for (const auto& f : export_testing::files_under(m_dir / "import")) {
    const auto slash = f.find('/');
    const std::string folder = slash == std::string::npos ? "" : f.substr(0, slash);
    if (folder == "Back" || folder == "Error") {
      ++placed[f.substr(slash + 1)];
    } else {
      ADD_FAILURE() << "left in the import folder: " << f;
    }
  }
  for (const auto& name : names) EXPECT_EQ(placed[name], 1) << name;
  EXPECT_EQ(placed.size(), names.size());
  // The kills must have met the import at work, or this test shows nothing. The packages are
  // done after the first rounds; kills inside a package happen in those.
  EXPECT_GE(killed_while_processing, kKills / 5) << "too few kills landed while a package was processed";
  EXPECT_TRUE(export_testing::files_under(m_dir / "share").empty());
  EXPECT_EQ(temporary_names(), std::vector<std::string>{});

  // Every package's records applied exactly once, in one piece, and the package marked.
  const auto applied = ledger();
  int whole = 0;
  for (int p = 0; p < kPackages; ++p) {
    const auto it = applied.find(p);
    const long amount = it == applied.end() ? 0 : it->second.first;
    const long rows = it == applied.end() ? 0 : it->second.second;
    EXPECT_TRUE(amount == 0 || amount == long(kRecords) * (p + 1)) << "package " << p << " applied " << amount;
    EXPECT_EQ(rows, amount == 0 ? 0 : kRecords) << "package " << p;
    if (amount != 0) ++whole;
  }
  EXPECT_EQ(whole, kPackages);
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.inbound_packages WHERE state = 1"), std::to_string(kPackages));
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.recharge_requests"), std::to_string(kPackages * kRecords));
  const std::string log = journal();
  std::printf("crash: %d kills (%d while a package was being processed), %d packages in Back, %zu in Error, "
              "%s received more than once, %zu imports skipped as done before\n",
              kKills, killed_while_processing, int(export_testing::files_under(m_dir / "import" / "Back").size()),
              export_testing::files_under(m_dir / "import" / "Error").size(),
              scalar("SELECT count(*) FROM zun.inbound_packages WHERE receipt_count > 1").c_str(),
              count_of(log, " was imported before"));
}

// The import's database connections are cut while the package transaction waits half-way
// through its records. The test cluster is shared with tests running beside this one, so the
// connections of this test's own database are terminated rather than the server restarted:
// to the service it is the same loss of its session.
TEST_F(ImportCrashTest, ConnectionLostMidPackageAppliesNothingAndRetries) {
  constexpr int kRecords = 40;
  constexpr int kBlocked = 7 * kRequestsPerPackage + 25;  // the 26th record of package 7
  const std::string name = make_recharge_package(7, kRecords, m_dir / "import");

  // Another session holds the request number of one record, so the import waits there with
  // the earlier records applied in its open transaction.
  testing::AdminConnection blocker(m_db.name());
  const std::string blocker_pid = blocker.scalar("SELECT pg_backend_pid()").value();
  blocker.exec("BEGIN; INSERT INTO zun.recharge_requests (request_id) VALUES (" + std::to_string(kBlocked) + ")");

  ChildProgram service("importsvc", service_args(false));
  const std::string waiting =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'";
  ASSERT_TRUE(testing::wait_until([&] { return scalar(waiting) == "1"; })) << journal();
  m_db.admin().exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
      "AND pid <> pg_backend_pid() AND pid <> " + blocker_pid);

  // Nothing of the package stays, and its file waits in the import folder (while the blocker
  // holds, a reconnected service stops at the same record again).
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.test_recharge_ledger"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.inbound_packages WHERE state = 1"), "0");
  EXPECT_TRUE(fs::exists(m_dir / "import" / name));
  blocker.exec("ROLLBACK");

  // After the service has reconnected the package is imported, once.
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(m_dir / "import" / "Back" / name); },
                                  std::chrono::seconds(30)))
      << journal();
  EXPECT_EQ(scalar("SELECT count(*) || ',' || sum(amount)::bigint FROM zun.test_recharge_ledger"),
            std::to_string(kRecords) + "," + std::to_string(kRecords * 8));
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.inbound_packages WHERE state = 1"), "1");
  EXPECT_FALSE(fs::exists(m_dir / "import" / name));
  EXPECT_EQ(fs::exists(m_dir / "import" / "Error"), false);
  const std::string log = journal();
  EXPECT_GE(count_of(log, "Processing of the packet " + name + " started"), 2u) << log;
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
}

}  // namespace
}  // namespace zun::importing
