#include <string_view>

#include "db/session.hpp"

namespace zun::db {

bool is_odbc_server(std::string_view server) {
  constexpr std::string_view kPrefix = "odbc:";
  if (server.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if ((server[i] | 0x20) != kPrefix[i]) return false;  // the prefix's letters in either case
  }
  return true;
}

std::unique_ptr<Session> make_session(std::string_view server) {
  return is_odbc_server(server) ? make_odbc_session() : make_postgres_session();
}

}  // namespace zun::db
