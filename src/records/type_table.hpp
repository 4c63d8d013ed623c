// A table of exchange types: one row per type number, kept in number order so that a number
// finds its row by index. The row says what the type is (for an outbound type: its section, its
// mapper spec and its mapper); the table only numbers and finds the rows. The order is checked
// when the table is compiled. Immutable; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace zun::records {

// Row: an aggregate whose member `type` is its number (an enumeration or an integer).
template <class Row, std::size_t N>
class TypeTable {
 public:
  // Does not compile unless row i is the row of type number i, for every i below N.
  consteval explicit TypeTable(std::array<Row, N> rows) : m_rows(rows) {
    for (std::size_t i = 0; i < N; ++i) {
      if (static_cast<std::size_t>(m_rows[i].type) != i) throw "type table rows out of number order";
    }
  }

  // The row of `type`, or nullptr for a number outside the table.
  constexpr const Row* find(int type) const noexcept {
    if (type < 0 || static_cast<std::size_t>(type) >= N) return nullptr;
    return &m_rows[static_cast<std::size_t>(type)];
  }
  constexpr std::span<const Row, N> rows() const noexcept { return m_rows; }
  static constexpr std::size_t size() noexcept { return N; }

 private:
  std::array<Row, N> m_rows;
};

}  // namespace zun::records
