#include "db/dm_connection.hpp"

namespace zun::db {

TdmConnection::TdmConnection() : m_session(make_postgres_session()), m_backend_from_settings(true) {}

TdmConnection::TdmConnection(std::unique_ptr<Session> session) : m_session(std::move(session)) {}

void TdmConnection::Connect() {
  if (m_session->connected()) return;
  // The settings arrive after construction: the backend is the one their server names.
  if (m_backend_from_settings && is_odbc_server(settings.server) != m_odbc) {
    m_session = make_session(settings.server);
    m_odbc = !m_odbc;
  }
  m_last_error.reset();
  m_session->clear_last_error();
  try {
    m_session->connect(settings);
  } catch (...) {
    m_last_error = m_session->last_error();
    throw;
  }
}

}  // namespace zun::db
