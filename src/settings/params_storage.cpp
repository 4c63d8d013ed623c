/*
 * Fills a TParamsStorage in two stages. ReadConnectionSettings takes the connection, log, limit,
 * mail, metrics, import and security values from the settings file and decrypts the user name and
 * password. ReadExchangeParams then fetches the running program's exchange parameters one by one
 * through a database stored procedure. The secrets from the first stage supply the pass phrase for
 * the credentials and the scramble key that XorScramble applies to mail logins and passwords in
 * the second, so the file must be read first. m_read_problem records which part was being read, so
 * an operator learns what to fix when a read returns false or throws.
 */
#include "settings/params_storage.hpp"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "crypto/endecrypt.hpp"
#include "base/hex.hpp"
#include "settings/ini_file.hpp"
#include "base/files.hpp"

namespace zun::settings {
namespace fs = std::filesystem;

namespace {

// Section names as written in the file; IniFile compares them without regard to case.
constexpr const char* kConnectionSection = "CONNECTION_OC";
constexpr const char* kLogSection = "LOG";
// Optional section: the built-in secrets and the key folder, for sites that change them.
constexpr const char* kSecuritySection = "SECURITY";
// Optional section: bounds of what an inbound package may cost.
constexpr const char* kLimitsSection = "LIMITS";
// Optional section: how this machine trusts the mail servers, and what a letter may cost.
constexpr const char* kMailSection = "MAIL";

// DecryptText reports failure through error_text rather than by throwing, so a non-empty text
// becomes an Error naming the credential, e.g. "Error in decrypting user name: ...".
std::string decrypt_credential(const std::string& hex, const std::string& pass_phrase,
                               const char* what) {
  auto result = crypto::DecryptText(hex, pass_phrase);
  if (!result.error_text.empty())
    throw Error(std::string("Error in decrypting ") + what + ": " + result.error_text);
  return result.plain;
}

// Each key falls back on its own to the value of a default-built crypto::Secrets, so a file that
// sets only ExportZipPassword keeps the other four secrets as built in.
SecuritySettings read_security(const IniFile& ini) {
  SecuritySettings out;
  const crypto::Secrets defaults;
  crypto::Secrets& s = out.secrets;
  s.pass_phrase = ini.read_string(kSecuritySection, "PassPhrase", defaults.pass_phrase);
  s.scramble_key = ini.read_string(kSecuritySection, "ScrambleKey", defaults.scramble_key);
  s.export_zip_password = ini.read_string(kSecuritySection, "ExportZipPassword", defaults.export_zip_password);
  s.import_zip_password = ini.read_string(kSecuritySection, "ImportZipPassword", defaults.import_zip_password);
  s.subject_key = ini.read_string(kSecuritySection, "SubjectKey", defaults.subject_key);
  out.key_dir = ini.read_string(kSecuritySection, "KeyDir", crypto::kDefaultKeyDir);
  // "ScrambleKey=" with nothing after it yields an empty string rather than the fallback, because
  // the key exists; this check refuses it.
  if (s.scramble_key.empty()) throw Error("The scramble key of the settings file must not be empty");
  return out;
}

}  // namespace

SecuritySettings read_security_settings(const std::string& path) {
  std::error_code ec;
  // A missing path or a folder gives the built-in values without an error; an unreadable or
  // malformed file still throws from IniFile::load.
  if (!fs::is_regular_file(path, ec)) return {};
  return read_security(IniFile::load(path));
}

bool TParamsStorage::ReadConnectionSettings(const std::string& path) {
  // Cleared first, so a problem left by an earlier call never outlives a later successful one.
  m_read_problem.clear();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    m_read_problem = "no such file";
    return false;
  }
  const IniFile ini = IniFile::load(path);

