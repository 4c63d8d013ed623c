// Table-driven records. A record class states each field once, as a row of a Field table:
// the member, its document element, value kind and read rule, the dataset column a mapper reads
// it from, and the web-procedure parameter SaveToDB binds it to (with the condition under which
// it is bound rather than NULL). Generic code writes, reads, maps and binds from that table;
// TableRecord wires the virtual operations of TPersistentObject to it. See README.md.
// Stateless templates; thread-safe as far as the records and sessions they are given are.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "db/session.hpp"
#include "records/persistent_object.hpp"
#include "records/value_text.hpp"
#include "records/web_text.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"

namespace zun::records {

// Value kind of the document element.
enum class Kind : std::uint8_t {
  Integer,        // int member (or double, written as float-9: see Float9)
  Float15,        // double member, FloatToXml
  Float9,         // double member, or an int member written through its float-9 form
  Text,           // 8-bit text: bytes unchanged; bound as they are
  Unicode,        // Unicode text: bound through UnicodeToWebText
  DateTime,       // "yyyy-mm-ddThh:nn:ssZ"
  Date,           // "yyyy-mm-dd"; bound as the date part
  ShortDateText,  // string member; the mapper formats the date-time column in the locale's short date
};

enum class Read : std::uint8_t {
  Required,  // missing or malformed element: an error naming it
  Default,   // missing or malformed element: the field's fallback
  Never,     // not read (LoadFromXml leaves the field alone)
};

// When the parameter gets the field's value; otherwise it is bound as NULL.
enum class When : std::uint8_t {
  Always,
  NotMinusOne,  // -1 is the "not supplied" sentinel of numbers
  NotZero,      // the zero date-time (and 0) stands for "no value"
};

enum class Conv : std::uint8_t {
  None,
  Currency,            // read from the column as fixed point with 4 decimals; bound as such
  WebIdTextOrInteger,  // the header's EmitentWebIdText as text when not empty, else EmitentWebId
};

template <class R>
using Member = std::variant<std::int32_t R::*, double R::*, std::string R::*, DateTime R::*>;

template <class R>
struct Field {
  Member<R> member;
  const char* element = nullptr;  // nullptr: not in the document
  Kind kind = Kind::Integer;
  Read read = Read::Required;
  double fallback = 0;            // of Read::Default for numbers (texts: empty, date-times: 0)
  const char* column = nullptr;   // nullptr: not mapped from a dataset
  const char* param = nullptr;    // nullptr: not bound
  When when = When::Always;
  Conv conv = Conv::None;
};

template <class R>
using FieldTable = std::span<const Field<R>>;

template <class M>
struct MemberValue;
template <class C, class T>
struct MemberValue<T C::*> {
  using type = T;
};

// A web-side (or OC-side) procedure that SaveToDB runs.
struct WebProcedure {
  const char* name;             // qualified, e.g. "zun_exp_utils.infoclientdata_emitent"
  bool returns_result = false;  // a function whose (unused) number comes back in RESULT
};

// A value rounded to whole ten-thousandths, the precision of the currency type.
inline double to_currency(double value) { return std::nearbyint(value * 10000.0) / 10000.0; }

// Exact decimal text of a currency value ("12.3456", "0.5", "-3").
std::string currency_text(double value);

template <class R>
void write_fields(const R& record, FieldTable<R> table, XmlElementWriter& out) {
  for (const Field<R>& f : table) {
    if (f.element == nullptr) continue;
    std::visit(
        [&](auto member) {
          const auto& v = record.*member;
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::int32_t>) {
            if (f.kind == Kind::Float9) {
              out.add_float9(f.element, static_cast<double>(v));
            } else if (f.kind == Kind::Float15) {
              out.add_float15(f.element, static_cast<double>(v));
            } else {
              out.add_integer(f.element, v);
            }
          } else if constexpr (std::is_same_v<V, double>) {
            if (f.kind == Kind::Float9) {
              out.add_float9(f.element, v);
            } else {
              out.add_float15(f.element, v);
            }
          } else if constexpr (std::is_same_v<V, std::string>) {
            out.add_text(f.element, v);
          } else {
            if (f.kind == Kind::Date) {
              out.add_date(f.element, v);
            } else {
              out.add_date_time(f.element, v);
            }
          }
        },
        f.member);
  }
}

