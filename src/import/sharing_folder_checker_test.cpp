/*
 * Exercises TCheckerSharingFolder on real temporary folders, capturing every journal line with its
 * always flag and driving the settle time with a ManualClock. The tests cover several rules: a
 * file is taken only on a later pass, once closed, unchanged and, for ".zip", whole. Each exchange
 * mode takes its own names, and an existing file is never replaced. Failures are logged and names
 * are escaped. Across file systems, the package name appears only by a rename.
 */
#include "import/sharing_folder_checker.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "crypto_test_util.hpp"
#include "support/pg_fixture.hpp"

namespace zun::importing {
namespace {

namespace fs = std::filesystem;
using zun::testing::read_file;
using zun::testing::write_file;

// One captured journal line: its text, and whether it was logged with always set.
struct Line {
  std::string text;
  bool always;
};

// `payload` followed by a zip's end record that agrees with it (an empty central directory
// right after the payload): whole as far as the watcher can tell.
std::string whole_zip(const std::string& payload) {
  // The end record starts with its four-byte signature. The twelve zero bytes that follow give
  // zero disk numbers, zero entries and a central directory of size zero.
  std::string end("PK\x05\x06", 4);
  end.append(12, '\0');
  // The central directory offset, four bytes little-endian, is the payload size, so the empty
  // directory begins exactly where the payload ends; for the 7-byte payload "package" the bytes
  // are 07 00 00 00.
  for (int i = 0; i < 4; ++i) end.push_back(static_cast<char>(payload.size() >> (8 * i)));
  end.append(2, '\0');
  return payload + end;
}

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(m_shared);
    fs::create_directory(m_import);
  }
  // Without a settle time, unless a test asks for one: a file is taken on the second pass.
  TCheckerSharingFolder checker(bool encrypted = false, std::chrono::milliseconds settle = {}) {
    // The settle time defaults to zero, so a file only has to look the same on two passes; m_clock
    // lets the tests move time by hand.
    SharingFolderSettings s;
    s.shared_folder = m_shared.string();
    s.import_folder = m_import.string();
    s.encrypted = encrypted;
    s.settle = settle;
    return TCheckerSharingFolder(
        s, [this](const std::string& m, bool always) { m_log.push_back({m, always}); }, m_clock);
  }
  std::string shared(const std::string& name, const std::string& content = whole_zip("package")) {
    write_file(m_shared / name, content);
    return (m_shared / name).string();
  }
  std::string moved_line(const std::string& name) const {
    return (m_shared / name).string() + " moved to folder " + (m_import / name).string();
  }

  // m_shared and m_import are built from m_dir, which is declared first so that it is constructed
  // before them.
  zun::testing::TempDir m_dir{"zun-watch"};
  fs::path m_shared = m_dir / "shared";
  fs::path m_import = m_dir / "import";
  std::vector<Line> m_log;
  ManualClock m_clock;
};

constexpr const char* kPackage = "ZUNWebExport_0001203_20260305120000123.zip";

TEST_F(Watcher, AStableClosedFileIsMovedOnTheNextPass) {
  auto watcher = checker();
  shared(kPackage, whole_zip("whole package"));
  watcher.pass();
  EXPECT_TRUE(fs::exists(m_shared / kPackage)) << "the first pass only looks";
  EXPECT_TRUE(m_log.empty());
  watcher.pass();
  EXPECT_FALSE(fs::exists(m_shared / kPackage));
  EXPECT_EQ(read_file(m_import / kPackage), whole_zip("whole package"));
  ASSERT_EQ(m_log.size(), 1u);
  EXPECT_EQ(m_log[0].text, moved_line(kPackage));
  EXPECT_TRUE(m_log[0].always);
}

