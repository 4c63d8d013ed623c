// TdmConnection: one database session opened from the connection settings, with the last
// error the server reported. Owned and used by one thread at a time (ImportSvc's workers share
// one, taking turns as their owner arranges).
#pragma once

#include <memory>
#include <optional>

#include "db/session.hpp"

namespace zun::db {

class TdmConnection {
 public:
  // Not connected; Connect() opens a session of the backend that settings.server names
  // (make_session).
  TdmConnection();
  explicit TdmConnection(std::unique_ptr<Session> session);  // always this session

  ConnectSettings settings;  // filled by the owner from TParamsStorage

  // Opens the session unless it is open already. On failure LastError() holds the server's
  // error and the DatabaseError propagates.
  void Connect();
  bool connected() const { return m_session->connected(); }
  const std::optional<DbErrorInfo>& LastError() const { return m_last_error; }
  Session& session() { return *m_session; }

 private:
  std::unique_ptr<Session> m_session;
  bool m_backend_from_settings = false;
  bool m_odbc = false;  // m_session is an ODBC session
  std::optional<DbErrorInfo> m_last_error;
};

}  // namespace zun::db
