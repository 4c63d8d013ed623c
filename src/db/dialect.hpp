// What differs in SQL text between the OC databases the services reach: how a procedure is
// called through ODBC, how the session's schema is set, and the few expressions that the
// operator tool's statements need. Everything else the code sends is portable SQL.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zun::db {

// A statement and the texts bound to its `?` placeholders.
struct DialectStatement {
  std::string sql;
  std::vector<std::string> params;
};

class Dialect {
 public:
  virtual ~Dialect() = default;
  virtual std::string_view name() const = 0;  // "postgresql" or "oracle", as the setting reads
  // Whether unquoted names resolve in upper case (Oracle) or lower case (PostgreSQL); the
  // dialect quotes every name it writes, folded so.
  virtual bool folds_to_upper() const = 0;

  // The call of a procedure whose rows come back as a result set; `inputs` are the names of
  // its input parameters in declared order (the row set's own parameter is left out).
  virtual std::string row_call(const std::string& routine, const std::vector<std::string>& inputs) const = 0;
  // Whether the driver must learn the parameters' names from their descriptors (a row call of
  // this dialect passes them positionally); plain calls always name them that way.
  virtual bool names_row_call_parameters() const = 0;
  // Whether a procedure's outputs come back as the columns of the one row its row call returns
  // (PostgreSQL: its driver's rewriting of call escapes loses track of named parameters beside
  // outputs) rather than as bound output parameters of plain_call/function_call (Oracle).
  virtual bool outputs_as_row() const = 0;
  // Whether input values go out as text for the server to type (PostgreSQL: a typed double or
  // date would miss a numeric or date parameter in the function's lookup) or typed (Oracle:
  // dates as timestamps).
  virtual bool binds_inputs_as_text() const = 0;
  // The call of a procedure with `count` parameters, inputs and outputs in declared order.
  std::string plain_call(const std::string& routine, std::size_t count) const;
  // The call of a function whose result is the first placeholder, then `count` arguments.
  std::string function_call(const std::string& routine, std::size_t count) const;
  // How a parameter's name is given to the driver (servers fold unquoted names differently).
  virtual std::string parameter_name(std::string_view declared) const = 0;

  // Makes `schema` the one unqualified names resolve in. A statement that returns a row tells
  // whether the schema exists in its last column ("1"/"t"/true); one that returns none fails
  // by itself when it does not.
  virtual DialectStatement set_schema(const std::string& schema) const = 0;
  virtual std::string savepoint(const std::string& name) const = 0;
  virtual std::string rollback_to_savepoint(const std::string& name) const = 0;

  // Expressions for statements of the operator tool: the current wall-clock time of the
  // server as a timestamp without zone, the start of today, and the seconds from `earlier`
  // to `later` (both timestamps) as a number.
  virtual std::string now() const = 0;
  // What follows a SELECT of expressions alone ("" or " FROM DUAL").
  virtual std::string_view no_table() const = 0;
  virtual std::string start_of_today() const = 0;
  virtual std::string seconds_between(const std::string& later, const std::string& earlier) const = 0;
};

const Dialect& postgresql_dialect();
const Dialect& oracle_dialect();
// The dialect a setting names ("postgresql", "oracle", without regard to case); nullptr for
// any other text.
const Dialect* dialect_named(std::string_view name);
// The dialect for a server that calls itself `dbms_name` (the driver's SQL_DBMS_NAME):
// Oracle's for "Oracle", PostgreSQL's for anything else.
const Dialect& dialect_for_dbms(std::string_view dbms_name);

}  // namespace zun::db
