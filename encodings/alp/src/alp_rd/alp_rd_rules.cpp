// Slices, filters, takes, masks and nullability casts of ALP-RD arrays
// pushed into the left parts, the right parts and the patches; the
// dictionary and the split are shared by every result.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask_adaptor.hpp>

#include "alp_rd_registration.hpp"
#include "tarnel/alp/alp_rd.hpp"

namespace tarnel::alp {

namespace {

using Answer = TarnelResult<std::optional<ArrayRef>>;

// Wraps a plain result as an answer: an error passes through, and an array becomes a filled
// optional. An empty optional has another meaning in these rules, namely that the rule does not
// apply.
Answer some(TarnelResult<ArrayRef> array) {
  TN_ASSIGN_OR_RETURN(ArrayRef out, std::move(array));
  return std::optional<ArrayRef>(std::move(out));
}

// Cuts codes, right parts and patches at the same start and end, so row i still finds its own
// three pieces. For 10 to 20 both children come out 10 long, and the patches must name rows within
// those 10. The same cut keeps the children's lengths equal, and the result is built without
// checks.
Answer rd_slice(const ArrayRef& array, uint64_t start, uint64_t end, ExecutionCtx& ctx) {
  ALPRDParts parts = ALPRDArray::into_parts(array);
  std::optional<Patches> patches;
  if (parts.patches) {
    TN_ASSIGN_OR_RETURN(patches, parts.patches->slice(start, end, ctx));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef left, parts.left_parts.slice(start, end));
  TN_ASSIGN_OR_RETURN(ArrayRef right, parts.right_parts.slice(start, end));
  return std::optional<ArrayRef>(ALPRDArray::new_unchecked(array.dtype(), std::move(left),
                                                           std::move(parts.left_parts_dictionary), std::move(right),
                                                           parts.right_bit_width, std::move(patches)));
}

// One mask goes to all three pieces; leaving out the patches would join exceptions to rows that
// have moved. The dictionary moves over whole, even if some of its entries are no longer used,
// since codes are positions in it.
Answer rd_filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx) {
  ALPRDParts parts = ALPRDArray::into_parts(array);
  std::optional<Patches> patches;
  if (parts.patches) {
    TN_ASSIGN_OR_RETURN(patches, parts.patches->filter(mask, ctx));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef left, parts.left_parts.filter(mask));
  TN_ASSIGN_OR_RETURN(ArrayRef right, parts.right_parts.filter(mask));
  return some(ALPRDArray::try_new(array.dtype(), std::move(left), std::move(parts.left_parts_dictionary),
                                  std::move(right), parts.right_bit_width, std::move(patches)));
}

// Gathers all pieces by the same indices, which may hold nulls. Those nulls end up in the left
// parts alone, so the type of the taken left parts decides the types of the patch values and of
// the result.
Answer rd_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx) {
  ALPRDParts parts = ALPRDArray::into_parts(array);
  TN_ASSIGN_OR_RETURN(ArrayRef left, parts.left_parts.take(indices));
  // Patch values must have the integer type of the codes and no nulls, whatever the indices did to
  // the nullability of the left parts.
  const DType patch_type = left.dtype().as_nonnullable();
  std::optional<Patches> patches;
  if (parts.patches) {
    TN_ASSIGN_OR_RETURN(patches, parts.patches->take(indices, ctx));
    // The take can return no patches at all, and then there are no values to cast.
    if (patches) {
      const uint64_t count = patches->num_patches();
      // Patch indices and values are matched by position, so the cast must give back exactly count
      // values.
      TN_ASSIGN_OR_RETURN(patches, patches->map_values([&](const ArrayRef& values) -> TarnelResult<ArrayRef> {
        TN_ASSIGN_OR_RETURN(ArrayRef out, values.cast(patch_type));
        if (out.len() != count) {
          return TarnelError::other(
              fmt::format("map_values must preserve length: expected {} received {}", count, out.len()));
        }
        return out;
      }));
    }
  }
  TN_ASSIGN_OR_RETURN(ArrayRef right, parts.right_parts.take(indices));
  // Null indices give null right parts; the left parts carry the nulls.
  const Scalar zero = Scalar::zero_value(right.dtype().as_nonnullable());
  // For indices 2, null, 0 the right parts come out as r2, null, r0 and are filled to r2, 0, r0.
  // The zero is never seen as a value, because the code of that row is null.
  if (right.dtype().is_nullable()) {
    TN_ASSIGN_OR_RETURN(right, fill_null_array(std::move(right), zero));
  }
  // Nullability follows the taken left parts and not the input: a non-nullable array taken with
  // nullable indices may gain null rows.
  DType dtype = array.dtype().with_nullability(left.dtype().nullability());
  return some(ALPRDArray::try_new(std::move(dtype), std::move(left),
                                  std::move(parts.left_parts_dictionary), std::move(right), parts.right_bit_width,
                                  std::move(patches)));
}

