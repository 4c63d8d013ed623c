// exportsvc killed without warning while it writes a package's document: the next run removes
// what the killed one left in its folders (the half-written document and zip), and only that.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "export_test_util.hpp"
#include "import_site_util.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

namespace zun::exporting {
namespace {

namespace fs = std::filesystem;
using export_testing::set_param;
using export_testing::shell_quote;
using import_testing::ChildProgram;

class ExportCrashTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    m_db.admin().exec("SELECT zun_demo.generate(1)");
    // Enough transactions that the document takes a while to write: about 40 MB.
    m_db.admin().exec("SELECT zun_demo.generate_transactions(40)");
    set_param(m_db.admin(), "FolderExport", (m_dir / "export").string());
    set_param(m_db.admin(), "FolderSharing", (m_dir / "share").string());
    set_param(m_db.admin(), "IsAutoStart", "0");
    export_testing::write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, m_dir / "log");
  }

  std::vector<std::string> args() const {
    return {"--config", (m_dir / "Connection.ini").string(), "--once"};
  }

  // Hidden files of unfinished writes under the site's folders, with their sizes.
  std::vector<std::pair<std::string, std::uintmax_t>> temporary_files() const {
    std::vector<std::pair<std::string, std::uintmax_t>> found;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(m_dir.path(), ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".zun-", 0) == 0) found.emplace_back(e.path().string(), fs::file_size(e.path(), ec));
    }
    return found;
  }

  std::uintmax_t largest_temporary_file() const {
    std::uintmax_t largest = 0;
    for (const auto& [name, size] : temporary_files()) largest = std::max(largest, size);
    return largest;
  }

  std::string journal() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(m_dir / "log", ec)) {
      if (e.is_regular_file()) all += testing::read_file(e.path());
    }
    return all;
  }

  testing::TempDir m_dir{"export-crash"};
};

TEST_F(ExportCrashTest, KilledWhileWritingTheDocumentTheNextRunLeavesNoTemporaryFile) {
  // Files that are not the killed run's to remove: one of another program's naming, and one of
  // ours that a live writer (this test) still holds.
  fs::create_directories(m_dir / "export");
  testing::write_file(m_dir / "export" / ".zun-other.tmp", "not of the temporary files' form");
  testing::write_file(m_dir / "export" / "notes.tmp", "the operator's");
  const fs::path held = m_dir / "export" / ".zun-abcdefghijkl.tmp";
  testing::write_file(held, "being written");
  UniqueFd held_fd(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held_fd);
  ASSERT_EQ(::flock(held_fd.get(), LOCK_EX | LOCK_NB), 0);

  // Kills at several depths into the document (the zip alongside it grows more slowly).
  int killed_while_writing = 0;
  for (const std::uintmax_t depth : {std::uintmax_t{1} << 20, std::uintmax_t{6} << 20, std::uintmax_t{20} << 20}) {
    ChildProgram service("exportsvc", args());
    const bool writing = testing::wait_until([&] { return largest_temporary_file() >= depth; },
                                             std::chrono::seconds(120));
    service.signal(SIGKILL);
    EXPECT_EQ(service.wait(), 128 + SIGKILL);
    if (writing) ++killed_while_writing;
  }
  ASSERT_GT(killed_while_writing, 0) << "no kill landed while a document was being written";
  EXPECT_GT(temporary_files().size(), 1u) << "the killed runs left their files";

  ChildProgram clean("exportsvc", args());
  EXPECT_EQ(clean.wait(), 0) << journal();
  std::set<std::string> left;
  for (const auto& [name, size] : temporary_files()) left.insert(name);
  EXPECT_EQ(left, (std::set<std::string>{held.string(), (m_dir / "export" / ".zun-other.tmp").string()})) << journal();
  EXPECT_TRUE(fs::exists(m_dir / "export" / "notes.tmp"));
  const std::string text = journal();
  EXPECT_NE(text.find("left unfinished by an earlier run"), std::string::npos) << text;
  EXPECT_FALSE(export_testing::files_under(m_dir / "share").empty()) << "the clean run delivered";
}

}  // namespace
}  // namespace zun::exporting