TEST_F(Watcher, AFileHeldOpenByAWriterIsLeftUntilItIsClosed) {
  auto watcher = checker();
  const auto path = shared(kPackage);
  // The descriptor held open in append mode stands for a local writer still at work; the file must
  // not be moved while it is open.
  UniqueFd writer(::open(path.c_str(), O_WRONLY | O_APPEND));
  ASSERT_TRUE(writer);
  for (int i = 0; i < 3; ++i) watcher.pass();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(m_import / kPackage));
  EXPECT_TRUE(m_log.empty()) << "a file still being written is no error";
  writer.reset();
  watcher.pass();
  EXPECT_TRUE(fs::exists(m_import / kPackage)) << "moved on the first pass after its writer closed it";
}

TEST_F(Watcher, AFileWhoseSizeChangesBetweenPassesIsLeft) {
  // A writer on another machine holds no descriptor here; only the file's growth shows it.
  auto watcher = checker();
  const auto path = shared(kPackage, whole_zip("part 1"));
  watcher.pass();
  // Each rewrite changes the size, so the pass that follows sees a changed file and waits again.
  write_file(path, whole_zip("part 1, part 2"));
  watcher.pass();
  EXPECT_TRUE(fs::exists(path));
  write_file(path, whole_zip("part 1, part 2, end"));
  watcher.pass();
  EXPECT_TRUE(fs::exists(path));
  watcher.pass();
  EXPECT_EQ(read_file(m_import / kPackage), whole_zip("part 1, part 2, end"));
}

TEST_F(Watcher, OnlyPackageFilesOfTheExchangeModeAreTaken) {
  struct Case {
    const char* name;
    bool plain;      // moved with plain exchange
    bool encrypted;  // moved with encrypted exchange
  };
  // The cases show that the prefix and the extension are compared without regard to case, that
  // anything after the extension is refused, and that a name made of the prefix alone is accepted.
  const Case cases[] = {
      {"ZUNWebExport_0001203_20260305120000123.zip", true, false},
      {"ZUNWebExport_0001203_20260305120000123.dat", false, true},
      {"ZUNWebExport_0001203_20260305120000124.ZIP", true, false},
      {"zunwebexport_0001203_20260305120000125.Dat", false, true},
      {"ZUNOCExport_0001203_20260305120000123.zip", false, false},
      {"Other_0001203_20260305120000123.dat", false, false},
      {"ZUNWebExport_0001203_20260305120000123.zip.part", false, false},
      {"ZUNWebExport_.zip", true, false},  // a bad name is the package manager's to refuse
      {".zip", false, false},
  };
  // The same files are tried with each exchange mode on fresh folders; SetUp is called again to
  // recreate the folders removed just before.
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    fs::remove_all(m_shared);
    fs::remove_all(m_import);
    SetUp();
    for (const auto& c : cases) shared(c.name);
    auto watcher = checker(encrypted);
    watcher.pass();
    watcher.pass();
    for (const auto& c : cases) {
      const bool expected = encrypted ? c.encrypted : c.plain;
      EXPECT_EQ(fs::exists(m_import / c.name), expected) << c.name;
      EXPECT_NE(fs::exists(m_shared / c.name), expected) << c.name;
    }
  }
}

TEST_F(Watcher, AFileOfTheSameNameInTheImportFolderIsNeverReplaced) {
  // Another package still waits there under that name: the newcomer takes a free name.
  write_file(m_import / kPackage, "waiting");
  // The first numbered name, with one digit added before the extension, is taken as well, so the
  // newcomer must get the digit 2.
  write_file(m_import / "ZUNWebExport_0001203_202603051200001231.zip", "waiting too");
  auto watcher = checker();
  shared(kPackage, whole_zip("new"));
  watcher.pass();
  watcher.pass();
  EXPECT_EQ(read_file(m_import / kPackage), "waiting");
  const std::string numbered = "ZUNWebExport_0001203_202603051200001232.zip";
  EXPECT_EQ(read_file(m_import / numbered), whole_zip("new"));
  EXPECT_FALSE(fs::exists(m_shared / kPackage));
  ASSERT_EQ(m_log.size(), 2u);
  EXPECT_NE(m_log[0].text.find("already waiting in the import folder: the new one takes the name " + numbered),
            std::string::npos)
      << m_log[0].text;
  EXPECT_EQ(m_log[1].text, (m_shared / kPackage).string() + " moved to folder " + (m_import / numbered).string());
}

