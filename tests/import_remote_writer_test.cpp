// A writer on another machine writes a package into the shared folder in pieces, closing the
// file and pausing between them for longer than the watcher's pass: no process here holds the
// file open, so only its changes and its zip end show that it is not whole yet. The running
// service must never take a cut package, and must import the whole one exactly once, with the
// shared folder on the import folder's file system and on another one (a tmpfs, when the test
// may mount one).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/unique_fd.hpp"
#include "import_site_util.hpp"

namespace zun::importing {
namespace {

namespace fs = std::filesystem;
using import_testing::recharge_json;
using namespace std::chrono_literals;

class RemoteWriterTest : public import_testing::ImportSiteTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    if (m_mounted) ::umount2((m_dir / "share").c_str(), MNT_DETACH);
  }

  // The shared folder on a file system of its own; false when this test may not mount one.
  bool mount_share() {
    if (::geteuid() != 0) return false;
    if (::mount("zun-remote-writer", (m_dir / "share").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0777") !=
        0) {
      return false;
    }
    m_mounted = true;
    return true;
  }

  // Lists what the import folder and "Back" hold under the package's name, and fails the test
  // on any file there that is not the whole package.
  void expect_never_cut(const std::string& name, const std::string& whole) {
    for (const fs::path& place : {m_dir / "import" / name, m_dir / "import" / "Back" / name}) {
      std::error_code ec;
      if (!fs::exists(place, ec)) continue;
      const std::string seen = testing::read_file(place);
      EXPECT_EQ(seen.size(), whole.size()) << place << " holds a cut package";
    }
  }

  bool m_mounted = false;
};

TEST_P(RemoteWriterTest, APackageWrittenInPiecesIsTakenOnlyWholeAndImportedOnce) {
  const bool other_file_system = GetParam();
  if (other_file_system && !mount_share()) GTEST_SKIP() << "cannot mount a tmpfs (not root)";
  // The writer pauses 1.5 s between pieces: longer than a pass (1 s), shorter than the settle time.
  write_settings("[IMPORT]\nSettleSeconds=3\n");

  const std::string sections = R"([{"name": "RECHARGE_LIST", "records": [)" + recharge_json(1, 10) + "," +
                               recharge_json(2, 20) + "," + recharge_json(3, 30) + "]}]";
  const std::string name = make_package(sections, "2026-12-10T11:00:00.000", m_dir / "made-whole");
  const std::string whole = testing::read_file(m_dir / "made-whole" / name);
  ASSERT_GT(whole.size(), 300u);

  import_testing::ChildProgram service("importsvc", service_args(false));
  const fs::path target = m_dir / "share" / name;
  const std::size_t pieces[] = {whole.size() / 3, 2 * whole.size() / 3, whole.size()};
  std::size_t written = 0;
  for (const std::size_t end : pieces) {
    {
      UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
      ASSERT_TRUE(fd);
      ASSERT_EQ(write_all(fd.get(), whole.data() + written, end - written), 0);
      written = end;
    }
    if (written == whole.size()) break;
    for (auto until = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < until;) {
      expect_never_cut(name, whole);
      ASSERT_TRUE(fs::exists(target)) << "the watcher took the package after " << written << " of " << whole.size()
                                      << " bytes\n"
                                      << journal();
      std::this_thread::sleep_for(100ms);
    }
  }

  const fs::path done = m_dir / "import" / "Back" / name;
  for (auto until = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < until && !fs::exists(done);) {
    expect_never_cut(name, whole);
    std::this_thread::sleep_for(100ms);
  }
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(), 0);
  const std::string log = journal();
  ASSERT_TRUE(fs::exists(done)) << log;
  EXPECT_EQ(testing::read_file(done), whole);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.inbound_packages WHERE state = 1"), "1") << log;
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.test_recharge_ledger"), "3") << log;
  EXPECT_EQ(count_of(log, "Processing of the packet " + name + " started"), 1u) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(SharedFolder, RemoteWriterTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "OnAnotherFileSystem" : "OnTheSameFileSystem");
                         });

}  // namespace
}  // namespace zun::importing
