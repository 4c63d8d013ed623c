// scripts/pgcluster.sh, the private cluster of the demo and the tests: a folder the server's user
// cannot reach is refused up front, and a folder with a space in its name works.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "crypto_test_util.hpp"
#include "support/pg_fixture.hpp"

namespace zun {
namespace {
namespace fs = std::filesystem;
using crypto_testing::run;
using crypto_testing::shell_quote;

std::string pgcluster(const std::string& args) {
  return shell_quote(std::string(ZUN_SOURCE_DIR) + "/scripts/pgcluster.sh") + " " + args;
}

bool server_binaries_installed() {
  return run("ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1").status == 0;
}

// A process whose command line names the folder (a server started for it).
bool process_names(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (entry.path().filename() != std::to_string(::getpid()) && cmdline.find(folder) != std::string::npos)
      return true;
  }
  return false;
}

// Gives a locked folder its rights back, so that the temporary folder can be removed.
class Unlock {
 public:
  explicit Unlock(fs::path path) : m_path(std::move(path)) {}
  Unlock(const Unlock&) = delete;
  Unlock& operator=(const Unlock&) = delete;
  ~Unlock() { ::chmod(m_path.c_str(), 0700); }

 private:
  fs::path m_path;
};

TEST(PgclusterScript, StartRefusesAFolderTheServerUserCannotEnter) {
  if (!server_binaries_installed()) GTEST_SKIP() << "PostgreSQL server binaries not installed";
  testing::TempDir dir{"pgcluster"};
  ::chmod(dir.path().c_str(), 0755);
  // As root the server runs as postgres, which cannot enter root's 0700 folder (as under /root);
  // otherwise the server runs as this user, who cannot enter a folder without rights.
  const fs::path locked = dir / "locked home";
  fs::create_directory(locked);
  ASSERT_EQ(::chmod(locked.c_str(), ::geteuid() == 0 ? 0700 : 0000), 0);
  const Unlock unlock(locked);
  const fs::path cluster = locked / "project" / "pg";

  const auto result = run(pgcluster("start " + shell_quote(cluster.string())));
  EXPECT_NE(result.status, 0);
  std::string text = result.output;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line:\n" << result.output;
  EXPECT_NE(text.find("cannot enter " + locked.string()), std::string::npos) << text;
  EXPECT_NE(text.find("choose a cluster folder"), std::string::npos) << "what to do: " << text;
  // Refused before anything was made, so no server can be running for it.
  ::chmod(locked.c_str(), 0700);
  EXPECT_FALSE(fs::exists(locked / "project"));
  EXPECT_FALSE(process_names(cluster.string())) << "a server of that folder runs";
}

TEST(PgclusterScript, AFolderWithASpaceStartsAndItsEnvironmentReachesTheServer) {
  if (!server_binaries_installed()) GTEST_SKIP() << "PostgreSQL server binaries not installed";
  testing::TempDir dir{"pgcluster"};
  // Reachable by the server's user also when the tests run as root.
  ::chmod(dir.path().c_str(), 0755);
  const std::string cluster = shell_quote((dir / "my cluster").string());
  struct Stop {
    std::string command;
    ~Stop() { run(command); }
  } stop{pgcluster("stop " + cluster)};

  const auto result = run("{ env_text=$(" + pgcluster("start " + cluster) +
                          ") && eval \"$env_text\" && psql -qAtX -c 'SELECT 40 + 2'; }");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("42"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace zun
