/*
 * Tests the Prometheus text output and MetricsFile. format_metrics output is parsed back with
 * PromText, a strict reader that must itself refuse malformed text. File writes are checked for
 * replacement, mode and leftover files. publish is checked to report one line per run of failures
 * and to report again once a new run starts.
 */
#include "service/metrics.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/files.hpp"
#include "support/prom_text.hpp"

namespace zun::service {
namespace {
namespace fs = std::filesystem;
using zun::testing::PromText;

TEST(MetricsFormatTest, LabelsAndHelpAreEscapedAndReadBack) {
  // The label value holds all three characters that label escaping handles: a double quote, a
  // backslash and a line feed.
  const std::string awkward = "a \"quoted\" back\\slash\nand a new line";
  const std::vector<MetricFamily> families{
      {"zun_test_records_total", "Help with \\ and\nnew line.", MetricType::Counter,
       {{{{"section", awkward}}, 3}, {{{"section", "CLIENT_LIST"}}, 12345678901.0}}},
      {"zun_test_duration_seconds", "Seconds.", MetricType::Gauge, {{{}, 0.125}}},
  };
  const std::string text = format_metrics(families);
  const PromText parsed(text);
  EXPECT_EQ(parsed.families().at("zun_test_records_total").type, "counter");
  EXPECT_EQ(parsed.families().at("zun_test_duration_seconds").type, "gauge");
  EXPECT_EQ(parsed.value("zun_test_records_total", {{"section", awkward}}), 3);
  // 12345678901 is a whole number below 1e15, so number() prints it with %.0f and no exponent, as
  // the find below checks.
  EXPECT_EQ(parsed.value("zun_test_records_total", {{"section", "CLIENT_LIST"}}), 12345678901.0);
  EXPECT_EQ(parsed.value("zun_test_duration_seconds"), 0.125);
  EXPECT_NE(text.find("zun_test_records_total{section=\"CLIENT_LIST\"} 12345678901\n"), std::string::npos) << text;
}

// The reader must refuse what the collector would, or the tests of the services prove nothing.
TEST(MetricsFormatTest, StrictReaderRefusesBrokenText) {
  // Each case pairs a broken text with a fragment that the reader's error message must contain.
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"a_total 1", "line feed"},
      {"# TYPE a counter\na 1\n# TYPE a counter\n", "second TYPE"},
      {"a 1\n# TYPE a counter\n", "TYPE after"},
      {"# TYPE a countr\na 1\n", "bad TYPE"},
      {"1a 1\n", "bad metric name"},
      {"a{b=\"x\" 1\n", "expected ','"},
      {"a{b=x} 1\n", "not quoted"},
      {"a{b=\"\\t\"} 1\n", "bad escape"},
      {"a{__b=\"x\"} 1\n", "bad label name"},
      {"a{b=\"x\",b=\"y\"} 1\n", "twice"},
      {"a one\n", "not a number"},
      {"a 1\nb 1\na 2\n", "not together"},
      {"a{b=\"x\"} 1\na{b=\"x\"} 2\n", "twice"},
      {"# TYPE a counter\na -1\n", ">= 0"},
      {"a 1 2 3\n", "after the timestamp"},
  };
  for (const auto& c : cases) {
    try {
      // Only std::runtime_error counts as a refusal here; any other exception escapes and fails
      // the test.
      PromText parsed(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.text << " -> " << e.what();
    }
  }
}

TEST(MetricsFileTest, ReplacesTheFileReadableByTheCollector) {
  zun::testing::TempDir dir;
  const MetricsFile file(dir.path().string(), "zun_test");
  ASSERT_TRUE(file.enabled());
  EXPECT_EQ(file.path(), (dir / "zun_test.prom").string());
  // Under umask 077 a newly created file would get mode 0600; the fchmod in write() brings it back
  // to 0644.
  const mode_t old_mask = ::umask(077);  // a service started with a strict umask
  file.write({{"zun_test_total", "Help.", MetricType::Counter, {{{}, 1}}}});
  // The second write replaces the first rather than appending, so the read-back below sees only
  // the value 2.
  file.write({{"zun_test_total", "Help.", MetricType::Counter, {{{}, 2}}}});
  ::umask(old_mask);
  EXPECT_EQ(PromText(zun::testing::read_file(dir / "zun_test.prom")).value("zun_test_total"), 2);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "zun_test.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Only the file itself: no temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(MetricsFileTest, WithoutAFolderNothingIsWrittenAndAMissingFolderIsAnError) {
  const MetricsFile off("", "zun_test");
  EXPECT_FALSE(off.enabled());
  // A disabled file returns before touching the file system, so writing an empty family list does
  // not throw.
  EXPECT_NO_THROW(off.write({}));
  zun::testing::TempDir dir;
  const MetricsFile missing((dir / "no-such-folder").string(), "zun_test");
  // The folder is set but does not exist, so the file cannot be created and write() throws.
  EXPECT_THROW(missing.write({}), Error);
}

// A worker publishes after every cycle: a folder that stays unwritable must not fill the journal,
// and a spell of failures that ended must be reported again when a new one starts.
TEST(MetricsFileTest, PublishReportsOneLinePerSpellOfFailures) {
  zun::testing::TempDir dir;
  const fs::path folder = dir / "metrics";
  MetricsFile file(folder.string(), "zun_test");
  std::vector<std::string> lines;
  // The callback collects every message, whatever its always flag.
  const LogCallback log = [&](const std::string& m, bool) { lines.push_back(m); };
  const std::vector<MetricFamily> families{{"zun_test_total", "Help.", MetricType::Counter, {{{}, 1}}}};
  file.publish(families, log);
  // The folder does not exist yet, so both publishes fail; only the first one adds a line.
  file.publish(families, log);
  ASSERT_EQ(lines.size(), 1u);
  // The "Error: " prefix is added by report_error in front of publish's own text.
  EXPECT_EQ(lines[0].rfind("Error: Metrics file not written: ", 0), 0u) << lines[0];
  fs::create_directory(folder);
  // This success clears the failing flag and ends the run of failures.
  file.publish(families, log);
  EXPECT_TRUE(fs::exists(folder / "zun_test.prom"));
  fs::remove_all(folder);
  // The folder is gone again, so a new run of failures starts and is reported once more.
  file.publish(families, log);
  EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
}  // namespace zun::service