template <class R>
void read_fields(R& record, FieldTable<R> table, const XmlElement& in) {
  for (const Field<R>& f : table) {
    if (f.element == nullptr || f.read == Read::Never) continue;
    const bool required = f.read == Read::Required;
    std::visit(
        [&](auto member) {
          auto& v = record.*member;
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::int32_t>) {
            v = required ? in.read_integer(f.element)
                         : in.read_integer(f.element, static_cast<std::int32_t>(f.fallback));
          } else if constexpr (std::is_same_v<V, double>) {
            v = required ? in.read_float(f.element) : in.read_float(f.element, f.fallback);
          } else if constexpr (std::is_same_v<V, std::string>) {
            v = required ? in.read_text(f.element) : in.read_text(f.element, "");
          } else {
            v = required ? in.read_date_time(f.element)
                         : in.read_date_time(f.element, DateTime::from_days(f.fallback));
          }
        },
        f.member);
  }
}

// Sets the field of `f` from one column value.
template <class R>
void map_field(R& record, const Field<R>& f, const db::Value& value) {
  std::visit(
      [&](auto member) {
        auto& v = record.*member;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::int32_t>) {
          v = static_cast<std::int32_t>(value.as_integer());
        } else if constexpr (std::is_same_v<V, double>) {
          v = f.conv == Conv::Currency ? to_currency(value.as_float()) : value.as_float();
        } else if constexpr (std::is_same_v<V, std::string>) {
          v = f.kind == Kind::ShortDateText ? short_date_text(value.as_date_time()) : value.as_string();
        } else {
          v = value.as_date_time();
        }
      },
      f.member);
}

// Fills the record from the current row. A column the row lacks throws zun::Error.
template <class R>
void map_fields(R& record, FieldTable<R> table, const db::RowSet& row) {
  for (const Field<R>& f : table) {
    if (f.column != nullptr) map_field(record, f, row.value(f.column));
  }
}

// The row set's column index of every field of the table (the column count for a field without
// a column, or whose column the row set lacks): looked up once, used for every row.
template <class R>
std::vector<std::size_t> column_indexes(FieldTable<R> table, const db::RowSet& rows) {
  std::vector<std::size_t> indexes;
  indexes.reserve(table.size());
  for (const Field<R>& f : table) {
    indexes.push_back(f.column == nullptr ? rows.columns().size() : rows.column_index(f.column));
  }
  return indexes;
}

// map_fields with the indexes of column_indexes for the same table and row set.
template <class R>
void map_fields(R& record, FieldTable<R> table, const db::RowSet& row, const std::vector<std::size_t>& indexes) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Field<R>& f = table[i];
    if (f.column == nullptr) continue;
    if (indexes[i] >= row.columns().size()) throw zun::Error(std::string("Field '") + f.column + "' not found");
    map_field(record, f, row.value_at(indexes[i]));
  }
}

// Declares the parameters of the table on `proc`. With `only_missing`, those `proc` already has
// are left alone: a procedure that several record kinds share declares the union of their
// tables, and each kind binds its own and leaves the others' NULL.
template <class R>
void declare_params(db::StoredProc& proc, FieldTable<R> table, bool only_missing = false) {
  for (const Field<R>& f : table) {
    if (f.param == nullptr) continue;
    if (only_missing && proc.has_param(f.param)) continue;
    db::DataType type = db::DataType::Text;
    std::visit(
        [&](auto member) {
          using V = typename MemberValue<decltype(member)>::type;
          if constexpr (std::is_same_v<V, std::int32_t>) {
            type = f.conv == Conv::WebIdTextOrInteger ? db::DataType::Text : db::DataType::Integer;
          } else if constexpr (std::is_same_v<V, double>) {
            type = db::DataType::Float;
          } else if constexpr (std::is_same_v<V, DateTime>) {
            type = db::DataType::DateTime;
          }
        },
        f.member);
    proc.declare(f.param, type);
  }
}

// Binds every parameter of the table (NULL where its condition says so).
template <class R>
void bind_fields(const R& record, FieldTable<R> table, db::StoredProc& proc) {
  for (const Field<R>& f : table) {
    if (f.param == nullptr) continue;
    std::visit(
        [&](auto member) {
          const auto& v = record.*member;
          using V = std::decay_t<decltype(v)>;
          db::Value value;
          if constexpr (std::is_same_v<V, std::int32_t>) {
            if (f.conv == Conv::WebIdTextOrInteger && !record.EmitentWebIdText.empty()) {
              value = db::Value(record.EmitentWebIdText);
            } else if (!(f.when == When::NotMinusOne && v == -1) && !(f.when == When::NotZero && v == 0)) {
              value = db::Value(static_cast<std::int64_t>(v));
            }
          } else if constexpr (std::is_same_v<V, double>) {
            if (!(f.when == When::NotMinusOne && v == -1) && !(f.when == When::NotZero && v == 0)) {
              value = f.conv == Conv::Currency ? db::Value(currency_text(v)) : db::Value(v);
            }
          } else if constexpr (std::is_same_v<V, std::string>) {
            value = db::Value(f.kind == Kind::Unicode ? UnicodeToWebText(v) : v);
          } else {
            if (!(f.when == When::NotZero && v.is_zero())) {
              value = db::Value(f.kind == Kind::Date ? v.date_only() : v);
            }
          }
          proc.set(f.param, std::move(value));
        },
        f.member);
  }
}

