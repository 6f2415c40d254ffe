/*
 * Answers a comparison of a patched primitive array with a constant by comparing the inner array
 * first and then correcting the patched rows. patched_compare runs the inner comparison through
 * binary_array, takes the resulting bits as a mutable buffer, and lets apply_patch_comparisons
 * overwrite one bit per patch. An empty optional means the kernel declines and the comparison is
 * left to another path. The registration at the end ties this to binary functions over a patched
 * child.
 */
#include "tarnel/array/arrays/patched/patched_compare.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include <fmt/format.h>

#include "tarnel/array/aggregate_fn/float_order.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"

namespace tarnel {

namespace {

// Binds patched_compare to the shape CompareExecuteAdaptor takes as its template argument: an
// encoding, a name and a static compare.
struct PatchedCompare {
  using Encoding = Patched;
  static constexpr std::string_view name = "Patched";
  static TarnelResult<std::optional<ArrayRef>> compare(const ArrayRef& array, const ArrayRef& other,
                                                       CompareOperator op, ExecutionCtx& ctx) {
    return patched_compare(array, other, op, ctx);
  }
};

// Overwrites the bit of every patched row with `holds(order_key(value))`; the
// rows come from the checked lane decoding.
template <class T, class Holds>
void apply_patch_comparisons(BitBufferMut& bits, const PatchedArray::RowPatches& found, std::span<const T> values,
                             Holds holds) {
  // If a row is patched twice, the entry with the higher k wins, because set_to simply overwrites.
  // patched_take settles duplicates the same way, so both must walk the patches in the same order.
  for (size_t k = 0; k < found.rows.size(); ++k) {
    // The value is found through value_indices, not through k: a slice cuts the lane offsets but
    // shares the patch values whole, so the first patch found may sit well inside the values.
    const uint64_t at = found.value_indices[k];
    if (at >= values.size()) [[unlikely]] {
      tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", values.size(), at));
    }
    bits.set_to(found.rows[k], holds(order_key(values[at])));
  }
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> patched_compare(const ArrayRef& array, const ArrayRef& other,
                                                      CompareOperator op, ExecutionCtx& ctx) {
  // Other operands are declined before any work is done.
  if (!array.dtype().is_primitive() || !other.is<Constant>()) return std::optional<ArrayRef>();
  const Scalar scalar = other.data<Constant>().scalar;
  const PatchedArray patched = *PatchedArray::from_array(array);
  // A constant of another type fails here ("Cannot compare different DTypes").
  TN_ASSIGN_OR_RETURN(ArrayRef compared,
                      binary_array(patched.inner(), ConstantArray::make(scalar, array.len()), to_operator(op)));
  // An extension constant passes that check but holds no value of the patches'
  // type: the generic path compares it through its storage.
  if (!scalar.dtype().is_primitive()) return std::optional<ArrayRef>();
  // With inner values 1, 2, 3, 4, a patch of 90 at row 2 and the test "> 3", the inner bits are 0,
  // 0, 0, 1; the patch turns bit 2 on and the answer is 0, 0, 1, 1.
  TN_ASSIGN_OR_RETURN(BoolArray inner, to_bool(std::move(compared), ctx));
  // The validity has to be read before the next line moves the array away.
  Validity validity = inner.validity();
  BitBuffer frozen = std::move(inner).into_bits();
  // The bits are edited in place when the buffer can be taken over, and copied otherwise, so no
  // other holder of the buffer sees the patched bits.
  std::optional<BitBufferMut> owned = frozen.try_into_mut();
  BitBufferMut bits = owned ? std::move(*owned) : BitBufferMut::copy_from(frozen);

  TN_ASSIGN_OR_RETURN(PatchedArray::RowPatches found, patched.row_patches(ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray patch_values, to_primitive(patched.child(3), ctx));
  match_each_ptype(patch_values.ptype(), [&]<class T>() {
    // The constant goes through order_key just as the patch values do; both sides must, or the
    // operators would compare a key with a raw value. The constant is unwrapped even when there
    // are no patches, so a null constant stops here in any case.
    const auto c = order_key(tarnel_expect(scalar.as_primitive().typed_value<T>(), "compare constant not null"));
    const std::span<const T> values = patch_values.as_slice<T>();
    switch (op) {
      case CompareOperator::Eq: return apply_patch_comparisons(bits, found, values, [c](auto v) { return v == c; });
      case CompareOperator::NotEq: return apply_patch_comparisons(bits, found, values, [c](auto v) { return v != c; });
      case CompareOperator::Gt: return apply_patch_comparisons(bits, found, values, [c](auto v) { return v > c; });
      case CompareOperator::Gte: return apply_patch_comparisons(bits, found, values, [c](auto v) { return v >= c; });
      case CompareOperator::Lt: return apply_patch_comparisons(bits, found, values, [c](auto v) { return v < c; });
      case CompareOperator::Lte: return apply_patch_comparisons(bits, found, values, [c](auto v) { return v <= c; });
    }
  });
  // Patches change bits but not nulls: the validity is that of the inner comparison, so a patched
  // row that is null in it stays null.
  return std::optional<ArrayRef>(BoolArray::make(std::move(bits).freeze(), std::move(validity)).into_array());
}

void register_patched_compare(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), Patched::id(),
                        registered_execute_parent_kernel<Patched, CompareExecuteAdaptor<PatchedCompare>>());
}

}  // namespace tarnel
