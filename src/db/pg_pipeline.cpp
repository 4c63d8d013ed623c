// PostgreSQL backend: queued calls (CallQueue) in libpq's pipeline mode.
#include <errno.h>
#include <fmt/format.h>

#include <algorithm>

#include "db/pg_session.hpp"
#include "db/sql_text.hpp"

namespace zun::db::pg {

using namespace detail;

constexpr std::size_t kQueueBatch = 256;

void PgSession::queue(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                      AnswerReader reader) {
  if (m_queued.empty()) {
    begin_if_idle();  // before the pipeline, so that its syncs end no transaction
    if (!PQenterPipelineMode(m_conn.get())) fail(nullptr);
  }
  const std::vector<const char*> values = param_pointers(params);
  const int count = static_cast<int>(values.size());
  const std::string* name = statement_name(sql, count, true);
  const bool sent = name != nullptr
                        ? PQsendQueryPrepared(m_conn.get(), name->c_str(), count, values.data(), nullptr, nullptr, 0)
                        : PQsendQueryParams(m_conn.get(), sql.c_str(), count, nullptr, values.data(), nullptr, nullptr, 0);
  if (!sent) {
    DbErrorInfo info;
    bool lost = false;
    note_error(nullptr, info, lost);
    discard_queue();
    fail(std::move(info), lost || m_lost);
  }
  m_queued.push_back({call_label(), {}, std::move(reader)});
  if (m_queued.size() >= kQueueBatch) flush_calls();
}

void PgSession::flush_calls() {
  if (m_queued.empty()) return;
  PGconn* conn = m_conn.get();
  std::optional<DbErrorInfo> failure;
  std::string failed_label;
  bool refused = false;  // the failure is an answer's refusal, not the server's error
  bool lost = !PQpipelineSync(conn);
  while (!lost && !m_queued.empty()) {
    // Each call's answers end with a null result.
    bool done = false;
    while (PGresult* raw = PQgetResult(conn)) {
      PgResult r(raw);
      const ExecStatusType status = PQresultStatus(r.get());
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) done = true;
      if (status == PGRES_TUPLES_OK && m_queued.front().reader && !failure) {
        try {
          m_queued.front().reader(r.get());
        } catch (const std::exception& e) {
          // The server did the call; its answer refuses the work. Nothing after it counts:
          // the caller rolls back as after a failed call.
          failure = DbErrorInfo{"", e.what()};
          failed_label = m_queued.front().label;
          refused = true;
        }
      }
      if (status == PGRES_FATAL_ERROR && !failure) {
        DbErrorInfo info;
        note_error(r.get(), info, lost);
        failure = std::move(info);
        failed_label = m_queued.front().label;
      }
      if (lost || PQstatus(conn) == CONNECTION_BAD) break;
    }
    if (PQstatus(conn) == CONNECTION_BAD) lost = true;
    // A statement whose prepare failed or was skipped does not exist: its text runs unnamed
    // again (after a savepoint's rollback, say) rather than by a name the server does not know.
    if (!done && !m_queued.front().prepares.empty()) m_statements.erase(m_queued.front().prepares);
    m_queued.pop_front();
  }
  if (!lost) {
    PgResult sync(PQgetResult(conn));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || !PQexitPipelineMode(conn)) lost = true;
  }
  m_queued.clear();
  if (lost) {
    if (!failure) {
      DbErrorInfo info;
      note_error(nullptr, info, lost);
      failure = std::move(info);
    }
    lost = true;
    transaction_ended();
    m_lost = true;
  } else if (failure && PQtransactionStatus(conn) == PQTRANS_INERROR) {
    if (m_abort_cause.empty()) m_abort_cause = failure->message;
  }
  if (!failure) return;
  if (!refused) set_last_error(*failure);
  throw DatabaseError(std::move(*failure), lost, std::move(failed_label));
}

void PgSession::discard_queue() noexcept {
  if (m_queued.empty()) return;
  m_queued.clear();
  // Whether the prepares among them were made is not read: their texts run unnamed from now on.
  m_statements.clear();
  PGconn* conn = m_conn.get();
  if (!conn || m_lost) return;
  if (PQpipelineSync(conn)) {
    // Everything up to the sync's own result; each call's answers end with a null result.
    for (;;) {
      PGresult* r = PQgetResult(conn);
      if (r == nullptr) {
        if (PQstatus(conn) == CONNECTION_BAD) break;
        continue;
      }
      const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
      PQclear(r);
      if (sync || PQstatus(conn) == CONNECTION_BAD) break;
    }
  }
  if (PQstatus(conn) == CONNECTION_BAD || !PQexitPipelineMode(conn)) {
    transaction_ended();
    m_lost = true;
  }
}


}  // namespace zun::db::pg
