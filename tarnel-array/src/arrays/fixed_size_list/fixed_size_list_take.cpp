// The take of a fixed-size list child is its canonical take: the kernel only
// reaches it without the dictionary's own execution steps.

#include "tarnel/array/array/encoding_tables.hpp"

#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"

namespace tarnel {

namespace {

struct FixedSizeListTake {
  using Encoding = FixedSizeList;
  static constexpr std::string_view name = "FixedSizeList";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(ArrayRef taken, take_canonical(*Canonical::try_from_array(values), codes, ctx));
    return std::optional<ArrayRef>(std::move(taken));
  }
};

}  // namespace

void register_fixed_size_list_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), FixedSizeList::id(),
                        registered_execute_parent_kernel<FixedSizeList, TakeExecuteAdaptor<FixedSizeListTake>>());
}

}  // namespace tarnel