namespace detail {
// The common tail of the SaveToDB forms: the function result, the session and the values.
template <class R>
void bind_web_procedure(db::StoredProc& proc, const R& record, FieldTable<R> table, const WebProcedure& procedure,
                        db::Session& session) {
  if (procedure.returns_result) {
    proc.declare("RESULT", db::DataType::Integer, db::ParamDirection::Result);
  }
  proc.set_session(session);
  proc.clear_values();
  bind_fields(record, table, proc);
}
}  // namespace detail

// SaveToDB of a table: declares the procedure's parameters, binds them all on `session` and
// executes it, without transaction control.
template <class R>
void apply_web_procedure(const R& record, FieldTable<R> table, const WebProcedure& procedure,
                         db::Session& session) {
  db::StoredProc proc(procedure.name);
  declare_params(proc, table);
  detail::bind_web_procedure(proc, record, table, procedure, session);
  proc.execute();
}

// SaveToDB through a procedure that the record kinds Kinds (R among them) share: the procedure
// takes the union of their parameters, so every kind declares the union, binds its own table and
// leaves the other kinds' parameters NULL. Returns the procedure ready to execute, so that a kind
// may still bind what its table cannot say.
template <class... Kinds, class R>
db::StoredProc prepare_shared_procedure(const R& record, const WebProcedure& procedure, db::Session& session) {
  static_assert((std::is_same_v<R, Kinds> || ...), "the record's own kind shares the procedure");
  db::StoredProc proc(procedure.name);
  (declare_params(proc, Kinds::fields(), /*only_missing=*/true), ...);
  detail::bind_web_procedure(proc, record, R::fields(), procedure, session);
  return proc;
}

// Operation codes of the change records.
inline constexpr std::int32_t kOperationUpdate = 1;  // insert or update
inline constexpr std::int32_t kOperationDelete = 2;

// Base of a table-driven record: Derived provides
//   static FieldTable<Derived> fields();
//   static const WebProcedure& web_procedure();
// and its Describe. Base is TPersistentObject, TClientData or TClient.
template <class Derived, class Base = TPersistentObject>
class TableRecord : public Base {
 public:
  using Base::Base;
  void SaveToXml(XmlElementWriter& element) const override {
    write_fields(derived(), Derived::fields(), element);
  }
  void LoadFromXml(const XmlElement& element) override {
    read_fields(derived(), Derived::fields(), element);
  }
  void SaveToDB(db::Session& session) override {
    apply_web_procedure(derived(), Derived::fields(), Derived::web_procedure(), session);
  }

 protected:
  const Derived& derived() const { return static_cast<const Derived&>(*this); }
  Derived& derived() { return static_cast<Derived&>(*this); }
};

// Base of a change record: a table-driven record with an `operation_id` member. Operation 1
// applies it through ApplyUpdate, 2 through its delete procedure; any other operation applies
// nothing and is no error. Derived provides, beside what TableRecord needs,
//   static FieldTable<Derived> delete_fields();
//   static const WebProcedure& delete_procedure();
// and may declare its own public ApplyUpdate when its update needs more than its table.
template <class Derived, class Base = TPersistentObject>
class ChangeRecord : public TableRecord<Derived, Base> {
 public:
  using TableRecord<Derived, Base>::TableRecord;
  void SaveToDB(db::Session& session) override {
    Derived& self = this->derived();
    if (self.operation_id == kOperationUpdate) {
      self.ApplyUpdate(session);
    } else if (self.operation_id == kOperationDelete) {
      apply_web_procedure(self, Derived::delete_fields(), Derived::delete_procedure(), session);
    }
  }
  // The update whatever the operation: the record's table through its web procedure.
  void ApplyUpdate(db::Session& session) {
    apply_web_procedure(this->derived(), Derived::fields(), Derived::web_procedure(), session);
  }
};

}  // namespace zun::records
