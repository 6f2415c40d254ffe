// Take of patched arrays: the inner take, overwritten where a taken row is patched.

#include "tarnel/array/arrays/patched/patched_take.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include <unordered_map>

#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter_take_fixed_width.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> patched_take(const PatchedArray& array, const ArrayRef& indices,
                                                   ExecutionCtx& ctx) {
  if (!array.array().dtype().is_primitive() || !indices.dtype().is_int()) return std::optional<ArrayRef>();
  // The indices are executed once, for the inner take and the patch lookup.
  TN_ASSIGN_OR_RETURN(PrimitiveArray idx, to_primitive(indices, ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef inner_taken, array.inner().take(idx.array()));
  TN_ASSIGN_OR_RETURN(PrimitiveArray taken, to_primitive(std::move(inner_taken), ctx));
  TN_ASSIGN_OR_RETURN(PatchedArray::RowPatches found, array.row_patches(ctx));
  if (found.rows.empty() || indices.is_empty()) return std::optional<ArrayRef>(std::move(taken).into_array());

  // Row to the position of its value; a later patch of the same row replaces an earlier one.
  std::unordered_map<uint64_t, uint64_t> patch_of;
  patch_of.reserve(found.rows.size());
  for (size_t k = 0; k < found.rows.size(); ++k) patch_of[found.rows[k]] = found.value_indices[k];

  TN_ASSIGN_OR_RETURN(PrimitiveArray patch_values, to_primitive(array.child(3), ctx));
  const Validity validity = taken.validity();
  return match_each_ptype(taken.ptype(), [&]<class V>() -> TarnelResult<std::optional<ArrayRef>> {
    const std::span<const V> values = patch_values.as_slice<V>();
    BufferMut<V> out = std::move(taken).into_buffer_mut<V>();
    match_each_integer_ptype(idx.ptype(), [&]<class I>() {
      const std::span<const I> rows = idx.as_slice<I>();
      for (size_t p = 0; p < rows.size(); ++p) {
        // Null positions may be patched too: their validity hides the value.
        const auto hit = patch_of.find(fixed_width::rank_of(rows[p]));
        if (hit != patch_of.end()) out[p] = values[hit->second];
      }
    });
    return std::optional<ArrayRef>(PrimitiveArray::from_buffer_mut(std::move(out), validity).into_array());
  });
}

namespace {

struct PatchedTake {
  using Encoding = Patched;
  static constexpr std::string_view name = "Patched";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    return patched_take(*PatchedArray::from_array(values), codes, ctx);
  }
};

}  // namespace

void register_patched_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), Patched::id(),
                        registered_execute_parent_kernel<Patched, TakeExecuteAdaptor<PatchedTake>>());
}

}  // namespace tarnel