  Server = ini.read_string(kConnectionSection, "Server");
  OraHome = ini.read_integer(kConnectionSection, "OraHome", -1);
  Scheme = ini.read_string(kConnectionSection, "Scheme");
  Dialect = ini.read_string(kConnectionSection, "Dialect");
  const std::string user_hex = ini.read_string(kConnectionSection, "UserName");
  const std::string password_hex = ini.read_string(kConnectionSection, "Password");
  // Only the running program's log key is read: LogOutPath for Export, LogInPath for Import.
  LogPath = ini.read_string(kLogSection, m_program == Program::Export ? "LogOutPath" : "LogInPath");
  ExtendedLog = ini.read_bool(kLogSection, "ExtendedLog");
  // Negative numbers clamp to 0, the value that keeps the built-in bound; UnpackMaxMB=-5 reads as
  // 0.
  UnpackMaxMB = std::max(0, ini.read_integer(kLimitsSection, "UnpackMaxMB", 0));
  UnpackMaxRatio = std::max(0, ini.read_integer(kLimitsSection, "UnpackMaxRatio", 0));
  UnpackMaxEntries = std::max(0, ini.read_integer(kLimitsSection, "UnpackMaxEntries", 0));
  MailCAFile = ini.read_string(kMailSection, "CAFile");
  // The fallback is 1, so a missing or non-numeric VerifyServer leaves verification on; only a
  // number equal to 0 turns it off.
  MailVerifyServer = ini.read_integer(kMailSection, "VerifyServer", 1) != 0;
  MailMaxLetterKB = std::max(0, ini.read_integer(kMailSection, "MaxLetterKB", 0));
  MailRequireTls = ini.read_integer(kMailSection, "RequireTls", 0) != 0;
  MetricsDir = ini.read_string("METRICS", "MetricsDir");
  // Clamped at -1, so any negative value, such as -30, becomes the -1 that keeps the importer's
  // default.
  ImportSettleSeconds = std::max(-1, ini.read_integer("IMPORT", "SettleSeconds", -1));

  // Set before read_security so that, if it throws for an empty scramble key, read_problem names
  // the section. Security is read before the required-key check, so secrets and KeyDir are stored
  // even when this call returns false.
  m_read_problem = std::string("section [") + kSecuritySection + "]";
  const SecuritySettings security = read_security(ini);
  m_read_problem.clear();
  secrets = security.secrets;
  KeyDir = security.key_dir;

  // An operator who gets the refusal needs to know which line of the file to fix.
  std::vector<std::string> empty;
  if (Server.empty()) empty.emplace_back("Server");
  if (Scheme.empty()) empty.emplace_back("Scheme");
  // The credentials are checked here only as non-empty hex text; decryption waits until every
  // check has passed.
  if (user_hex.empty()) empty.emplace_back("UserName");
  if (password_hex.empty()) empty.emplace_back("Password");
  std::string problem;
  if (!empty.empty()) {
    problem = empty.size() == 1 ? "key " : "keys ";
    // Joins the names with commas, e.g. "keys UserName, Password of [CONNECTION_OC] are missing or
    // empty".
    for (std::size_t i = 0; i < empty.size(); ++i) problem += (i ? ", " : "") + empty[i];
    problem += std::string(" of [") + kConnectionSection + "]" +
               (empty.size() == 1 ? " is" : " are") + " missing or empty";
  }
  // -1 is both the fallback for a missing or non-numeric OraHome and a refused explicit value, so
  // all three cases give this message.
  if (OraHome == -1) {
    if (!problem.empty()) problem += "; ";
    problem += std::string("key OraHome of [") + kConnectionSection + "] is missing or not a number other than -1";
  }
  // An empty Dialect is allowed; a non-empty one must be a name that db::dialect_named knows.
  if (!Dialect.empty() && db::dialect_named(Dialect) == nullptr) {
    if (!problem.empty()) problem += "; ";
    problem += std::string("key Dialect of [") + kConnectionSection + "] is neither postgresql nor oracle";
  }
  // Every problem found is joined with "; ", so one run reports all the keys to fix.
  if (!problem.empty()) {
    m_read_problem = std::move(problem);
    return false;
  }
  // Names the credential being decrypted, so after a throw read_problem says which key failed; it
  // is cleared only after both succeed.
  m_read_problem = std::string("key UserName of [") + kConnectionSection + "]";
  UserName = decrypt_credential(user_hex, secrets.pass_phrase, "user name");
  m_read_problem = std::string("key Password of [") + kConnectionSection + "]";
  Password = decrypt_credential(password_hex, secrets.pass_phrase, "password");
  m_read_problem.clear();
  return true;
}

