/*
 * Builds list arrays in which each row is an offset and a size into one shared elements builder.
 * offsets_, sizes_ and nulls_ grow by one entry per row, while elements_ grows by the contents of
 * the lists. An append of a list takes the elements length from check_room before it copies
 * anything, because that length is where the new row starts. Whole arrays of lists are added in
 * bulk by moving their offsets onto that same starting point. finish() turns the four parts into
 * one ListViewArray.
 */
#include "tarnel/array/builders/listview_builder.hpp"

#include <limits>

#include <fmt/format.h>

#include "arrays/varbin/varbin_offsets.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/list_scalar.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// Integer offsets or sizes read as unsigned counts; a negative one is an error
// (only corrupt input has them).
template <class T>
TarnelResult<uint64_t> as_count(T value) {
  // Without this test a signed -1 would cast to 18446744073709551615 and pass for a huge count.
  // Unsigned types skip it at compile time.
  if constexpr (std::is_signed_v<T>) {
    if (value < 0) return TarnelError::other("Offsets must always fit in usize");
  }
  return static_cast<uint64_t>(value);
}

}  // namespace

// Offsets and sizes are non-nullable because a row's nullness is held in nulls_ alone. capacity
// counts rows; room for elements was settled when the elements builder was made.
template <class O, class S>
ListViewBuilder<O, S>::ListViewBuilder(DType dtype, std::unique_ptr<ArrayBuilder> elements, uint64_t capacity)
    : dtype_(std::move(dtype)),
      offsets_(PrimitiveBuilder<O>::with_capacity(Nullability::NonNullable, capacity)),
      sizes_(PrimitiveBuilder<S>::with_capacity(Nullability::NonNullable, capacity)),
      elements_(std::move(elements)),
      nulls_(capacity) {}

template <class O, class S>
std::unique_ptr<ListViewBuilder<O, S>> ListViewBuilder<O, S>::with_capacity(DType element_dtype,
                                                                          Nullability nullability,
                                                                          uint64_t element_capacity,
                                                                          uint64_t capacity) {
  // Create the elements builder first: the next line moves element_dtype into the list dtype.
  std::unique_ptr<ArrayBuilder> elements = builder_with_capacity(element_dtype, element_capacity);
  DType dtype = DType::list(std::move(element_dtype), nullability);
  return std::unique_ptr<ListViewBuilder>(new ListViewBuilder(std::move(dtype), std::move(elements), capacity));
}

// Differs from with_capacity in that a capacity too large to allocate comes back as an error. With
// 64-bit offsets and sizes the check asks for 8 + 8 + 1 = 17 bytes per row.
template <class O, class S>
TarnelResult<std::unique_ptr<ListViewBuilder<O, S>>> ListViewBuilder<O, S>::try_with_capacity(
    DType element_dtype, Nullability nullability, uint64_t element_capacity, uint64_t capacity) {
  // An offset, a size and (at most) a validity byte per row.
  TN_TRY(check_allocation(capacity, sizeof(O) + sizeof(S) + 1));
  TN_ASSIGN_OR_RETURN(std::unique_ptr<ArrayBuilder> elements,
                      try_builder_with_capacity(element_dtype, element_capacity));
  DType dtype = DType::list(std::move(element_dtype), nullability);
  return std::unique_ptr<ListViewBuilder>(new ListViewBuilder(std::move(dtype), std::move(elements), capacity));
}

template <class O, class S>
const DType& ListViewBuilder<O, S>::element_dtype() const {
  if (!dtype_.is_list()) tarnel_stop(fmt::format("`ListViewBuilder` has an incorrect dtype: {}", dtype_));
  return dtype_.element_type();
}

// Returns the current elements length, which is the next list's offset, once it is known that
// count more elements keep the total below O's maximum. The test subtracts instead of adding so
// that it cannot wrap. With uint8_t offsets and 200 elements held, 54 more pass, as 54 < 255 -
// 200, but 55 stop.
template <class O, class S>
uint64_t ListViewBuilder<O, S>::check_room(uint64_t count) const {
  const uint64_t current = elements_->len();
  constexpr uint64_t kMax = std::numeric_limits<O>::max();
  if (current >= kMax || count >= kMax - current) tarnel_stop("appending this list would cause an offset overflow");
  return current;
}

// Adds n rows that all point at the current end of the elements. It touches neither elements_ nor
// nulls_, so the caller must add n validity entries itself.
template <class O, class S>
void ListViewBuilder<O, S>::push_rows(uint64_t n, uint64_t size_each) {
  const O offset = static_cast<O>(elements_->len());
  offsets_->reserve(n);
  sizes_->reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    offsets_->append_value(offset);
    sizes_->append_value(static_cast<S>(size_each));
  }
}

