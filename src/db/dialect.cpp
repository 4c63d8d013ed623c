/*
 * Builds the SQL text that differs between PostgreSQL and Oracle: routine calls, schema switching,
 * savepoints and time expressions. Each dialect is a stateless singleton returned by reference.
 * dialect_named picks one by exact name and dialect_for_dbms by a substring of the DBMS name.
 * Routine names pass through quoted_routine, which folds each part as the server folds unquoted
 * names and then quotes it; the base-class plain_call and function_call reuse it with the
 * dialect's folding.
 */
#include "db/dialect.hpp"

#include <fmt/format.h>

#include "db/sql_text.hpp"

namespace zun::db {
namespace {

using detail::lower_ascii;
using detail::quote_identifier;
using detail::routine_name_parts;
using detail::upper_ascii;

std::string placeholders(std::size_t count) {
  std::string out;
  // A count of 3 gives "?, ?, ?"; a count of 0 gives an empty string, so a call without arguments
  // renders as "()".
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

// Names as unquoted identifiers would resolve, yet always quoted (the folding differs).
std::string quoted_routine(const std::string& routine, bool upper) {
  // Each dotted part is folded and quoted separately, so "Sch.GetRows" under Oracle becomes a
  // quoted SCH and a quoted GETROWS joined by a dot.
  std::string out;
  for (const auto& part : routine_name_parts(routine)) {
    if (!out.empty()) out += '.';
    out += quote_identifier(upper ? upper_ascii(part) : lower_ascii(part));
  }
  return out;
}

class PostgresDialect final : public Dialect {
 public:
  std::string_view name() const override { return "postgresql"; }
  bool folds_to_upper() const override { return false; }
  // The PostgreSQL driver fetches in batches only what begins with SELECT; a call escape of a
  // set-returning function would load the whole result into memory.
  std::string row_call(const std::string& routine, const std::vector<std::string>& inputs) const override {
    // Inputs are bound by name in PostgreSQL's named notation, in the order given: inputs {"Id",
    // "Mode"} give the quoted lower-cased id => ?, then mode => ?.
    std::string sql = "SELECT * FROM " + quoted_routine(routine, false) + "(";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += quote_identifier(lower_ascii(inputs[i])) + " => ?";
    }
    return sql + ")";
  }
  bool names_row_call_parameters() const override { return false; }
  bool outputs_as_row() const override { return true; }
  bool binds_inputs_as_text() const override { return true; }
  std::string parameter_name(std::string_view declared) const override { return lower_ascii(declared); }
  DialectStatement set_schema(const std::string& schema) const override {
    // Both placeholders take the schema. set_config with false sets search_path for the whole
    // session, quote_ident quotes the name on the server, and the EXISTS column tells the caller
    // whether the schema exists, because setting the path does not check that.
    return {"SELECT set_config('search_path', quote_ident(?), false), "
            "EXISTS (SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = ?)",
            {schema, schema}};
  }
  std::string savepoint(const std::string& name) const override { return "SAVEPOINT " + quote_identifier(name); }
  std::string rollback_to_savepoint(const std::string& name) const override {
    return "ROLLBACK TO SAVEPOINT " + quote_identifier(name);
  }
  // clock_timestamp advances within a transaction, unlike now(); the cast drops the time zone.
  std::string now() const override { return "CAST(clock_timestamp() AS timestamp)"; }
  // A select list without a table needs nothing after it. Oracle's text starts with a space so it
  // can be appended directly.
  std::string_view no_table() const override { return ""; }
  std::string start_of_today() const override { return "CAST(date_trunc('day', clock_timestamp()) AS timestamp)"; }
  std::string seconds_between(const std::string& later, const std::string& earlier) const override {
    // Subtracting timestamps gives an interval, and extracting its epoch gives the total seconds,
    // fractions included.
    return fmt::format("extract(epoch FROM ({}) - ({}))", later, earlier);
  }
};

class OracleDialect final : public Dialect {
 public:
  std::string_view name() const override { return "oracle"; }
  bool folds_to_upper() const override { return true; }
  // Oracle's driver returns a ref-cursor parameter left out of the call as a result set
  // (ResultSets=T), so the call names only the inputs.
  std::string row_call(const std::string& routine, const std::vector<std::string>& inputs) const override {
    // Uses positional placeholders, one per input, in the order given.
    return "{call " + quoted_routine(routine, true) + "(" + placeholders(inputs.size()) + ")}";
  }
  bool names_row_call_parameters() const override { return true; }
  bool outputs_as_row() const override { return false; }
  bool binds_inputs_as_text() const override { return false; }
  std::string parameter_name(std::string_view declared) const override { return upper_ascii(declared); }
  // Oracle folds unquoted names to upper case; a schema created under a quoted lower-case name
  // is not supported.
  DialectStatement set_schema(const std::string& schema) const override {
    // Nothing is bound: the upper-cased name is spliced into the text as a quoted identifier.
    return {"ALTER SESSION SET CURRENT_SCHEMA = " + quote_identifier(upper_ascii(schema)), {}};
  }
  std::string savepoint(const std::string& name) const override { return "SAVEPOINT " + quote_identifier(name); }
  std::string rollback_to_savepoint(const std::string& name) const override {
    return "ROLLBACK TO SAVEPOINT " + quote_identifier(name);
  }
  std::string now() const override { return "LOCALTIMESTAMP"; }
  std::string_view no_table() const override { return " FROM DUAL"; }
  std::string start_of_today() const override { return "CAST(TRUNC(SYSDATE) AS TIMESTAMP)"; }
  // Example: 1 day, 2 hours, 3 minutes and 4.5 seconds give 86400 + 7200 + 180 + 4.5 = 93784.5.
  // Each operand appears four times in the text.
  std::string seconds_between(const std::string& later, const std::string& earlier) const override {
    // A day-to-second interval's parts: no function turns it into seconds at once.
    return fmt::format(
        "(EXTRACT(DAY FROM (({0}) - ({1}))) * 86400 + EXTRACT(HOUR FROM (({0}) - ({1}))) * 3600 + "
        "EXTRACT(MINUTE FROM (({0}) - ({1}))) * 60 + EXTRACT(SECOND FROM (({0}) - ({1}))))",
        later, earlier);
  }
};

}  // namespace

std::string Dialect::plain_call(const std::string& routine, std::size_t count) const {
  return "{call " + quoted_routine(routine, folds_to_upper()) + "(" + placeholders(count) + ")}";
}

std::string Dialect::function_call(const std::string& routine, std::size_t count) const {
  // The leading placeholder receives the return value and is not part of count: count 2 gives "{?
  // = call name(?, ?)}".
  return "{? = call " + quoted_routine(routine, folds_to_upper()) + "(" + placeholders(count) + ")}";
}

const Dialect& postgresql_dialect() {
  // A function-local static is built once, even under concurrent first calls, and lives until
  // program exit, so callers may keep the reference.
  static const PostgresDialect d;
  return d;
}

const Dialect& oracle_dialect() {
  static const OracleDialect d;
  return d;
}

const Dialect* dialect_named(std::string_view name) {
  // The match ignores case but is otherwise exact: "PostgreSQL" matches, while "postgres" gives
  // nullptr.
  const std::string n = lower_ascii(name);
  if (n == "postgresql") return &postgresql_dialect();
  if (n == "oracle") return &oracle_dialect();
  return nullptr;
}

const Dialect& dialect_for_dbms(std::string_view dbms_name) {
  // Any name containing "oracle" in any case picks Oracle. Every other name, unknown ones
  // included, gets PostgreSQL.
  return lower_ascii(dbms_name).find("oracle") != std::string::npos ? oracle_dialect() : postgresql_dialect();
}

}  // namespace zun::db
