#include "db/dm_connection.hpp"

namespace zun::db {

TdmConnection::TdmConnection() : TdmConnection(make_postgres_session()) {}

TdmConnection::TdmConnection(std::unique_ptr<Session> session) : m_session(std::move(session)) {}

void TdmConnection::Connect() {
  if (m_session->connected()) return;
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
