// Take: rows gathered by index through the offset array's take of the
// codes; the lengths taken alike, 0 where the row is null; the table shared.
// Registered under dictionary parents. A take of at least as many rows as
// there are values (a dictionary's codes over its values, mostly) is left
// to the dictionary, which decodes each value once and takes the decoded
// views: gathered compressed, every row would be copied and decoded again.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/varbin/varbin.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>

#include "compute/fsst_row_lengths.hpp"
#include "fsst_registration.hpp"
#include "tarnel/fsst/fsst_compute.hpp"

namespace tarnel::fsst {

TarnelResult<std::optional<ArrayRef>> fsst_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx) {
  if (indices.len() >= array.len()) return std::optional<ArrayRef>();
  const FSSTArray view = *FSSTArray::from_array(array);
  const DType dtype = array.dtype().union_nullability(indices.dtype().nullability());
  TN_ASSIGN_OR_RETURN(ArrayRef taken_codes, view.codes().take(indices, ctx));
  const std::optional<VarBinArray> codes = VarBinArray::from_array(taken_codes);
  if (!codes) return TarnelError::other("take for codes must return varbin array");
  TN_ASSIGN_OR_RETURN(ArrayRef taken_lengths, view.uncompressed_lengths().take(indices));
  TN_ASSIGN_OR_RETURN(ArrayRef lengths,
                      lengths_of_codes(taken_lengths, *codes, view.uncompressed_lengths().dtype(), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef out, FSSTArray::try_new_with_table(dtype, view.table(), *codes, lengths, ctx));
  return std::optional<ArrayRef>(std::move(out));
}

namespace {

struct FsstTake {
  using Encoding = FSST;
  static constexpr std::string_view name = "FSST";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    return fsst_take(values, codes, ctx);
  }
};

}  // namespace

void register_fsst_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), FSST::id(), registered_execute_parent_kernel<FSST, TakeExecuteAdaptor<FsstTake>>());
}

}  // namespace tarnel::fsst