// The whole array becomes one non-null row, even when it is empty or holds null elements. Its
// dtype must equal the element dtype, not the list dtype.
template <class O, class S>
TarnelResult<void> ListViewBuilder<O, S>::append_array_as_list(const ArrayRef& array, ExecutionCtx& ctx) {
  if (array.dtype() != element_dtype()) {
    return TarnelError::other(
        fmt::format("Array dtype {} does not match list element dtype {}", array.dtype(), element_dtype()));
  }
  // Read the start before the elements are copied; afterwards the length would be the row's end.
  const uint64_t start = check_room(array.len());
  elements_->reserve(array.len());
  TN_TRY(array.append_to_builder(*elements_, ctx));
  nulls_.append_non_null();
  offsets_->append_value(static_cast<O>(start));
  if (array.len() > std::numeric_limits<S>::max()) tarnel_stop("Failed to convert from usize to `S`");
  sizes_->append_value(static_cast<S>(array.len()));
  return ok();
}

// The zero value of a list is a valid empty list, so no elements are added.
template <class O, class S>
void ListViewBuilder<O, S>::append_zeros(uint64_t n) {
  push_rows(n, 0);
  nulls_.append_non_nulls(n);
}

// A null row is stored as an empty list plus a null bit, which keeps offsets_ and sizes_ in step
// with nulls_. Nullability is not tested here; append_scalar tests it before it gets this far.
template <class O, class S>
void ListViewBuilder<O, S>::append_nulls_unchecked(uint64_t n) {
  push_rows(n, 0);
  nulls_.materialize_if_needed();
  nulls_.append_nulls(n);
}

template <class O, class S>
TarnelResult<void> ListViewBuilder<O, S>::append_scalar(const Scalar& scalar) {
  if (scalar.dtype() != dtype_) {
    return TarnelError::other(
        fmt::format("ListViewBuilder expected scalar with dtype {}, got {}", dtype_, scalar.dtype()));
  }
  // No elements vector means a null list, whereas an empty vector is a valid list of size 0.
  const std::optional<std::vector<Scalar>> elements = scalar.as_list().elements();
  if (!elements) {
    if (!dtype_.is_nullable()) return TarnelError::other("Cannot append null value to non-nullable list builder");
    append_nulls(1);
    return ok();
  }
  const uint64_t start = check_room(elements->size());
  for (const Scalar& element : *elements) TN_TRY(elements_->append_scalar(element));
  nulls_.append_non_null();
  offsets_->append_value(static_cast<O>(start));
  sizes_->append_value(static_cast<S>(elements->size()));
  return ok();
}

template <class O, class S>
void ListViewBuilder<O, S>::reserve(uint64_t additional) {
  // The number of rows does not tell how many elements will come, so room is made for two per row:
  // 100 rows reserve 200 elements.
  elements_->reserve(additional * 2);
  offsets_->reserve(additional);
  sizes_->reserve(additional);
  nulls_.reserve(additional);
}

// Replaces all validity gathered so far. The mask must have one entry for each row already
// appended, which is not checked here.
template <class O, class S>
void ListViewBuilder<O, S>::set_validity_unchecked(const Mask& validity) {
  nulls_ = LazyBitBufferBuilder::from_mask(validity);
}

template <class O, class S>
ArrayRef ListViewBuilder<O, S>::finish() {
  ArrayRef elements = elements_->finish();
  ArrayRef offsets = offsets_->finish();
  ArrayRef sizes = sizes_->finish();
  Validity validity = nulls_.finish_validity(dtype_.nullability());
  nulls_ = LazyBitBufferBuilder();
  // The last argument declares the view zero-copy to a list. It rests on rows being laid out in
  // element order, each one starting where the one before it ended, so a new append path has to
  // keep that layout.
  return ListViewArray::new_unchecked(std::move(elements), std::move(offsets), std::move(sizes), std::move(validity),
                                      true)
      .into_array();
}