TEST_F(Watcher, AFileIsTakenOnlyAfterItHasStayedUnchangedForTheSettleTime) {
  auto watcher = checker(false, std::chrono::seconds(5));
  const auto path = shared(kPackage, whole_zip("part 1"));
  EXPECT_EQ(watcher.pass(), 1u);
  m_clock.advance_ms(3000);
  EXPECT_EQ(watcher.pass(), 1u) << "3 s unchanged";
  write_file(path, whole_zip("part 1, part 2"));  // the writer's next piece, 3 s after the first
  m_clock.advance_ms(3000);
  EXPECT_EQ(watcher.pass(), 1u) << "changed: the settle time starts again";
  // The change restarted the count: 3000 ms plus 4999 ms after the rewrite is still one
  // millisecond short, and only the next 1 ms completes the 5000 ms.
  m_clock.advance_ms(4999);
  EXPECT_EQ(watcher.pass(), 1u);
  EXPECT_TRUE(fs::exists(path));
  m_clock.advance_ms(1);
  EXPECT_EQ(watcher.pass(), 0u);
  EXPECT_EQ(read_file(m_import / kPackage), whole_zip("part 1, part 2"));

  // A clock set back does not hold a file until the old time comes again.
  const auto next = shared("ZUNWebExport_0001203_20260305120000124.zip");
  watcher.pass();
  // The clock is set back an hour, yet the test expects the file to be taken 5 s later rather than
  // an hour and 5 s later.
  m_clock.advance_ms(-3'600'000);
  watcher.pass();
  m_clock.advance_ms(5000);
  watcher.pass();
  EXPECT_FALSE(fs::exists(next));
}

TEST_F(Watcher, AZipIsTakenOnlyWholeUpToItsEndRecord) {
  auto watcher = checker();
  const std::string zip = whole_zip("the whole package");
  // Five bytes are cut off the 22-byte end record, so the archive settles but is not whole.
  const auto path = shared(kPackage, zip.substr(0, zip.size() - 5));  // cut inside the end record
  for (int i = 0; i < 3; ++i) watcher.pass();
  EXPECT_TRUE(fs::exists(path)) << "settled, but cut";
  ASSERT_EQ(m_log.size(), 1u) << "said once, not every pass";
  EXPECT_NE(m_log[0].text.find("is not a whole zip archive: waiting for the rest"), std::string::npos);
  // The full archive differs in size, so one pass sees the change and the next one moves the file.
  write_file(path, zip);
  watcher.pass();
  watcher.pass();
  EXPECT_EQ(read_file(m_import / kPackage), zip);

  // A ".dat" has no structure to check: the settle time is all there is.
  auto encrypted = checker(true);
  shared("ZUNWebExport_0001203_20260305120000123.dat", "RC4 bytes");
  encrypted.pass();
  encrypted.pass();
  EXPECT_TRUE(fs::exists(m_import / "ZUNWebExport_0001203_20260305120000123.dat"));
}

TEST_F(Watcher, FailuresAreReported) {
  auto watcher = checker();
  shared(kPackage);
  // With the import folder gone, the move on the second pass fails with ENOENT and writes two
  // error lines: the code, then the paths.
  fs::remove_all(m_import);
  watcher.pass();
  watcher.pass();
  EXPECT_TRUE(fs::exists(m_shared / kPackage)) << "left for a later pass";
  ASSERT_EQ(m_log.size(), 2u);
  EXPECT_EQ(m_log[0].text, "Error: Moving file error #" + std::to_string(ENOENT));
  EXPECT_NE(m_log[1].text.find((m_shared / kPackage).string()), std::string::npos) << m_log[1].text;

  // A missing shared folder is no per-file failure: listing it throws zun::Error naming the
  // folder.
  fs::remove_all(m_shared);
  try {
    watcher.pass();
    ADD_FAILURE() << "a missing shared folder fails the pass";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(m_shared.string()), std::string::npos) << e.what();
  }
}

