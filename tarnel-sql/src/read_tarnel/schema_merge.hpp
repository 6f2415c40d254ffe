#pragma once
// One table over many files: their columns united by name, as DuckDB's
// Parquet reader unites them: the first file's in its order, then each
// new one as a later file brings it, the files in the order given (a
// list's own, a glob's sorted). Names that differ only in case are one
// column, or member, spelled as the first file that has it spells it
// (column_names.hpp).

#include <string>
#include <vector>

#include <tarnel/array/arrow/schema.hpp>
#include <tarnel/array/dtype/dtype.hpp>

namespace tarnel::sql::read_tarnel {

// A file's columns: its struct type, named as DuckDB names it (duckdb_named,
// column_names.hpp), and that type's Arrow schema as DuckDB is shown it.
struct FileColumns {
  std::string path;
  DType dtype;
  arrow::Schema schema;
};

struct MergedColumns {
  DType dtype;            // a struct: each column nullable when any file's is or lacks it
  arrow::Schema schema;   // the same as DuckDB is shown it
  std::vector<bool> in_every_file;  // by column
  // By column: in every file and of one type in each, so that a filter the
  // table's type converts applies to every file's values alike.
  std::vector<bool> takes_filters;
  // By file, in the order given: whether it spells a column or member
  // otherwise than the table (column_names.hpp).
  std::vector<bool> respelled;
};

// The table of `files`. A column's types may differ between files in
// nullability, as text in one and bytes in another (bytes then, which hold
// both), and in the members of structs and lists that differ so (united by
// name; one a file lacks is nullable). Any other difference
// fails with DuckDB's InvalidInputException "Fail to merge schema field
// '<path>' because its type in <file>, <type>, is not compatible with its
// type in <file>, <type>", naming the field (r.k for member k of column r,
// l[] for the elements of l) and the two files; as does metadata whose key
// two files give different values.
MergedColumns merge_file_columns(const std::vector<FileColumns>& files);

}  // namespace tarnel::sql::read_tarnel
