/*
 * Tests Journal against a manual clock and a temporary folder. The fixture's clock starts 750 ms
 * before midnight, so a single clock.set crosses into the next day. A MemoryEventLog catches
 * whatever the journal falls back to. The cases cover the line format, the extended flag,
 * appending across restarts, rotation, the choice of folder, open failure and recovery after a
 * failed rotation.
 */
#include "service/journal.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "service/event_log.hpp"
#include "support/pg_fixture.hpp"

namespace zun::service {
namespace {
namespace fs = std::filesystem;

using zun::testing::read_file;

class JournalTest : public ::testing::Test {
 protected:
  zun::testing::TempDir dir;
  // The start time is 23:59:59.250, so "[23:59:59.250] " prefixes every line written before the
  // clock is moved.
  ManualClock clock{DateTime::from_parts(2026, 3, 5, 23, 59, 59, 250)};
  MemoryEventLog events;

  JournalOptions options(bool extended = false) {
    JournalOptions o;
    o.prefix = "ExportSvc";
    // The folder setting has no trailing delimiter, so folder() appends one. The default folder
    // already ends with one because folder() uses it exactly as given.
    o.log_path = (dir.path() / "log").string();
    o.default_folder = dir.path().string() + "/";
    o.extended = extended;
    return o;
  }
};

TEST_F(JournalTest, WritesTimeStampedLinesIntoTheDaysFile) {
  Journal j(options(), clock, &events);
  j.open();
  j.write("Utility \"ZUN OC Out Srvc\" started...", true);
  // An empty message still gets the time stamp and the space after it.
  j.write("", true);
  j.write("Пакет", true);
  EXPECT_EQ(read_file(dir.path() / "log/ExportSvc_05.03.2026.log"),
            "[23:59:59.250] Utility \"ZUN OC Out Srvc\" started...\n"
            "[23:59:59.250] \n"
            "[23:59:59.250] Пакет\n");
}

TEST_F(JournalTest, ExtendedLinesNeedExtendedLog) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended);
    zun::testing::TempDir d;
    auto o = options(extended);
    // Each pass writes to its own folder, so lines from the first pass cannot turn up in the file
    // read by the second.
    o.log_path = d.path().string();
    Journal j(o, clock, &events);
    j.open();
    j.write("ordinary", false);
    j.write("always", true);
    const std::string text = read_file(d.path() / "ExportSvc_05.03.2026.log");
    // Lines sent with always=false appear only when extended is set.
    EXPECT_EQ(text.find("ordinary") != std::string::npos, extended);
    EXPECT_NE(text.find("always"), std::string::npos);
  }
}

TEST_F(JournalTest, RestartOnTheSameDayAppends) {
  {
    Journal j(options(), clock, &events);
    j.open();
    j.write("first run", true);
  }
  // The first Journal was destroyed at the closing brace. This one opens the same file with
  // O_APPEND, so the first run's line stays in front.
  Journal j(options(), clock, &events);
  j.open();
  j.write("second run", true);
  EXPECT_EQ(read_file(dir.path() / "log/ExportSvc_05.03.2026.log"),
            "[23:59:59.250] first run\n[23:59:59.250] second run\n");
}

TEST_F(JournalTest, LineAfterMidnightGoesToTheNewDaysFile) {
  Journal j(options(), clock, &events);
  j.open();
  j.write("start", true);
  // The next write sees a different date and rotates before writing, so the earlier file keeps
  // only its own line.
  clock.set(DateTime::from_parts(2026, 3, 6, 0, 0, 0, 100));
  j.write("after midnight", true);
  EXPECT_EQ(read_file(dir.path() / "log/ExportSvc_05.03.2026.log"), "[23:59:59.250] start\n");
  EXPECT_EQ(read_file(dir.path() / "log/ExportSvc_06.03.2026.log"), "[00:00:00.100] after midnight\n");
}

TEST_F(JournalTest, EmptyLogPathPutsTheJournalBesideTheProgram) {
  auto o = options();
  o.log_path.clear();
  Journal j(o, clock, &events);
  j.open();
  j.write("x", true);
  EXPECT_TRUE(fs::exists(dir.path() / "ExportSvc_05.03.2026.log"));
}

TEST_F(JournalTest, LogPathWithTrailingDelimiterWorks) {
  auto o = options();
  o.log_path += "/";
  Journal j(o, clock, &events);
  j.open();
  j.write("x", true);
  // The doubled delimiter comes from folder() appending "/" to a setting that already ends with
  // one. The file system treats both spellings as the same folder.
  EXPECT_EQ(j.current_path(), dir.path().string() + "/log//ExportSvc_05.03.2026.log");
  EXPECT_TRUE(fs::exists(dir.path() / "log/ExportSvc_05.03.2026.log"));
}

TEST_F(JournalTest, OpenFailsWithTheCreationMessage) {
  // A regular file standing where a folder is needed makes create_directories fail, and open()
  // wraps that failure with its fixed prefix.
  std::ofstream(dir.path() / "blocker") << "a file where a folder should be";
  auto o = options();
  o.log_path = (dir.path() / "blocker/log").string();
  Journal j(o, clock, &events);
  try {
    j.open();
    FAIL() << "open succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error. Creating journal file. ", 0), 0u) << e.what();
  }
}

TEST_F(JournalTest, LinesBeforeOpenAreDropped) {
  Journal j(options(), clock, &events);
  j.write("too early", true);
  // Before open(), nothing is written and nothing reaches the fallback either.
  EXPECT_TRUE(events.events().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "log"));
}

TEST_F(JournalTest, FailedRotationGoesToTheEventLogAndRecoversOnALaterLine) {
  Journal j(options(), clock, &events);
  j.open();
  j.write("day one", true);
  // Only open() creates folders, so after this removal the next rotation's open_file fails.
  fs::remove_all(dir.path() / "log");  // the new day's file cannot be created
  clock.set(DateTime::from_parts(2026, 3, 6, 0, 0, 1, 0));
  j.write("lost line", true);
  const auto ev = events.events();
  // There are two events: the rotation error, then the lost line, handed to info() with its time
  // stamp already attached.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_TRUE(ev[0].is_error);  // the rotation failure itself
  EXPECT_EQ(ev[1].message, "[00:00:01.000] lost line");
  fs::create_directories(dir.path() / "log");
  // The failed rotation reset the file descriptor. This write therefore reopens the file on the
  // same date, because the folder exists again.
  clock.set(DateTime::from_parts(2026, 3, 6, 0, 0, 2, 0));
  j.write("back again", true);
  EXPECT_EQ(read_file(dir.path() / "log/ExportSvc_06.03.2026.log"), "[00:00:02.000] back again\n");
}

}  // namespace
}  // namespace zun::service