TEST_F(Watcher, ControlCharactersInANameNeverReachTheJournalRaw) {
  auto watcher = checker();
  // A newline and an escape sequence in the name; printable shows them as \x0A and \x1B, so the
  // journal line stays one line.
  const std::string name = "ZUNWebExport_\n\x1b[2J.zip";
  shared(name);
  watcher.pass();
  watcher.pass();
  EXPECT_TRUE(fs::exists(m_import / name));
  ASSERT_EQ(m_log.size(), 1u);
  EXPECT_EQ(m_log[0].text.find('\n'), std::string::npos);
  EXPECT_NE(m_log[0].text.find("ZUNWebExport_\\x0A\\x1B[2J.zip"), std::string::npos) << m_log[0].text;
}

// Across file systems the file is copied; the import folder must never show the package name
// on a partial file. inotify tells how the name came to be: only a rename may bring it.
TEST(WatcherAcrossFileSystems, ThePackageNameNeverShowsAPartialFile) {
  zun::testing::TempDir work{"zun-watch-xfs"};
  std::error_code ec;
  const std::string other = zun::testing::other_file_system();
  // The test is skipped when there is no second file system, or when it turns out to be the same
  // device as the work folder.
  if (!fs::is_directory(other, ec)) GTEST_SKIP() << "no " << other;
  struct stat a {}, b {};
  std::string pattern = other + "/zun-watch-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path shared_dir = pattern;
  // Removes the folder made by mkdtemp when the test ends, even when an assertion returns early.
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code e;
      fs::remove_all(p, e);
    }
  } remove_shared{shared_dir};
  ASSERT_EQ(::stat(shared_dir.c_str(), &a), 0);
  ASSERT_EQ(::stat(work.path().c_str(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << other << " and the work folder are one file system";

  const fs::path import_dir = work / "import";
  fs::create_directory(import_dir);
  // Eight MiB of varying bytes, wrapped as a whole zip, so that the move has to copy a real amount
  // of data.
  std::string content(8 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7919 >> 5);
  content = whole_zip(content);
  write_file(shared_dir / kPackage, content);

  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(inotify);
  ASSERT_GE(::inotify_add_watch(inotify.get(), import_dir.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO), 0);

  std::vector<std::string> log;
  SharingFolderSettings settings{shared_dir.string(), import_dir.string(), false};
  settings.settle = {};
  // This watcher uses the default system clock; with a zero settle time, the second pass moves the
  // file.
  TCheckerSharingFolder watcher(settings, [&](const std::string& m, bool) { log.push_back(m); });
  watcher.pass();
  watcher.pass();
  ASSERT_EQ(read_file(import_dir / kPackage), content);
  EXPECT_FALSE(fs::exists(shared_dir / kPackage));
  EXPECT_EQ(std::distance(fs::directory_iterator(import_dir), fs::directory_iterator()), 1) << "no copy left behind";
  ASSERT_EQ(log.size(), 1u);

  std::vector<std::pair<std::uint32_t, std::string>> events;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    // The descriptor is non-blocking, so read returns -1 once the queue is empty, and the loop
    // ends.
    const ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      events.emplace_back(event->mask, event->len > 0 ? std::string(event->name) : std::string());
      // Each event is a fixed header followed by len bytes of padded name, so the next event
      // starts after both.
      at += sizeof(inotify_event) + event->len;
    }
  }
  bool renamed_in = false;
  for (const auto& [mask, name] : events) {
    if (name != kPackage) continue;
    // A create, modify or close-write event on the package name would mean a partial file once
    // carried that name; only IN_MOVED_TO may bring it.
    EXPECT_EQ(mask & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE), 0u) << "the package name was written to, event " << mask;
    renamed_in = renamed_in || (mask & IN_MOVED_TO) != 0;
  }
  EXPECT_TRUE(renamed_in) << "the name came by a rename";
}

}  // namespace
}  // namespace zun::importing