// Validity is read from the left parts, so masking the codes masks the values. Right parts and
// patches move over unchanged, and a patch on a row that is now null has no visible effect.
Answer rd_mask(const ArrayRef& array, const ArrayRef& mask) {
  ALPRDParts parts = ALPRDArray::into_parts(array);
  // Tested before the codes are masked, since the mask has to pair with them row by row.
  if (mask.len() != array.len()) {
    return TarnelError::other("All child arrays must have the same length as the scalar function array");
  }
  TN_ASSIGN_OR_RETURN(ArrayRef left, mask_array(parts.left_parts, mask));
  return some(ALPRDArray::try_new(array.dtype().as_nullable(), std::move(left), std::move(parts.left_parts_dictionary),
                                  std::move(parts.right_parts), parts.right_bit_width, std::move(parts.patches)));
}

// Handles only a change of nullability. A cast from f32 to f64 would need other bits in every
// value, so it gets the empty answer and is left to others.
Answer rd_cast(const ArrayRef& array, const DType& target) {
  if (!array.dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>();
  ALPRDParts parts = ALPRDArray::into_parts(array);
  // The codes are cast to their own integer type with the target's nullability, not to the float
  // target. If that cast fails, its error is returned as the answer.
  TN_ASSIGN_OR_RETURN(ArrayRef left, parts.left_parts.cast(parts.left_parts.dtype().with_nullability(target.nullability())));
  return std::optional<ArrayRef>(ALPRDArray::new_unchecked(target, std::move(left),
                                                           std::move(parts.left_parts_dictionary),
                                                           std::move(parts.right_parts), parts.right_bit_width,
                                                           std::move(parts.patches)));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> ALPRDArray::slice_kernel(const ArrayRef& array, uint64_t start, uint64_t end,
                                                               ExecutionCtx& ctx) {
  return rd_slice(array, start, end, ctx);
}
TarnelResult<std::optional<ArrayRef>> ALPRDArray::filter_kernel(const ArrayRef& array, const Mask& mask,
                                                                ExecutionCtx& ctx) {
  return rd_filter(array, mask, ctx);
}
TarnelResult<std::optional<ArrayRef>> ALPRDArray::take_kernel(const ArrayRef& array, const ArrayRef& indices,
                                                              ExecutionCtx& ctx) {
  return rd_take(array, indices, ctx);
}
// Takes no execution context, unlike the three kernels above, because it serves reduce_parent,
// which rewrites the tree without running anything.
TarnelResult<std::optional<ArrayRef>> ALPRDArray::mask_kernel(const ArrayRef& array, const ArrayRef& mask) {
  return rd_mask(array, mask);
}

// The rule list, in order: casts of nullability, masks.
TarnelResult<std::optional<ArrayRef>> ALPRD::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                           size_t slot) {
  // Only scalar functions are rewritten here; slices, filters and takes go through the kernels
  // registered below.
  if (!parent.is<ScalarFn>()) return std::optional<ArrayRef>();
  if (parent.encoding_id() == CastFn::id()) {
    // A cast to the type the child already has is dropped and the child itself returned, which
    // spares taking the array apart and rebuilding it.
    if (child.dtype() == parent.dtype()) return std::optional<ArrayRef>(child);
    return rd_cast(child, parent.dtype());
  }
  return MaskReduceAdaptor<ALPRDKernels>::reduce_parent(child, parent, slot);
}

// Each entry is keyed by the parent's encoding and then by ALPRD as the child. Casts and masks are
// not listed, since reduce_parent deals with them before execution.
void register_alp_rd_kernels(const EncodingTables& tables) {
  tables.execute_parent(Slice::id(), ALPRD::id(),
                        registered_execute_parent_kernel<ALPRD, SliceExecuteAdaptor<ALPRDKernels>>());
  tables.execute_parent(Filter::id(), ALPRD::id(),
                        registered_execute_parent_kernel<ALPRD, FilterExecuteAdaptor<ALPRDKernels>>());
  // A dictionary array over ALP-RD values amounts to a take of those values by its codes, which is
  // why the take adaptor is registered under Dict.
  tables.execute_parent(Dict::id(), ALPRD::id(),
                        registered_execute_parent_kernel<ALPRD, TakeExecuteAdaptor<ALPRDKernels>>());
}

}  // namespace tarnel::alp
