/*
 * Builds fixed-size list arrays from one flat builder of elements and a lazy validity with one bit
 * per list. No offsets are kept: row i owns the elements from i * list_size on, so a null list
 * must fill its share too. The append methods add elements first and the row's validity after
 * them. `finish` checks that the two lengths agree, joins them and leaves a fresh validity behind.
 */
#include "tarnel/array/builders/fixed_size_list_builder.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/scalar/list_scalar.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {
// Row counts times the list size; an overflow is a programming error.
uint64_t times(uint64_t rows, uint32_t list_size) {
  uint64_t n = 0;
  // For example, 2^62 rows of size 4 make 2^64 elements, which would wrap to 0 and pass for an
  // empty list.
  if (__builtin_mul_overflow(rows, static_cast<uint64_t>(list_size), &n))
    tarnel_stop("FixedSizeListBuilder element count overflows u64");
  return n;
}
}  // namespace

std::unique_ptr<FixedSizeListBuilder> FixedSizeListBuilder::with_capacity(DType element_dtype, uint32_t list_size,
                                                                          Nullability n, uint64_t capacity) {
  // Made before the next line moves `element_dtype` away.
  std::unique_ptr<ArrayBuilder> elements = builder_with_capacity(element_dtype, times(capacity, list_size));
  DType dtype = DType::fixed_size_list(std::move(element_dtype), list_size, n);
  return std::unique_ptr<FixedSizeListBuilder>(new FixedSizeListBuilder(std::move(dtype), std::move(elements), capacity));
}

const DType& FixedSizeListBuilder::element_dtype() const {
  if (!dtype_.is_fixed_size_list())
    tarnel_stop(fmt::format("`FixedSizeListBuilder` has an incorrect dtype: {}", dtype_.to_string()));
  return dtype_.element_type();
}

uint32_t FixedSizeListBuilder::list_size() const {
  if (!dtype_.is_fixed_size_list())
    tarnel_stop(fmt::format("`FixedSizeListBuilder` has an incorrect dtype: {}", dtype_.to_string()));
  return dtype_.list_size();
}

TarnelResult<void> FixedSizeListBuilder::append_array_as_list(const ArrayRef& array, ExecutionCtx& ctx) {
  if (array.dtype() != element_dtype())
    return TarnelError::other(fmt::format("Array dtype {} does not match list element dtype {}",
                                          array.dtype().to_string(), element_dtype().to_string()));
  // Both checks come before the elements are touched, so a refused array leaves the builder as it
  // was. With list size 0 an empty array is a valid row.
  if (array.len() != list_size())
    return TarnelError::other(fmt::format("Array length {} does not match fixed list size {}", array.len(), list_size()));
  TN_TRY(array.append_to_builder(*elements_, ctx));
  nulls_.append_non_null();
  return {};
}

// Appends the lists in bulk. `array` must have this builder's element type and list size, because
// its elements go in as one run and are not split by row.
TarnelResult<void> FixedSizeListBuilder::extend_from_fixed_size_list(const ArrayRef& array, ExecutionCtx& ctx) {
  TN_TRY(FixedSizeListArray::elements(array).append_to_builder(*elements_, ctx));
  TN_ASSIGN_OR_RETURN(Mask valid, FixedSizeListArray::validity(array).to_logical(array.len(), ctx));
  nulls_.append_validity_mask(valid);
  return {};
}

// Adds n valid lists filled with zeros: n = 2 with list size 3 appends 6 elements and 2 set bits.
void FixedSizeListBuilder::append_zeros(uint64_t n) {
  elements_->append_zeros(times(n, list_size()));
  nulls_.append_non_nulls(n);
}

void FixedSizeListBuilder::check_nullable(uint64_t n) const {
  if (!dtype_.is_nullable()) tarnel_stop(fmt::format("tried to append {} nulls to a non-nullable array builder", n));
}

// Null lists take up list_size default elements like valid ones, which keeps later rows at their
// computed position. A non-nullable builder stops here, even for n = 0.
void FixedSizeListBuilder::append_nulls_unchecked(uint64_t n) {
  check_nullable(n);
  elements_->append_defaults(times(n, list_size()));
  nulls_.materialize_if_needed();
  nulls_.append_nulls(n);
}

TarnelResult<void> FixedSizeListBuilder::append_scalar(const Scalar& scalar) {
  if (scalar.dtype() != dtype_)
    return TarnelError::other(fmt::format("FixedSizeListBuilder expected scalar with dtype {}, got {}",
                                          dtype_.to_string(), scalar.dtype().to_string()));
  const ListScalar list = scalar.as_list();
  const std::optional<std::vector<Scalar>> elements = list.elements();
  // No elements means the list itself is null, unlike an empty list, which arrives as an empty
  // vector.
  if (!elements) {
    append_nulls_unchecked(1);
    return {};
  }
  // Tested before the first push, since a list of another length would shift the rows after it.
  if (elements->size() != list_size())
    return TarnelError::other(
        fmt::format("Tried to append a `ListScalar` with length {} to a `FixedSizeListScalar` with fixed size of {}",
                    elements->size(), list_size()));
  for (const Scalar& element : *elements) TN_TRY(elements_->append_scalar(element));
  nulls_.append_non_null();
  return {};
}

// `additional` counts lists, so the elements need list_size times as much room.
void FixedSizeListBuilder::reserve(uint64_t additional) {
  elements_->reserve(times(additional, list_size()));
  nulls_.reserve(additional);
}

// Replaces the validity of the rows so far instead of adding to it. The elements stay, so the mask
// must have one bit for each list already appended.
void FixedSizeListBuilder::set_validity_unchecked(const Mask& validity) {
  nulls_ = LazyBitBufferBuilder::from_mask(validity);
}

ArrayRef FixedSizeListBuilder::finish() {
  const uint64_t len = this->len();
  const uint32_t size = list_size();
  // Checked while both parts are still in place, before they are finished below.
  assert_eq(elements_->len(), times(len, size), "elements length must be equal to the array length times the list size");
  ArrayRef elements = elements_->finish();
  Validity validity = nulls_.finish_validity(dtype_.nullability());
  // `finish_validity` clears the rows but keeps the reserved capacity; a new builder drops that as
  // well.
  nulls_ = LazyBitBufferBuilder();
  // The length is passed along because with list size 0 the elements are empty and cannot tell how
  // many lists there are.
  TarnelResult<ArrayRef> array = FixedSizeListArray::try_new(std::move(elements), size, std::move(validity), len);
  if (!array.ok()) tarnel_stop("tried to create an invalid `FixedSizeListArray` from a builder");
  return std::move(array).value();
}

}  // namespace tarnel