db::ConnectSettings TParamsStorage::connect_settings() const {
  db::ConnectSettings s;
  s.server = Server;
  s.scheme = Scheme;
  s.user_name = UserName;
  s.password = Password;
  s.ora_home = OraHome;
  s.dialect = Dialect;
  return s;
}

const std::string& TParamsStorage::designated_computer() const {
  // Returns a reference to the member, so it shows the value stored by the last
  // ReadExchangeParams.
  return m_program == Program::Export ? PC_SRV_NAME_OC_OUT : PC_SRV_NAME_OC_IN;
}

void TParamsStorage::ReadExchangeParams(db::Session& session) {
  if (m_program == Program::Export)
    read_export_params(session);
  else
    read_import_params(session);
}

// Reads in a fixed order and stops at the first throw, leaving the earlier fields overwritten; the
// export folder is created only after every parameter and DBVersion have been read.
void TParamsStorage::read_export_params(db::Session& s) {
  const Program p = m_program;
  auto text = [&](const char* key, bool required) { return GetParam(key, s, required, p); };
  // A required number throws from GetParam when empty and from str_to_int when it is not an
  // integer.
  auto integer = [&](const char* key, bool required) { return str_to_int(text(key, required)); };
  // A port left empty must not stop the service: only mail delivery needs it, and that reports
  // the missing port itself.
  auto optional_integer = [&](const char* key) {
    const std::string v = text(key, false);
    return v.empty() ? 0 : str_to_int(v);
  };
  // Only the exact text "1" is true, unlike IniFile::read_bool, where any non-zero integer counts.
  auto boolean = [&](const char* key) { return text(key, false) == "1"; };
  auto descrambled = [&](const char* key) {
    // Uses the scramble key from the settings file, so ReadConnectionSettings must run first for a
    // site's own key to apply.
    return XorScramble(text(key, false), secrets.scramble_key);
  };

  SOURCE_DATA = integer("SOURCE_DATA", true);
  CLIENT_TYPE_EXPORT = integer("CLIENT_TYPE_EXPORT", true);
  TYPE_PRICE_SCHEMES = text("TYPE_PRICE_SCHEMES", true);
  FolderSharing = text("FolderSharing", true);
  Interval = integer("Interval", true);
  FolderExport = zun::include_trailing_path_delimiter(text("FolderExport", true));
  TypeChange = integer("TypeChange", true);
  TimeOutCount = integer("TimeOutCount", true);
  RepeatEveryTimeHMS = integer("RepeatEveryTimeHMS", true);
  ScheduleType = integer("ScheduleType", true);
  IsAutoStart = integer("IsAutoStart", true);
  TimeList = text("TimeList", false);
  SMTPUseAuthentication = integer("SMTPUseAuthentication", true);
  SMTPPort = optional_integer("SMTPPort");
  SMTPServer = text("SMTPServer", false);
  SMTPLogin = descrambled("SMTPLogin");
  SMTPPass = descrambled("SMTPPass");
  SMTPSender = text("SMTPSender", false);
  SMTPGet = text("SMTPGet", false);
  SAVE_TO_BACKUP = boolean("SAVE_TO_BACKUP");
  EnableExportEncrypt = boolean("EnableExportEncrypt");
  SMTPSsl = boolean("SMTPSsl");
  ExportPublicKey = text("ExportPublicKey", false);
  PC_SRV_NAME_OC_OUT = text("PC_SRV_NAME_OC_OUT", true);
  ExportPPR = boolean("ExportPPR");
  DBVersion = GetDBVersion(s);
  zun::create_folder_if_missing(FolderExport);
}

