// The table machinery of inbound requests: what the web side files and the OC applies through
// one procedure of zun_export_out_pack each. A request class states its fields in a Field
// table like every record (element, kind, procedure parameter); RequestRecord adds what all
// requests share: every element is required, amounts must be finite numbers, and SaveToDB
// runs the OC procedure inside the caller's transaction. Inbound classes live in
// zun::records::inbound, because the package-control records carry the names of their
// outbound twins, which bind the web side's procedures instead.
// Stateless templates; thread-safe as far as the records and sessions they are given are.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "base/error.hpp"
#include "db/session.hpp"
#include "records/field_table.hpp"

namespace zun::records::inbound {

using records::Field;
using records::FieldTable;
using records::Kind;
using records::WebProcedure;

// Runs `procedure` with the parameters of `table` on `session` (no transaction control). With
// `output`, the procedure has an integer OUT parameter of that name, whose value is returned
// (0 without one).
template <class R>
std::int32_t run_request_procedure(const R& record, FieldTable<R> table, const char* procedure,
                                   db::Session& session, const char* output = nullptr) {
  db::StoredProc proc(procedure);
  declare_params(proc, table);
  if (output != nullptr) proc.declare(output, db::DataType::Integer, db::ParamDirection::Output);
  proc.set_session(session);
  proc.clear_values();
  bind_fields(record, table, proc);
  proc.execute();
  return output == nullptr ? 0 : static_cast<std::int32_t>(proc.value(output).as_integer());
}

// The same with an integer OUT parameter `output` whose value only `check` looks at, when the
// answer comes: inside a CallQueue the caller does not wait for it (Session::call_checked).
template <class R>
void run_checked_request_procedure(const R& record, FieldTable<R> table, const char* procedure, db::Session& session,
                                   const char* output, std::function<void(std::int64_t)> check) {
  db::StoredProc proc(procedure);
  declare_params(proc, table);
  proc.declare(output, db::DataType::Integer, db::ParamDirection::Output);
  proc.set_session(session);
  proc.clear_values();
  bind_fields(record, table, proc);
  proc.execute_checked(output, [check = std::move(check)](const db::Value& value) { check(value.as_integer()); });
}

// Reads the table's elements (all required) and refuses amounts that are no finite number
// ("nan", "inf"), which the OC could not store as an amount.
template <class R>
void read_request_fields(R& record, FieldTable<R> table, const XmlElement& element) {
  read_fields(record, table, element);
  for (const Field<R>& f : table) {
    if (f.element == nullptr) continue;
    if (const auto* member = std::get_if<double R::*>(&f.member)) {
      if (!std::isfinite(record.**member)) {
        throw zun::Error("Element \"" + std::string(f.element) + "\" of \"" + std::string(element.name()) +
                         "\" is not a finite number");
      }
    }
  }
}

// Base of a table-driven request: Derived provides
//   static FieldTable<Derived> fields();
//   static const WebProcedure& web_procedure();   // the OC procedure of SaveToDB
// and its Describe. Base is TPersistentObject or a shared request base; Record is TableRecord,
// or ChangeRecord for a request with an operation (1 set, 2 remove, others nothing).
template <class Derived, class Base = TPersistentObject, template <class, class> class Record = TableRecord>
class RequestRecord : public Record<Derived, Base> {
 public:
  using Record<Derived, Base>::Record;
  void LoadFromXml(const XmlElement& element) override {
    read_request_fields(static_cast<Derived&>(*this), Derived::fields(), element);
  }
};

}  // namespace zun::records::inbound
