// zunctl param list|get|set: the exchange parameters in the OC database. The mail credentials
// are stored scrambled (as the services expect them) and passwords are never printed.
#include <algorithm>
#include <strings.h>
#include <iostream>
#include <set>

#include "db/dm_connection.hpp"
#include "base/hex.hpp"
#include "base/text.hpp"
#include "settings/params_storage.hpp"
#include "tool.hpp"

namespace zunctl {
namespace {

using namespace zun::db;
using namespace zun::settings;
using zun::XorScramble;


// Implements param list, get and set over the zun_params table. Each command opens its own
// connection through open_db and maps the typed key with canonical_key; values pass through
// shown_value before printing. Reads end with a rollback. set scrambles mail credentials, rejects
// results the database cannot hold as text, and writes through a stored procedure in a
// transaction. kPasswordKeys is the subset of kScrambledKeys that is printed only masked.
const std::set<std::string> kScrambledKeys = {"SMTPLogin", "SMTPPass", "POP3Login", "POP3Pass"};
const std::set<std::string> kPasswordKeys = {"SMTPPass", "POP3Pass"};

// PostgreSQL text must be valid UTF-8; the server's refusal would quote the offending bytes,
// which with the known key give the credential away.
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; a stray continuation byte or 0xF8 and above gives 0. E.g. 0xC3 0xA9 passes with n = 2,
    // while a lone 0x80 fails.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // Each following byte must have its top two bits 10.
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// Matches case-insensitively only against the scrambled keys, so "smtppass" becomes "SMTPPass" and
// is scrambled and masked; any other key stays as typed.
std::string canonical_key(const std::string& key) {
  for (const auto& k : kScrambledKeys)
    if (zun::iequals(k, key)) return k;
  return key;
}

struct Db {
  TParamsStorage params{Program::Export};
  TdmConnection connection;
};

std::unique_ptr<Db> open_db(const ToolContext& ctx) {
  auto db = std::make_unique<Db>();
  const std::string path = ctx.settings_path();
  if (!db->params.ReadConnectionSettings(path))
    fail("cannot read the database login from " + path + " (missing file or incomplete [CONNECTION_OC])");
  // The settings are copied into the connection only after a successful read, before Connect uses
  // them.
  db->connection.settings = db->params.connect_settings();
  db->connection.Connect();
  return db;
}

// An empty password prints empty, so an unset password still shows as unset. Logins go through the
// same XorScramble call with the scramble key to be shown readable.
std::string shown_value(const Db& db, const std::string& key, const std::string& stored) {
  if (!kScrambledKeys.count(key)) return stored;
  if (kPasswordKeys.count(key)) return stored.empty() ? "" : "********";
  return XorScramble(stored, db.params.secrets.scramble_key);
}

void list(const ToolContext& ctx) {
  auto db = open_db(ctx);
  RowSet rows = db->connection.session().query(
      "SELECT param_name AS param, param_value AS value FROM zun_params ORDER BY param_name");
  while (rows.next()) {
    const std::string key = rows.as_string("param");
    std::cout << key << "=" << shown_value(*db, key, rows.as_string("value")) << "\n";
  }
  // Nothing was changed, so the read is ended with a rollback.
  db->connection.session().rollback();
}

void get(const ToolContext& ctx, const std::string& raw_key) {
  auto db = open_db(ctx);
  const std::string key = canonical_key(raw_key);
  const std::string stored = GetParam(key, db->connection.session(), false, Program::Export);
  db->connection.session().rollback();
  std::cout << shown_value(*db, key, stored) << "\n";
}

void set(const ToolContext& ctx, const std::string& raw_key, std::string value) {
  auto db = open_db(ctx);
  const std::string key = canonical_key(raw_key);
  if (value == "-") {
    // Passwords are best given on standard input: a command line is visible to other users.
    std::getline(std::cin, value);
  }
  // The scrambled bytes are what reach the text column, so they are checked, not the typed value.
  if (kScrambledKeys.count(key)) {
    value = XorScramble(value, db->params.secrets.scramble_key);
    if (value.find('\0') != std::string::npos || !valid_utf8(value))
      fail("the value of " + key + " cannot be stored: scrambled, it holds a zero byte or a "
           "broken character (a character equal to the scramble key's at the same position, or "
           "a non-ASCII character); choose another value");
  }
  // The procedure call and the commit share one transaction; "set" is printed only after the
  // commit.
  Transaction transaction(db->connection.session());
  StoredProc proc("zun_export_out_pack.set_zun_param");
  proc.declare("P_PARAM", DataType::Text).declare("P_VALUE", DataType::Text);
  proc.set_session(db->connection.session());
  proc.clear_values();
  proc.set("P_PARAM", key);
  proc.set("P_VALUE", value);
  proc.execute();
  transaction.commit();
  std::cout << key << " set\n";
}

ZUNCTL_COMMANDS([](CLI::App& app, ToolContext& ctx) {
  auto* param = app.add_subcommand("param", "read and maintain the exchange parameters in the OC database");
  // Exactly one of list, get or set must follow param.
  param->require_subcommand(1);
  param->add_subcommand("list", "print every parameter (passwords masked)")->callback([&ctx] { list(ctx); });

  auto* g = param->add_subcommand("get", "print one parameter (passwords masked)");
  // Static because CLI11 writes into these variables while parsing, and the callbacks read them
  // after this registration lambda has returned.
  static std::string get_key;
  g->add_option("KEY", get_key, "parameter name")->required();
  g->callback([&ctx] { get(ctx, get_key); });

  auto* s = param->add_subcommand("set", "store one parameter (mail logins and passwords are scrambled)");
  static std::string set_key, set_value;
  s->add_option("KEY", set_key, "parameter name")->required();
  s->add_option("VALUE", set_value, "new value, or - to read it from standard input")->required();
  s->callback([&ctx] { set(ctx, set_key, set_value); });
});

}  // namespace
}  // namespace zunctl