// Same shape as read_export_params: both shared folders get their trailing delimiter, and they are
// created only after every read has succeeded.
void TParamsStorage::read_import_params(db::Session& s) {
  const Program p = m_program;
  auto text = [&](const char* key, bool required) { return GetParam(key, s, required, p); };
  auto boolean = [&](const char* key) { return text(key, false) == "1"; };
  auto descrambled = [&](const char* key) {
    return XorScramble(text(key, false), secrets.scramble_key);
  };

  CIntervalOCInSrvc = str_to_int(text("CIntervalOCInSrvc", true));
  FolderSharingOCIn = text("FolderSharingOCIn", true);
  CFolderOCImport = text("CFolderOCImport", true);
  Pop3EnableOCIn = boolean("Pop3EnableOCIn");
  {
    // Left empty it reads as 0 (mail reception then reports the missing port itself).
    const std::string v = text("POP3Port", false);
    const int port = v.empty() ? 0 : str_to_int(v);
    // The range is checked before narrowing to 16 bits, so "70000" or "-1" throws instead of
    // wrapping to another port.
    if (port < 0 || port > 65535) throw Error("'" + v + "' is not a valid port number");
    POP3Port = static_cast<std::uint16_t>(port);
  }
  POP3Server = text("POP3Server", false);
  POP3Login = descrambled("POP3Login");
  POP3Pass = descrambled("POP3Pass");
  EnableImportEncrypt = boolean("EnableImportEncrypt");
  POP3Ssl = boolean("POP3Ssl");
  PC_SRV_NAME_OC_IN = text("PC_SRV_NAME_OC_IN", true);
  FolderSharingOCIn = zun::include_trailing_path_delimiter(FolderSharingOCIn);
  DBVersion = GetDBVersion(s);
  CFolderOCImport = zun::include_trailing_path_delimiter(CFolderOCImport);
  ExportPPR = boolean("ExportPPR");
  zun::create_folder_if_missing(FolderSharingOCIn);
  zun::create_folder_if_missing(CFolderOCImport);
}

std::string GetParam(const std::string& key, db::Session& session, bool required, Program program) {
  // The procedure takes the parameter name in P_PARAM and returns its text in P_VALUE; 20 and 255
  // are the lengths declared for those parameters.
  db::StoredProc proc("zun_export_out_pack.get_zun_param");
  proc.declare("P_PARAM", db::DataType::Text, db::ParamDirection::Input, 20)
      .declare("P_VALUE", db::DataType::Text, db::ParamDirection::Output, 255);
  proc.set_session(session);
  proc.clear_values();
  proc.set("P_PARAM", key);
  proc.execute();
  std::string value = proc.value("P_VALUE").as_string();
  // An empty value counts as unset: an optional parameter returns "", and a required one throws
  // the message of the running program.
  if (value.empty() && required) {
    throw Error(program == Program::Export
                    ? "Exchange settings are not specified. Please specify correct settings in ZUN OC Admin"
                    : "Exchange settings are not specified. Please specify correct exchange settings in ZUN Admin");
  }
  return value;
}

std::string GetDBVersion(db::Session& session) {
  db::StoredProc proc("zun_export_out_pack.get_zun_oc_db_version");
  proc.declare("RESULT", db::DataType::Text, db::ParamDirection::Result);
  proc.set_session(session);
  proc.clear_values();
  proc.execute();
  return proc.value("RESULT").as_string();
}

int str_to_int(const std::string& text) {
  auto v = parse_int32(text);
  // Shares parse_int32's rules for blanks, sign and the 32-bit range, but turns a refusal into an
  // Error that quotes the text.
  if (!v) throw Error("'" + text + "' is not a valid integer value");
  return *v;
}

std::string LocalComputerName() {
  // The buffer is zeroed and gethostname gets one byte less than its size, so the last byte stays
  // NUL even if the name is cut short.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string default_connection_ini_path() { return zun::module_folder() + "Connection.ini"; }

}  // namespace zun::settings
