#pragma once
// "tarnel.row_count": stands for the number of rows of the scope, which only
// the evaluating code knows (a zone's or a file's row count when statistics
// are evaluated). It has no evaluation: callers substitute every placeholder
// with a concrete array before executing.

#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct RowCountFn {
  using Options = EmptyOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(0); }
  static ChildName child_name(const Options&, size_t index);
  // u64, never null.
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType>) {
    return DType::primitive(PType::U64, Nullability::NonNullable);
  }
  // Always "RowCount must be substituted before evaluation".
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options&) { return false; }
  static void fmt_sql(const Options&, const Expression&, std::string& out) { out += "row_count()"; }
};

Expression row_count_expr();

// Whether a row-count placeholder is reachable through scalar-function
// arrays only (other encodings' children are not looked into).
bool contains_row_count(const ArrayRef& array);

// `array` with every row-count placeholder reachable through scalar-function
// arrays replaced by `replacement`, which must have the placeholder's length
// and exactly its type (u64, non-nullable).
TarnelResult<ArrayRef> substitute_row_count(ArrayRef array, const ArrayRef& replacement);

}  // namespace tarnel