// A ListArray has n + 1 offsets, and row i spans offsets[i] to offsets[i + 1]. Only the elements
// between the first and last offset are copied. With offsets 3, 5, 5, 9 and 10 elements already
// here, six elements are copied and the new rows get offsets 10, 12, 12 and sizes 2, 0, 4.
template <class O, class S>
TarnelResult<void> ListViewBuilder<O, S>::append_list_array(const ArrayRef& array, ExecutionCtx& ctx) {
  // An empty array has to leave here because uninit_range stops on a length of 0.
  if (array.is_empty()) return ok();
  const std::optional<ListArray> list = ListArray::from_array(array);
  // Any other encoding goes to the base class's general path.
  if (!list) return ArrayBuilder::append_list_array(array, ctx);
  const uint64_t n = list->len();
  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, to_primitive(list->offsets(), ctx));
  return varbin_detail::match_offsets_ptype(offsets.ptype(), [&]<class T>() -> TarnelResult<void> {
    const std::span<const T> o = offsets.as_slice<T>();
    if (o.size() != n + 1) return TarnelError::other(fmt::format("expected {} list offsets, got {}", n + 1, o.size()));
    // The offsets are checked before anything is appended: a decreasing pair
    // would otherwise become a wrapped size.
    for (uint64_t i = 0; i < n; ++i) {
      TN_TRY(as_count(o[i]));
      if (o[i + 1] < o[i]) {
        return TarnelError::other(fmt::format("list offsets must not decrease: offsets[{}] = {} > offsets[{}] = {}", i,
                                              o[i], i + 1, o[i + 1]));
      }
    }
    // The loop covers offsets 0 to n - 1 for sign, so the last one gets its check here.
    TN_ASSIGN_OR_RETURN(uint64_t first, as_count(o[0]));
    TN_ASSIGN_OR_RETURN(uint64_t last, as_count(o[n]));
    TN_ASSIGN_OR_RETURN(Mask valid, list->validity().to_logical(n, ctx));
    nulls_.append_validity_mask(valid);
    const uint64_t start = check_room(last - first);
    if (last > first) {
      elements_->reserve(last - first);
      TN_ASSIGN_OR_RETURN(ArrayRef used, list->elements().slice(first, last));
      TN_TRY(used.append_to_builder(*elements_, ctx));
    }
    // uninit_range does not grow the buffer and stops when capacity is short, so both reserves
    // must come first.
    offsets_->reserve(n);
    sizes_->reserve(n);
    UninitRange<O> new_offsets = offsets_->uninit_range(n);
    UninitRange<S> new_sizes = sizes_->uninit_range(n);
    for (uint64_t i = 0; i < n; ++i) {
      // The casts cannot truncate: check_room kept start + (last - first) below O's maximum, and S
      // is as wide as O in the instantiations below.
      new_offsets.set_value(i, static_cast<O>(start + (static_cast<uint64_t>(o[i]) - first)));
      new_sizes.set_value(i, static_cast<S>(static_cast<uint64_t>(o[i + 1]) - static_cast<uint64_t>(o[i])));
    }
    std::move(new_offsets).finish();
    std::move(new_sizes).finish();
    return ok();
  });
}

// Rebuilds the view first, then appends its elements as one run and shifts each offset by the
// length held before. With 10 elements here and rebuilt offsets 0, 2 and sizes 2, 3, the new
// offsets are 10, 12 and the elements end at 15.
template <class O, class S>
TarnelResult<void> ListViewBuilder<O, S>::append_listview_array(const ArrayRef& array, ExecutionCtx& ctx) {
  if (array.is_empty()) return ok();
  const std::optional<ListViewArray> view = ListViewArray::from_array(array);
  if (!view) return ArrayBuilder::append_listview_array(array, ctx);
  TN_ASSIGN_OR_RETURN(ListViewArray rebuilt, view->rebuild(ListViewRebuildMode::MakeExact, ctx));
  const uint64_t n = rebuilt.len();
  TN_ASSIGN_OR_RETURN(Mask valid, rebuilt.validity().to_logical(n, ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, to_primitive(rebuilt.offsets(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray sizes, to_primitive(rebuilt.sizes(), ctx));
  nulls_.append_validity_mask(valid);
  const uint64_t before = check_room(rebuilt.elements().len());
  elements_->reserve(rebuilt.elements().len());
  TN_TRY(rebuilt.elements().append_to_builder(*elements_, ctx));
  const uint64_t after = elements_->len();
  sizes_->reserve(n);
  offsets_->reserve(n);
  TN_TRY(varbin_detail::match_offsets_ptype(sizes.ptype(), [&]<class T>() -> TarnelResult<void> {
    for (const T size : sizes.as_slice<T>()) {
      TN_ASSIGN_OR_RETURN(uint64_t count, as_count(size));
      if (count > std::numeric_limits<S>::max()) return TarnelError::other("Failed to convert from usize to `S`");
      sizes_->append_value(static_cast<S>(count));
    }
    return ok();
  }));
  UninitRange<O> new_offsets = offsets_->uninit_range(n);
  TN_TRY(varbin_detail::match_offsets_ptype(offsets.ptype(), [&]<class T>() -> TarnelResult<void> {
    const std::span<const T> o = offsets.as_slice<T>();
    for (uint64_t i = 0; i < n; ++i) {
      TN_ASSIGN_OR_RETURN(uint64_t v, as_count(o[i]));
      const uint64_t rebased = before + v;
      // Compares v itself, not the sum, since before + v could wrap for a huge v. Equality is
      // allowed: an empty list may sit at the very end of the elements.
      if (v > after - before) {
        return TarnelError::other(fmt::format("[{}/{}]: {} + {} = {} <= {} failed", i, n, v, before, rebased, after));
      }
      new_offsets.set_value(i, static_cast<O>(rebased));
    }
    return ok();
  }));
  std::move(new_offsets).finish();
  return ok();
}

// The member definitions live in this source file, so another pair of offset and size types needs
// a line here to link.
template class ListViewBuilder<uint8_t, uint8_t>;
template class ListViewBuilder<uint16_t, uint16_t>;
template class ListViewBuilder<uint32_t, uint32_t>;
template class ListViewBuilder<uint64_t, uint64_t>;

}  // namespace tarnel
