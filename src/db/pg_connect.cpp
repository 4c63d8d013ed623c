// PostgreSQL backend: opening and closing the connection.
#include <errno.h>
#include <fmt/format.h>

#include <algorithm>

#include "db/pg_session.hpp"
#include "db/sql_text.hpp"

namespace zun::db::pg {

using namespace detail;

// Splits "host[:port][/dbname]" ("[::1]:5432/db", "/run/postgresql:5433/db" for a socket folder).
void add_host_form(const std::string& server, std::vector<std::pair<std::string, std::string>>& kv) {
  const std::size_t slash = server.rfind('/');
  std::string host_port = slash == std::string::npos ? server : server.substr(0, slash);
  const std::string db = slash == std::string::npos ? "" : server.substr(slash + 1);
  std::string port;
  std::size_t colon = host_port.rfind(':');
  if (!host_port.empty() && host_port.front() == '[') {
    const std::size_t close = host_port.find(']');
    if (close != std::string::npos) {
      port = close + 1 < host_port.size() && host_port[close + 1] == ':' ? host_port.substr(close + 2) : "";
      host_port = host_port.substr(1, close - 1);
      colon = std::string::npos;
    }
  }
  if (colon != std::string::npos) {
    const std::string tail = host_port.substr(colon + 1);
    if (!tail.empty() && tail.find_first_not_of("0123456789") == std::string::npos) {
      port = tail;
      host_port.resize(colon);
    }
  }
  if (!host_port.empty()) kv.emplace_back("host", host_port);
  if (!port.empty()) kv.emplace_back("port", port);
  if (!db.empty()) kv.emplace_back("dbname", db);
}

void PgSession::connect(const ConnectSettings& settings) {
  if (connected()) return;
  clear_last_error();
  disconnect();  // a connection found lost: its state goes before the new one

  // Settings go in as separate parameters, never pasted into a connection string, so no value
  // can smuggle in other options.
  std::vector<std::pair<std::string, std::string>> kv;
  bool expand = false;
  const std::string& server = settings.server;
  if (server.rfind("postgresql://", 0) == 0 || server.rfind("postgres://", 0) == 0) {
    kv.emplace_back("dbname", server);  // expanded as a URI; later parameters override it
    expand = true;
  } else if (server.find_first_of("/:") != std::string::npos) {
    add_host_form(server, kv);
  } else if (!server.empty()) {
    kv.emplace_back("service", server);
  }
  if (!settings.user_name.empty()) kv.emplace_back("user", settings.user_name);
  if (!settings.password.empty()) kv.emplace_back("password", settings.password);
  kv.emplace_back("application_name", settings.application_name.empty()
                                          ? std::string(program_invocation_short_name)
                                          : settings.application_name);
  kv.emplace_back("connect_timeout", std::to_string(std::max(settings.connect_timeout_seconds, 2)));
  kv.emplace_back("client_encoding", "UTF8");
  // Services run for years over one connection: notice a dead peer within minutes.
  kv.emplace_back("keepalives", "1");
  kv.emplace_back("keepalives_idle", "60");
  kv.emplace_back("keepalives_interval", "10");
  kv.emplace_back("keepalives_count", "6");

  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [k, v] : kv) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);

  PgConn conn(PQconnectdbParams(keys.data(), values.data(), expand ? 1 : 0));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    std::string message = conn ? single_line(PQerrorMessage(conn.get())) : "out of memory";
    fail({kConnectFailed, message.empty() ? "Could not connect to the database" : message}, true);
  }
  m_conn = std::move(conn);
  // Server notices (RAISE NOTICE, warnings) would otherwise go to stderr: errors are what
  // callers report, through exceptions and last_error().
  PQsetNoticeProcessor(m_conn.get(), [](void*, const char*) {}, nullptr);

  // Fixed text forms the decoder relies on, and the OC schema as the search path. The schema
  // name travels as a parameter and is quoted by the server.
  const std::string setup =
      "SELECT set_config('datestyle', 'ISO, YMD', false), "
      "set_config('intervalstyle', 'postgres', false), "
      "set_config('extra_float_digits', '3', false), "
      "CASE WHEN $1 = '' THEN '' ELSE set_config('search_path', quote_ident($1), false) END, "
      "$1 = '' OR EXISTS (SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1)";
  PgResult r = exec_params(setup, {settings.scheme});
  const bool schema_exists = PQntuples(r.get()) == 1 && std::string_view(PQgetvalue(r.get(), 0, 4)) == "t";
  if (!schema_exists) {
    m_conn.reset();
    fail({"3F000", fmt::format("schema \"{}\" does not exist", settings.scheme)}, false);
  }
}

void PgSession::disconnect() noexcept {
  discard_stream(false);  // no need to read rows off a connection about to close
  m_queued.clear();
  m_statements.clear();
  m_named_on_server = false;
  if (m_conn) transaction_ended();
  // Closing the connection makes the server roll back whatever is open.
  m_conn.reset();
  m_lost = false;
  m_abort_cause.clear();
}


}  // namespace zun::db::pg
