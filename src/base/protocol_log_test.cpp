/*
 * Replays whole SMTP and POP3 dialogues through one ProtocolLogFilter each and compares the logged
 * lines step by step. This exercises the state that runs from a client AUTH to the server's final
 * reply.
 */
#include "base/protocol_log.hpp"

#include <gtest/gtest.h>

namespace zun {
namespace {

// One chunk as it went over the wire, which side sent it, and the lines the filter must return for
// it.
struct Step {
  bool from_client;
  const char* wire;
  std::vector<std::string> logged;
};

struct Dialogue {
  const char* name;
  std::vector<Step> steps;
};

class ProtocolLogFilterTest : public ::testing::TestWithParam<Dialogue> {};

TEST_P(ProtocolLogFilterTest, CredentialsNeverPass) {
  // One filter serves the whole dialogue; a fresh filter for each step would lose the AUTH state,
  // and the credential lines would then be logged unmasked.
  ProtocolLogFilter filter;
  for (const auto& step : GetParam().steps) {
    const auto logged = step.from_client ? filter.client(step.wire) : filter.server(step.wire);
    EXPECT_EQ(logged, step.logged) << step.wire;
  }
}

// In SmtpAuthLogin the 334 replies keep the exchange open and 235 closes it, so MAIL FROM is shown
// again. In Pop3SaslContinuation, "+ " keeps it open and "+OK" closes it. "pass" is matched as
// PASS because the command word is upper-cased. The logged "+ " keeps its space because only CR
// and LF split lines. The lambda names each instance after its Dialogue.
INSTANTIATE_TEST_SUITE_P(
    Dialogues, ProtocolLogFilterTest,
    ::testing::Values(
        Dialogue{"SmtpAuthLogin",
                 {{true, "EHLO host\r\n", {"EHLO host"}},
                  {true, "AUTH LOGIN\r\n", {"AUTH LOGIN"}},
                  {false, "334 VXNlcm5hbWU6\r\n", {"334 VXNlcm5hbWU6"}},
                  {true, "dXNlcg==\r\n", {"****"}},
                  {false, "334 UGFzc3dvcmQ6\r\n", {"334 UGFzc3dvcmQ6"}},
                  {true, "c2VjcmV0\r\n", {"****"}},
                  {false, "235 Authentication succeeded\r\n", {"235 Authentication succeeded"}},
                  {true, "MAIL FROM:<a@b>\r\n", {"MAIL FROM:<a@b>"}}}},
        // An initial response rides on the AUTH line itself.
        Dialogue{"SmtpAuthPlainInitialResponse",
                 {{true, "AUTH PLAIN AHVzZXIAc2VjcmV0\r\n", {"AUTH PLAIN ****"}},
                  {false, "535 Incorrect authentication data\r\n", {"535 Incorrect authentication data"}},
                  {true, "QUIT\r\n", {"QUIT"}}}},
        Dialogue{"Pop3UserPass",
                 {{true, "USER mailbox\r\n", {"USER mailbox"}},
                  {false, "+OK\r\n", {"+OK"}},
                  {true, "pass secret\r\n", {"PASS ****"}},
                  {true, "APOP mailbox 0123abcd\r\n", {"APOP mailbox ****"}}}},
        Dialogue{"Pop3SaslContinuation",
                 {{true, "AUTH PLAIN\r\n", {"AUTH PLAIN"}},
                  {false, "+ \r\n", {"+ "}},
                  {true, "AHVzZXIAc2VjcmV0\r\n", {"****"}},
                  {false, "+OK Logged in.\r\n", {"+OK Logged in."}},
                  {true, "STAT\r\n", {"STAT"}}}},
        // A peer's text reaches the journal without raw control characters.
        Dialogue{"ControlCharacters",
                 {{false, "550 bad\x1b[31m\r\n", {"550 bad\\x1B[31m"}},
                  {false, "250-one\r\n250 two\r\n", {"250-one", "250 two"}}}}),
    [](const ::testing::TestParamInfo<Dialogue>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zun
