#pragma once
// The engine's values in the form a Tarnel file stores them. DuckDB's Arrow
// export of some of its types is not the value: BIT and BIGNUM leave as
// DuckDB's own bytes, TIME WITH TIME ZONE without its offset (another
// instant), TIME_NS, UHUGEINT, UNION and VARIANT in no form a Tarnel type
// holds, ENUM through a dictionary its appender fills unchecked, as it is
// made. A column of such a type is cast first, whatever its depth inside
// lists and structs, into the type that stores it: UUID, BIT, BIGNUM, ENUM
// and TIME_NS as their text, TIME WITH TIME ZONE as the UTC time of its
// instant, UHUGEINT as DECIMAL(38, 0); UNION, VARIANT, INTERVAL and MAP
// have none.

#include <duckdb.hpp>
#include <duckdb/function/cast/default_casts.hpp>

#include <optional>
#include <string>

namespace tarnel::sql {

// The part of a column's type that no Tarnel type holds: its place below
// the column ("" the column itself, ".k" member k of a struct, "[]" the
// elements of a list or array, as in "r.k[]") and its type.
struct UnstoredPart {
  std::string path;
  duckdb::LogicalType type;
};

// The type that stores the values of `type`: `type` itself when DuckDB's
// Arrow export keeps them; none when no Tarnel type can hold them, with the
// first part that none holds in `unstored` when given.
std::optional<duckdb::LogicalType> stored_type(const duckdb::LogicalType& type, UnstoredPart* unstored = nullptr);

// The cast of one column's values into their stored type.
class StoredCast {
 public:
  StoredCast(const duckdb::LogicalType& from, const duckdb::LogicalType& to);

  // Rows [from, to) of `input` into `result`, a vector of the stored type
  // with room for them: none, or DuckDB's text of the value it could not
  // cast (a UHUGEINT past 38 digits).
  std::optional<std::string> cast(duckdb::Vector& input, duckdb::idx_t from, duckdb::idx_t to,
                                  duckdb::Vector& result) const;

 private:
  duckdb::BoundCastInfo cast_;
};

}  // namespace tarnel::sql
