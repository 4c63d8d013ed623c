#include "service/event_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zun::service {
namespace {

// Sets JOURNAL_STREAM for one case and puts the caller's value back afterwards.
class JournalStreamVariable {
 public:
  explicit JournalStreamVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("JOURNAL_STREAM")) m_old = old;
    if (value) ::setenv("JOURNAL_STREAM", value->c_str(), 1);
    else ::unsetenv("JOURNAL_STREAM");
  }
  JournalStreamVariable(const JournalStreamVariable&) = delete;
  JournalStreamVariable& operator=(const JournalStreamVariable&) = delete;
  ~JournalStreamVariable() {
    if (m_old) ::setenv("JOURNAL_STREAM", m_old->c_str(), 1);
    else ::unsetenv("JOURNAL_STREAM");
  }

 private:
  std::optional<std::string> m_old;
};

// Only a JOURNAL_STREAM that names standard error itself means systemd already keeps what the
// program prints there; an inherited variable (a shell started from a unit) must not silence it.
TEST(EventLog, StandardErrorIsTheJournalOnlyWhenJournalStreamNamesIt) {
  struct stat st {};
  ASSERT_EQ(::fstat(STDERR_FILENO, &st), 0);
  const std::string own = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  const struct {
    const char* name;
    std::optional<std::string> value;
    bool expected;
  } cases[] = {
      {"not under systemd", std::nullopt, false},
      {"standard error is the journal stream", own, true},
      {"another stream", other, false},
      {"malformed", std::string("journal"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalStreamVariable variable(c.value);
    EXPECT_EQ(stderr_is_journal(), c.expected);
  }
}

}  // namespace
}  // namespace zun::service
