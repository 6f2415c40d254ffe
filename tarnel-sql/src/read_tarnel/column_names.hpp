#pragma once
// DuckDB's names are case-insensitive: a column, or a struct's member, that
// one file names `A` and another `a` is one, spelled as the table spells it
// (as the first file that has it does). Names of one struct that differ only
// in case are told apart as DuckDB's Parquet reader tells them (`a`, `A`:
// `a`, `A_1`). Which of a file's names is which of the table's, and how what
// names the table's fields reads in a file.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/array/expr/expression.hpp>

namespace tarnel::sql::read_tarnel {

// Whether `a` and `b` are both lists, or both lists of a fixed size.
bool same_list_kind(const DType& a, const DType& b);
// A list of the kind of the list type `like` (its size, its nullability)
// over `element`.
DType list_like(const DType& like, DType element);

// Whether `table` and `file` are the same names in the same order, as the
// files of one table mostly are.
bool spelled_alike(std::span<const FieldName> table, std::span<const FieldName> file);

// The names DuckDB gives the fields of one struct (a file's columns, a
// struct's members) named `names`: a name alike but for case to an earlier
// one takes a suffix, as DuckDB's Parquet reader gives it.
std::vector<FieldName> duckdb_names(std::span<const FieldName> names);

// `dtype` with the members of its structs, at any depth and its own, named
// as DuckDB names them (duckdb_names); `dtype` itself where none is renamed.
DType duckdb_named(const DType& dtype);

// For each of `table`'s names, the place in `file` of the same field: the
// one whose name, as DuckDB names each side's, is the same but for case.
// None: the file lacks it.
std::vector<std::optional<size_t>> places_in(std::span<const FieldName> table, std::span<const FieldName> file);

// `dtype`, a file's type of a part of a table whose type there is `table`,
// with the members of its structs (at any depth) named as `table` names the
// same members.
DType named_as(const DType& dtype, const DType& table);

// How a file names the table's columns and their struct members (outside
// lists) where it spells them otherwise: mostly, alike.
class FileSpelling {
 public:
  FileSpelling() = default;
  // Of a file of the struct type `file` in a table whose struct type, its
  // names as DuckDB shows them, is `shown` (duckdb_named of the table's
  // type: a table of one file is of that file's type).
  static FileSpelling of(const DType& shown, const DType& file);

  // The file's name of the table's column `name`.
  const FieldName& column(const FieldName& name) const;
  // `expr`, which names the table's fields, naming the file's.
  Expression in_file(const Expression& expr) const;

 private:
  std::vector<std::pair<FieldName, FieldName>> columns_;  // the table's name, the file's
  // Each field as the table and as the file names it, a member after its
  // struct, each over its struct as the file names it.
  std::vector<std::pair<Expression, Expression>> fields_;
};

}  // namespace tarnel::sql::read_tarnel
