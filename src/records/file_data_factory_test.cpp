/*
 * Checks TFileDataFactory on its own: folder and file name joined as given, error messages folded
 * into one journal line, removal of the file on destruction, and the exact (text, always) pairs
 * that its journal helpers send to OnLog.
 */
#include "records/file_data_factory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "support/pg_fixture.hpp"

namespace zun::records {
namespace {

namespace fs = std::filesystem;

struct Journal {
  std::vector<std::pair<std::string, bool>> lines;
  // The lambda captures this, so the Journal must outlive every factory that holds the callback.
  LogCallback callback() {
    return [this](const std::string& m, bool always) { lines.emplace_back(m, always); };
  }
};

TEST(TFileDataFactory, FullFileNameJoinsWithoutADelimiter) {
  TFileDataFactory with("/work/export/", "a.xml");
  with.DeleteOnFree = false;
  EXPECT_EQ(with.FullFileName(), "/work/export/a.xml");
  TFileDataFactory without("/work/export", "a.xml");
  without.DeleteOnFree = false;
  // No delimiter is inserted, so a folder without its trailing slash runs straight into the file
  // name.
  EXPECT_EQ(without.FullFileName(), "/work/exporta.xml");
}

TEST(TFileDataFactory, AnErrorMessageReachesTheJournalAsOneLine) {
  Journal journal;
  TFileDataFactory factory("/nowhere/", "a.xml");
  factory.DeleteOnFree = false;
  factory.OnLog = journal.callback();
  const struct {
    const char* message;
    const char* line;
  } cases[] = {
      {"could not serialize access\n", "Error: could not serialize access"},
      {"first line\r\nDETAIL: second  \n\n", "Error: first line  DETAIL: second"},
      {"escape \x1b[2J kept out", "Error: escape \\x1B[2J kept out"},
      {"plain text, a path C:\\x0A stays as it is", "Error: plain text, a path C:\\x0A stays as it is"},
  };
  for (const auto& c : cases) {
    journal.lines.clear();
    // In the second case the trailing blanks and both line feeds are dropped first, then \r and \n
    // each become a blank, which leaves two blanks before DETAIL.
    factory.LogError(c.message);
    // One entry per call, however many lines the message had.
    ASSERT_EQ(journal.lines.size(), 1u);
    EXPECT_EQ(journal.lines[0].first, c.line);
  }
}

TEST(TFileDataFactory, DeletesItsFileWhenFreed) {
  testing::TempDir dir("factory");
  const std::string folder = dir.path().string() + "/";
  { std::ofstream(dir / "data.xml") << "x"; }
  { TFileDataFactory factory(folder, "data.xml"); }
  EXPECT_FALSE(fs::exists(dir / "data.xml"));

  { std::ofstream(dir / "kept.xml") << "x"; }
  {
    TFileDataFactory factory(folder, "kept.xml");
    factory.DeleteOnFree = false;
  }
  EXPECT_TRUE(fs::exists(dir / "kept.xml"));

  // The file was moved away before: nothing is logged, nothing is raised.
  Journal journal;
  {
    // gone.xml is never created, so the removal in the destructor fails without a journal entry or
    // an exception.
    TFileDataFactory factory(folder, "gone.xml");
    factory.OnLog = journal.callback();
  }
  EXPECT_TRUE(journal.lines.empty());
}

TEST(TFileDataFactory, JournalHelpers) {
  Journal journal;
  TFileDataFactory factory("/nonexistent/", "x.xml");
  factory.OnLog = journal.callback();
  factory.Import();
  factory.Export();
  // LogMsg passes its flag through; Log, Import, Export and LogError arrive with always set.
  factory.LogMsg("detail", false);
  factory.LogError("it broke");
  const std::vector<std::pair<std::string, bool>> expected = {
      {"TFileDataFactory.Import", true}, {"TFileDataFactory.Export", true}, {"detail", false},
      {"Error: it broke", true}};
  EXPECT_EQ(journal.lines, expected);
  // Even a callback that throws must not make Log throw.
  factory.OnLog = [](const std::string&, bool) { throw std::runtime_error("journal down"); };
  EXPECT_NO_THROW(factory.Log("swallowed"));
}

}  // namespace
}  // namespace zun::records
