/*
 * Sends the letters queued on a gateway over one libcurl handle on the gateway's own thread. Run
 * takes the letters one by one. Send checks the letter, builds the MIME message, performs the SMTP
 * dialogue and turns the result into an Outcome. Run then calls OnSent or OnError, and OnClearText
 * when no TLS was spoken. A session failure ends the loop with the remaining letters left in the
 * queue. OnFinished is called last in every case, including after an exception.
 */
#include "export/smtp_gateway.hpp"

#include <curl/curl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>

#include "base/printable.hpp"
#include "base/protocol_log.hpp"
#include "base/text_codec.hpp"

namespace zun::exporting {
namespace {

// One deleter serves three libcurl types; the overload is picked by the pointer type each
// unique_ptr holds.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlDeleter>;

// curl_slist_append returns the head of the list, which is the old head once the list is
// non-empty. For that reason the old pointer is released before the reset rather than freed. On
// failure the call returns null, and the list still owns its old nodes, which the CurlList frees.
void append(CurlList& list, const std::string& item) {
  curl_slist* grown = curl_slist_append(list.get(), item.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  (void)list.release();
  list.reset(grown);
}

// Text that goes into a header or an SMTP command must stay on its line.
bool single_line(const std::string& text) {
  // CR, LF and NUL are rejected, so a value cannot end a header or command early and start
  // another.
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool valid_address(const std::string& address) {
  // A bare address only: "a@b" passes, while "Name <a@b>" fails on the space and the angle
  // brackets.
  return !address.empty() && single_line(address) && address.find_first_of("<> \t") == std::string::npos;
}

// A host name or address literal, nothing that could change the URL's meaning.
bool valid_host(const std::string& host) {
  // The colon is allowed for IPv6 literals. Characters such as '/', '@' and '?' fail the check,
  // because they would change the URL's structure.
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_';
  });
}

std::string ehlo_name() {
  char buf[256] = {};
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name always ends
  // with a zero.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  std::string name(buf);
  // The name becomes the path of the SMTP URL, so anything that is not a plain host name falls
  // back to "localhost".
  if (name.empty() || !valid_host(name) || name.find(':') != std::string::npos) return "localhost";
  return name;
}

std::string message_id() {
  std::random_device rd;
  char buf[40];
  // Two random 32-bit values give 16 hex digits. Together with the seconds and the host name, they
  // make the identifier unlikely to repeat.
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return "<" + std::string(buf) + "." + std::to_string(std::time(nullptr)) + "@" + ehlo_name() + ">";
}

// Failures before any letter could be offered: the session itself is gone.
bool session_failure(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_GOT_NOTHING:
    case CURLE_ABORTED_BY_CALLBACK:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Fixed English tables keep the text independent of the locale. tm_gmtoff is in seconds east of
// UTC: 3600 gives 60 minutes, printed "+0100", and -16200 gives 270 minutes, printed "-0430".
std::string rfc5322_date(std::time_t t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  ::localtime_r(&t, &tm);
  const long offset_min = tm.tm_gmtoff / 60;
  const long abs_min = offset_min < 0 ? -offset_min : offset_min;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                offset_min < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
  return buf;
}

// The result of one Send. accepted and session_failed decide how Run goes on. code holds the SMTP
// reply code or the curl code, and text is the message logged or stored on the letter.
struct TSmtpGateway::Outcome {
  bool accepted = false;
  bool session_failed = false;
  bool in_clear = false;  // the server answered, and no TLS was spoken
  int code = 0;
  std::string text;
};

TSmtpGateway::TSmtpGateway(LogCallback on_log, Handlers handlers)
    : m_on_log(std::move(on_log)), m_handlers(std::move(handlers)) {}

// The stop request makes on_progress abort a transfer in progress. Joining in the body ends the
// thread before any member it uses is destroyed.
TSmtpGateway::~TSmtpGateway() {
  m_thread.request_stop();
  Join();
}

// The queue is locked because Run pops from it on the gateway's thread.
void TSmtpGateway::AddLetter(std::unique_ptr<TLetter> letter) {
  letter->OnLog = m_on_log;
  std::lock_guard lock(m_mutex);
  m_queue.push_back(std::move(letter));
}

// Assigning over a joinable jthread first requests its stop and joins it, so calling Resume again
// waits for the previous run.
void TSmtpGateway::Resume() {
  m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void TSmtpGateway::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void TSmtpGateway::Line(const std::string& text) const {
  // The thread id is set only once Run starts, so a line written before then carries 0.
  report(m_on_log, std::to_string(m_thread_id) + " " + text, true);
}

std::unique_ptr<TLetter> TSmtpGateway::NextLetter() {
  std::lock_guard lock(m_mutex);
  if (m_queue.empty()) return nullptr;
  auto letter = std::move(m_queue.front());
  m_queue.pop_front();
  return letter;
}

void TSmtpGateway::Run(std::stop_token stop) {
  // The kernel thread id lets interleaved journal lines from several gateways be told apart.
  m_thread_id = static_cast<long>(::syscall(SYS_gettid));
  try {
    // The warning and the null OnError are reported, but the run goes on with the letters.
    if (m_port == "465" && !m_ssl) {
      Line("Warning: TLS disabled");
      if (m_handlers.OnError) m_handlers.OnError(nullptr);
    }
    CurlHandle curl(curl_easy_init());
    if (!curl) {
      Line("ErrorCode = 0 the SMTP client cannot be created");
      if (m_handlers.OnError) m_handlers.OnError(nullptr);
    } else {
      // The loop ends once NextLetter finds the queue empty.
      while (auto letter = NextLetter()) {
        const Outcome outcome = Send(curl.get(), *letter, stop);
        if (outcome.in_clear && m_handlers.OnClearText) m_handlers.OnClearText();
        if (outcome.accepted) {
          letter->SuccessMessage();
          if (m_handlers.OnSent) m_handlers.OnSent(*letter);
          continue;
        }
        // A session failure is logged here, not stored on the letter, and OnError receives null.
        if (outcome.session_failed) {
          // Nothing can go out through this session: the letters stay unsent, their files where
          // they are.
          Line("ErrorCode = " + std::to_string(outcome.code) + " " + outcome.text);
          if (m_handlers.OnError) m_handlers.OnError(nullptr);
          break;
        }
        // A failure of this letter only: its code and text go on the letter, and the next letter
        // is tried.
        letter->ErrorCode = outcome.code;
        letter->ErrorText = outcome.text;
        letter->ErrorMessage();
        if (m_handlers.OnError) m_handlers.OnError(letter.get());
      }
    }
  } catch (const std::exception& e) {
    // An exception, for example bad_alloc from building a list, ends the loop; it is only logged.
    Line(e.what());
  } catch (...) {
    Line("unknown error");
  }
  // OnFinished must run on every path, because the sender counts running gateways by it. Its
  // exceptions are swallowed, since one escaping a jthread's function would end the program.
  try {
    if (m_handlers.OnFinished) m_handlers.OnFinished();
  } catch (...) {
  }
}

namespace {

// What the debug callback needs: the journal filter and the server's last reply line, which
// is the best error text (curl's own says only "RCPT failed: 550").
struct Dialogue {
  const TSmtpGateway* gateway = nullptr;
  std::function<void(const std::string&)> line;
  bool log = false;
  ProtocolLogFilter filter;
  std::string last_reply;
  bool answered = false;
  bool encrypted = false;
};

// libcurl passes every protocol chunk here. Outgoing TLS data marks the session as encrypted, and
// incoming header data marks that the server answered. Server and client lines pass through the
// filter before they are journalled. The callback always returns 0, and exceptions are swallowed
// so none unwinds through the C library.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* d = static_cast<Dialogue*>(user);
  try {
    const std::string_view chunk(data, size);
    if (type == CURLINFO_SSL_DATA_OUT) d->encrypted = true;
    if (type == CURLINFO_HEADER_IN) {
      d->answered = true;
      const auto lines = d->filter.server(chunk);
      // The refusal, not the sign-off that curl sends after it.
      for (const auto& l : lines)
        if (!l.empty() && (l[0] == '4' || l[0] == '5')) d->last_reply = l;
      if (d->log)
        for (const auto& l : lines) d->line(l);
    } else if (type == CURLINFO_HEADER_OUT) {
      const auto lines = d->filter.client(chunk);
      if (d->log)
        for (const auto& l : lines) d->line(l);
    }
  } catch (...) {
  }
  return 0;
}

// A nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK, which session_failure counts
// as a session failure, so Run stops.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

}  // namespace

TSmtpGateway::Outcome TSmtpGateway::Send(void* handle, TLetter& letter, std::stop_token stop) {
  CURL* curl = static_cast<CURL*>(handle);
  Outcome out;
  // An unusable host fails the whole session before the handle is touched.
  if (!valid_host(m_host)) {
    out.session_failed = true;
    out.text = "the SMTP server \"" + printable(m_host) + "\" is not a host name or address";
    return out;
  }
  // A bad address or subject fails only this letter, with code 0.
  if (!valid_address(letter.Recipient) || !valid_address(letter.SenderName) ||
      !single_line(letter.SenderAddress) || !single_line(letter.Subject)) {
    out.text = "the letter's addresses or subject are not single mail addresses or lines";
    return out;
  }
  // An IPv6 literal such as "::1" needs brackets in a URL: "[::1]".
  const std::string host = m_host.find(':') != std::string::npos ? "[" + m_host + "]" : m_host;
  const std::string url = std::string(m_ssl ? "smtps://" : "smtp://") + host + ":" + m_port + "/" + ehlo_name();

  CurlList recipients;
  append(recipients, letter.Recipient);
  CurlList headers;
  append(headers, "Date: " + rfc5322_date(std::time(nullptr)));
  append(headers, "From: " + letter.SenderAddress);
  append(headers, "To: " + letter.Recipient);
  append(headers, "Subject: " + letter.Subject);
  append(headers, "Message-ID: " + message_id());

  // The MIME tree is created for this handle and is freed when Send returns.
  CurlMime mime(curl_mime_init(curl));
  if (!mime) throw std::bad_alloc();
  std::string body;
  // Each body line ends with CRLF, so a body of one empty line becomes "\r\n".
  for (const auto& l : letter.Body) body += l + "\r\n";
  // The text is converted to match the charset declared on the part below.
  const std::string body_1251 = to_cp1251(body);
  curl_mimepart* text = curl_mime_addpart(mime.get());
  curl_mime_data(text, body_1251.data(), body_1251.size());
  curl_mime_type(text, "text/plain; charset=windows-1251");
  curl_mime_encoder(text, "quoted-printable");
  for (const auto& path : letter.Attachments) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    // An attachment that cannot be opened fails this letter only, and the message is not sent.
    if (curl_mime_filedata(part, path.c_str()) != CURLE_OK) {
      out.text = "the attachment " + printable(path) + " cannot be read";
      return out;
    }
    curl_mime_type(part, "application/octet-stream");
    curl_mime_encoder(part, "base64");
  }

  Dialogue dialogue;
  dialogue.line = [this](const std::string& l) { Line(l); };
  dialogue.log = m_log_protocol;
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only SMTP and SMTPS are allowed, whatever the URL says.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // The envelope sender is taken from SenderName, which valid_address checked above.
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, letter.SenderName.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
  // Without authentication, no user name or password is set for the transfer.
  if (m_authentication != SmtpAuthentication::None) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, m_user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, m_password.c_str());
    curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS,
                     m_authentication == SmtpAuthentication::Login ? "AUTH=LOGIN" : "AUTH=PLAIN");
  }
  // Without implicit TLS, STARTTLS whenever the server offers it, verified the same way.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, m_ssl ? CURLUSESSL_NONE : m_require_tls ? CURLUSESSL_ALL : CURLUSESSL_TRY);
  // VERIFYHOST 2 makes curl check that the certificate names the host. Both checks are switched
  // off together when m_verify is false.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, m_verify ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, m_verify ? 2L : 0L);
  if (!m_ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, m_ca_file.c_str());
  // The low-speed pair aborts a transfer that moves less than 1 byte per second for
  // m_timeout_seconds. This covers a stall after the connect.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, m_timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_timeout_seconds);
  // This stops curl from using signals for its timeouts, which matters on a thread that is not the
  // main one.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  // The dialogue goes through the filter only; curl's own informational text is never shown.
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &dialogue);
  // The transfer callback is called only while progress reporting is on. It is what lets a stop
  // request cut the transfer off.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);

  // This blocks until the server accepts or refuses the letter, the timeout expires, or a stop
  // request aborts it.
  const CURLcode rc = curl_easy_perform(curl);
  long reply = 0;
  // This reads the last SMTP reply code, for example 550 for a refused recipient, or 0 when no
  // reply came.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
  // The lists and the mime die with this call: the handle must not point at them any more.
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);

  // Clear text means no implicit TLS, a server that answered, and no TLS data ever sent.
  out.in_clear = !m_ssl && dialogue.answered && !dialogue.encrypted;
  if (rc == CURLE_OK) {
    out.accepted = true;
    return out;
  }
  out.session_failed = session_failure(rc);
  // With RequireTls, a server lacking STARTTLS is refused before any letter data goes out. The
  // code is listed in session_failure, so Run stops.
  if (rc == CURLE_USE_SSL_FAILED) {
    out.in_clear = false;  // refused before anything was sent
    out.code = static_cast<int>(rc);
    out.text = "the server offers no STARTTLS, and RequireTls=1 of [MAIL] forbids sending without it";
    return out;
  }
  // A reply of 400 or more gives the SMTP code and the server's own refusal line. Otherwise the
  // code is curl's, for example 7 for a failed connect, and the text comes from the error buffer
  // or from curl_easy_strerror.
  out.code = reply >= 400 ? static_cast<int>(reply) : static_cast<int>(rc);
  if (reply >= 400 && !dialogue.last_reply.empty()) {
    out.text = dialogue.last_reply;
  } else {
    out.text = printable(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc));
  }
  return out;
}

}  // namespace zun::exporting
