// TParamsStorage: the program-wide settings holder. It keeps the connection settings of
// Connection.ini and every exchange parameter of the program, read from the OC database.
// Written by the start-up thread before the workers start (and by ExportSvc's manager at its
// own start, while nothing else reads it); read without locks afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/secrets.hpp"
#include "db/session.hpp"

namespace zun::settings {

enum class Program { Export, Import };

class TParamsStorage {
 public:
  explicit TParamsStorage(Program program) : m_program(program) {}
  Program program() const { return m_program; }

  // Reads the settings file. False when it is missing or a required value is missing (the log
  // folder and ExtendedLog are stored before that check); throws zun::Error when a credential
  // cannot be decrypted.
  bool ReadConnectionSettings(const std::string& path);
  // Why the last ReadConnectionSettings returned false or threw, for an operator: the file that
  // was not found, or the keys that were missing or could not be read ("key UserName of
  // [CONNECTION_OC] is missing or empty"). Empty after a successful read.
  const std::string& read_problem() const { return m_read_problem; }
  // Reads every exchange parameter of the program in table order, then DBVersion; throws on the
  // first failure, leaving the keys read so far overwritten.
  void ReadExchangeParams(db::Session& session);

  db::ConnectSettings connect_settings() const;
  // PC_SRV_NAME_OC_OUT or PC_SRV_NAME_OC_IN.
  const std::string& designated_computer() const;

  // Connection.ini
  std::string Server;
  int OraHome = -1;
  std::string Scheme;
  // SQL dialect of an ODBC server ("postgresql" or "oracle"); empty: from the server's name.
  std::string Dialect;
  std::string UserName;  // decrypted
  std::string Password;  // decrypted
  std::string LogPath;   // LogOutPath or LogInPath
  bool ExtendedLog = false;
  std::string KeyDir = crypto::kDefaultKeyDir;
  crypto::Secrets secrets;  // built-in values unless the settings file overrides them
  // [LIMITS]: bounds of what one inbound package may unpack to; 0 (missing, not a positive
  // number) keeps the unpacker's built-in bound.
  int UnpackMaxMB = 0;
  int UnpackMaxRatio = 0;
  int UnpackMaxEntries = 0;
  // [MAIL]: machine-local TLS trust of the mail servers and the size bound of received letters.
  std::string MailCAFile;          // CAFile: empty means the system's trust store
  bool MailVerifyServer = true;    // VerifyServer: 0 only for a server with a self-signed certificate
  int MailMaxLetterKB = 0;         // MaxLetterKB: 0 (missing, not a positive number) keeps the built-in bound
  bool MailRequireTls = false;     // RequireTls: 1 refuses a server that offers no TLS (no STARTTLS)
  // [METRICS] MetricsDir: folder of the monitoring counters file; empty writes none.
  std::string MetricsDir;
  // [IMPORT] SettleSeconds: how long a file of the shared folder must stay unchanged before it
  // is taken; -1 (missing, not a number, negative) keeps the importer's default.
  int ImportSettleSeconds = -1;

  // ExportSvc exchange parameters
  int SOURCE_DATA = 0;
  int CLIENT_TYPE_EXPORT = 0;
  std::string TYPE_PRICE_SCHEMES;
  std::string FolderSharing;
  int Interval = 0;
  std::string FolderExport;
  int TypeChange = 0;
  int TimeOutCount = 0;
  int RepeatEveryTimeHMS = 0;
  int ScheduleType = 0;
  int IsAutoStart = 0;
  std::string TimeList;
  int SMTPUseAuthentication = 0;
  int SMTPPort = 0;
  std::string SMTPServer;
  std::string SMTPLogin;
  std::string SMTPPass;
  std::string SMTPSender;
  std::string SMTPGet;
  bool SAVE_TO_BACKUP = false;
  bool EnableExportEncrypt = false;
  bool SMTPSsl = false;
  std::string ExportPublicKey;
  std::string PC_SRV_NAME_OC_OUT;

  // ImportSvc exchange parameters
  int CIntervalOCInSrvc = 0;
  std::string FolderSharingOCIn;
  std::string CFolderOCImport;
  bool Pop3EnableOCIn = false;
  std::uint16_t POP3Port = 0;
  std::string POP3Server;
  std::string POP3Login;
  std::string POP3Pass;
  bool EnableImportEncrypt = false;
  bool POP3Ssl = false;
  std::string PC_SRV_NAME_OC_IN;

  // Both
  bool ExportPPR = false;
  std::string DBVersion;

 private:
  void read_export_params(db::Session& session);
  void read_import_params(db::Session& session);
  Program m_program;
  std::string m_read_problem;
};

// The optional [SECURITY] section: the shared secrets and the key folder, with the built-in
// values where the file (or the section, or a key) is missing. For tools that need no login.
struct SecuritySettings {
  crypto::Secrets secrets;
  std::string key_dir = crypto::kDefaultKeyDir;
};
SecuritySettings read_security_settings(const std::string& path);

// The value text of an exchange parameter; throws the program's "Exchange settings are not
// specified..." error when it is empty and required.
std::string GetParam(const std::string& key, db::Session& session, bool required, Program program);
std::string GetDBVersion(db::Session& session);
// The number parser of the exchange parameters: throws "'<text>' is not a valid integer value".
int str_to_int(const std::string& text);

std::string LocalComputerName();  // empty when it cannot be read
// The settings file used when none is given: Connection.ini beside the program.
std::string default_connection_ini_path();

}  // namespace zun::settings
