// Casts, masks, slices, filters and takes of ALP arrays pushed into the
// encoded child and the patches, and the reduce-parent rules.
#include <fmt/format.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/between/between_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/not/not.hpp>
#include <tarnel/array/validity/mask_execute.hpp>

#include "tarnel/alp/alp.hpp"
#include "tarnel/alp/alp_compute.hpp"

namespace tarnel::alp {

namespace {

using Answer = TarnelResult<std::optional<ArrayRef>>;

Answer rebuilt(TarnelResult<ArrayRef> array) {
  TN_ASSIGN_OR_RETURN(ArrayRef out, std::move(array));
  return std::optional<ArrayRef>(std::move(out));
}

}  // namespace

Answer alp_cast(const ArrayRef& array, const DType& target) {
  if (!array.dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>();
  const Nullability n = target.nullability();
  const ALPParts parts = ALPArray::into_parts(array);
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, parts.encoded.cast(parts.encoded.dtype().with_nullability(n)));
  std::optional<Patches> patches;
  if (parts.patches) {
    const uint64_t count = parts.patches->num_patches();
    TN_ASSIGN_OR_RETURN(Patches cast, parts.patches->map_values([&](const ArrayRef& values) -> TarnelResult<ArrayRef> {
      TN_ASSIGN_OR_RETURN(ArrayRef out, values.cast(target));
      if (out.len() != count) {
        return TarnelError::other(
            fmt::format("map_values must preserve length: expected {} received {}", count, out.len()));
      }
      return out;
    }));
    patches = std::move(cast);
  }
  return std::optional<ArrayRef>(ALPArray::make(std::move(encoded), parts.exponents, std::move(patches)));
}

Answer alp_reduce_mask(const ArrayRef& array, const ArrayRef& mask) {
  if (ALPArray::patches(array)) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, mask_array(ALPArray::encoded(array), mask));
  return std::optional<ArrayRef>(ALPArray::make(std::move(encoded), ALPArray::exponents(array), std::nullopt));
}

Answer alp_mask(const ArrayRef& array, const ArrayRef& mask, ExecutionCtx& ctx) {
  if (mask.len() != array.len()) {
    return TarnelError::other(fmt::format("Mask length {} does not match array length {}", mask.len(), array.len()));
  }
  const ALPParts parts = ALPArray::into_parts(array);
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, mask_array(parts.encoded, mask));
  std::optional<Patches> patches;
  if (parts.patches) {
    TN_ASSIGN_OR_RETURN(Mask keep, execute_mask(mask, ctx));
    TN_ASSIGN_OR_RETURN(patches, parts.patches->mask(~keep, ctx));
  }
  return rebuilt(ALPArray::try_new(std::move(encoded), parts.exponents, std::move(patches)));
}

Answer alp_slice(const ArrayRef& array, uint64_t start, uint64_t end, ExecutionCtx& ctx) {
  const ALPParts parts = ALPArray::into_parts(array);
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, parts.encoded.slice(start, end));
  std::optional<Patches> patches;
  if (parts.patches) {
    TN_ASSIGN_OR_RETURN(patches, parts.patches->slice(start, end, ctx));
  }
  return std::optional<ArrayRef>(ALPArray::make(std::move(encoded), parts.exponents, std::move(patches)));
}

// A slice that computes nothing: of an array without patches, whose
// patches would need their indices searched.
Answer reduce_slice_unpatched(const ArrayRef& array, uint64_t start, uint64_t end) {
  if (ALPArray::patches(array)) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, ALPArray::encoded(array).slice(start, end));
  return std::optional<ArrayRef>(ALPArray::make(std::move(encoded), ALPArray::exponents(array), std::nullopt));
}

Answer alp_filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx) {
  const ALPParts parts = ALPArray::into_parts(array);
  std::optional<Patches> patches;
  if (parts.patches) {
    TN_ASSIGN_OR_RETURN(patches, parts.patches->filter(mask, ctx));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, parts.encoded.filter(mask));
  return std::optional<ArrayRef>(ALPArray::make(std::move(encoded), parts.exponents, std::move(patches)));
}

// A take of at least as many rows as there are values (a dictionary's
// codes over its values, mostly) is left to the dictionary, which decodes
// the values once and gathers them: taken here, every row would look up the
// patches and be decoded again.
Answer alp_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx) {
  if (indices.len() >= array.len()) return std::optional<ArrayRef>();
  const ALPParts parts = ALPArray::into_parts(array);
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, parts.encoded.take(indices));
  std::optional<Patches> patches;
  if (parts.patches) {
    TN_ASSIGN_OR_RETURN(patches, parts.patches->take(indices, ctx));
    // Null indices make the result nullable: the patch values follow the encoded child.
    if (patches && patches->dtype().nullability() != encoded.dtype().nullability()) {
      const DType values_type = patches->dtype().with_nullability(encoded.dtype().nullability());
      TN_ASSIGN_OR_RETURN(patches, patches->map_values([&](const ArrayRef& values) { return values.cast(values_type); }));
    }
  }
  return rebuilt(ALPArray::try_new(std::move(encoded), parts.exponents, std::move(patches)));
}

// The rule list, in order: between, casts of nullability, slices without
// patches (so that a comparison of a slice of a chunk reaches the encoded
// integers), masks.
TarnelResult<std::optional<ArrayRef>> ALP::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                         size_t slot) {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> between, BetweenReduceAdaptor<ALPKernels>::reduce_parent(child, parent, slot));
  if (between) return between;
  if (parent.is<ScalarFn>() && parent.encoding_id() == CastFn::id()) {
    if (child.dtype() == parent.dtype()) return std::optional<ArrayRef>(child);
    return alp_cast(child, parent.dtype());
  }
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &reduce_slice_unpatched);
  return MaskReduceAdaptor<ALPKernels>::reduce_parent(child, parent, slot);
}

}  // namespace tarnel::alp
