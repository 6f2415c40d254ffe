// Filter: the rows of a mask through the offset array's filter of the codes,
// the lengths filtered alike (0 where the row is null), the table shared. Registered under filter parents.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/arrays/varbin/varbin.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/error/stop.hpp>

#include "compute/fsst_row_lengths.hpp"
#include "fsst_registration.hpp"
#include "tarnel/fsst/fsst_compute.hpp"

namespace tarnel::fsst {

// Keeps the rows still compressed: codes and lengths pass through the same mask, so row i of one
// stays row i of the other, and no string is decoded.
TarnelResult<std::optional<ArrayRef>> fsst_filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx) {
  const FSSTArray view = *FSSTArray::from_array(array);
  TN_ASSIGN_OR_RETURN(ArrayRef filtered_codes, view.codes().filter(mask, ctx));
  const std::optional<VarBinArray> codes = VarBinArray::from_array(filtered_codes);
  // The rebuilt array needs offsets plus codes, so another encoding coming back from the filter
  // stops the program instead of returning an error.
  if (!codes) tarnel_stop("must be VarBin");
  TN_ASSIGN_OR_RETURN(ArrayRef filtered_lengths, view.uncompressed_lengths().filter(mask));
  // The validity of the filtered codes decides which lengths become 0, so this has to follow the
  // codes' filter.
  TN_ASSIGN_OR_RETURN(ArrayRef lengths,
                      lengths_of_codes(filtered_lengths, *codes, view.uncompressed_lengths().dtype(), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef out, FSSTArray::try_new_with_table(array.dtype(), view.table(), *codes, lengths, ctx));
  return std::optional<ArrayRef>(std::move(out));
}

namespace {

// Gives FilterExecuteAdaptor the static filter function it forwards to.
struct FsstFilter {
  using Encoding = FSST;
  static constexpr std::string_view name = "FSST";
  static TarnelResult<std::optional<ArrayRef>> filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx) {
    return fsst_filter(array, mask, ctx);
  }
};

}  // namespace

// The parent id comes first and the child id second: the kernel applies to a Filter whose child is
// FSST.
void register_fsst_filter(const EncodingTables& tables) {
  tables.execute_parent(Filter::id(), FSST::id(),
                        registered_execute_parent_kernel<FSST, FilterExecuteAdaptor<FsstFilter>>());
}

}  // namespace tarnel::fsst
