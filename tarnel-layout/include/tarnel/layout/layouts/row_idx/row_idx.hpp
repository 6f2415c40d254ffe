#pragma once
// `row_idx()`: the index of each row of a scan, a non-nullable u64 counted
// from the scan's offset. No layout stores it: `RowIdxReader` wraps a reader,
// answers the row-index part of every expression from the row numbers of the
// range and hands the rest to the wrapped reader.

#include <tarnel/array/scalar_fn/scalar_fn.hpp>
#include <tarnel/array/scalar_fn/typed.hpp>

#include "tarnel/layout/layout_reader.hpp"

namespace tarnel {

struct RowIdxFn {
  using Options = EmptyOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(0); }
  static ChildName child_name(const Options&, size_t index);
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType>) {
    return DType::primitive(PType::U64, Nullability::NonNullable);
  }
  // Always an error: a scan substitutes the row numbers before evaluating.
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options&) { return false; }
  static void fmt_sql(const Options&, const Expression&, std::string& out) { out += "#row_idx"; }
};

Expression row_idx();

// The row numbers offset + start .. offset + end in the compact form the
// session offers (a sequence: two numbers, whatever the range's length); an
// empty range is an empty array.
TarnelResult<ArrayRef> row_idx_array(const TarnelSession& session, uint64_t row_offset, RowRange rows);

// Wraps `child`, whose first row is row `row_offset` of the scan.
LayoutReaderRef new_row_idx_reader(uint64_t row_offset, LayoutReaderRef child, TarnelSession session);

}  // namespace tarnel
