#pragma once
// Take over a filter array whose child holds fixed-width values: the result
// rows are gathered from the child through the mask's ranks, and the
// filtered child is never built.
//
// `filter_take_fixed_width` gives the values and validity for a child's
// values and validity (taken over); the primitive driver and the decimal
// take wrap them into arrays. Indices that are all null cost one zero-filled
// buffer; indices 0..n-1 over a mask with one run share the child's bytes.
// The result is nullable exactly when the child or the indices are.

#include <cstdint>

#include "tarnel/array/arrays/filter/filter_take_fixed_width.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

template <class T>
struct FilterTaken {
  Buffer<T> values;
  Validity validity;
};

namespace fixed_width {
template <class E, class I>
TarnelResult<FilterTaken<E>> filter_take(Buffer<E> values, Validity values_validity, const Mask& mask,
                                         std::span<const I> indices, const ArrayRef& indices_array,
                                         ExecutionCtx& ctx);
#define TN_FILTER_TAKE_EXTERN(E, I)                                                                          \
  extern template TarnelResult<FilterTaken<E>> filter_take<E, I>(Buffer<E>, Validity, const Mask&,          \
                                                                 std::span<const I>, const ArrayRef&,      \
                                                                 ExecutionCtx&);
#define TN_FILTER_TAKE_EXTERN_ELEMENT(E) TN_TAKE_INDEX_KINDS(TN_FILTER_TAKE_EXTERN, E)
TN_FIXED_WIDTH_ELEMENTS(TN_FILTER_TAKE_EXTERN_ELEMENT)
#undef TN_FILTER_TAKE_EXTERN_ELEMENT
#undef TN_FILTER_TAKE_EXTERN
}  // namespace fixed_width

// `indices` must be of primitive type I (a stop otherwise) and in host memory.
template <fixed_width::FixedWidthValue T, TakeIndex I>
TarnelResult<FilterTaken<T>> filter_take_fixed_width(Buffer<T> values, Validity values_validity, const Mask& mask,
                                                     const PrimitiveArray& indices, ExecutionCtx& ctx) {
  const std::span<const I> idx = indices.as_slice<I>();
  TN_ASSIGN_OR_RETURN(FilterTaken<fixed_width::element_t<T>> taken,
                      fixed_width::filter_take(fixed_width::to_elements(std::move(values)), std::move(values_validity),
                                               mask, fixed_width::as_index_kind(idx), indices.array(), ctx));
  return FilterTaken<T>{fixed_width::from_elements<T>(std::move(taken.values)), std::move(taken.validity)};
}

// The rows of a filter array (child in slot 0, `mask` its mask) with a
// Primitive child at `indices`, as a new primitive array of the child's
// type. The child is run to canonical form; indices of a float type stop
// with "Unsupported ptype <type>".
TarnelResult<ArrayRef> filter_take_primitive(const ArrayRef& filter, const Mask& mask, const PrimitiveArray& indices,
                                             ExecutionCtx& ctx);

}  // namespace tarnel
