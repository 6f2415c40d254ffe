// The expansion of a sparse list array: every row appended in order to a
// list-view builder whose offsets and sizes are the narrowest type that holds
// the elements it will receive.
#include <limits>

#include <fmt/format.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/listview/listview.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/builders/array_builder.hpp>
#include <tarnel/array/builders/listview_builder.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/list_scalar.hpp>
#include <tarnel/array/validity/validity.hpp>
#include <tarnel/buffer/bit_buffer.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/mask/mask.hpp>

#include "canonical/sparse_expand.hpp"

namespace tarnel::sparse_detail {

namespace {

// The patch rows, signed index types read as the unsigned type of their width.
std::vector<uint64_t> patch_rows(const PrimitiveArray& indices) {
  std::vector<uint64_t> rows;
  rows.reserve(indices.len());
  match_each_integer_ptype(indices.ptype(), [&]<class I>() {
    for (const I row : indices.as_slice<I>()) rows.push_back(static_cast<std::make_unsigned_t<I>>(row));
  });
  return rows;
}

// What another operation refused while the rows were appended: an error
// under `what`, since the arrays may come from a file.
TarnelError failed(std::string_view what, TarnelError error) {
  return std::move(error).with_context(std::string(what));
}

// The fill value's list as one array of the element type; none for a null fill.
TarnelResult<std::optional<ArrayRef>> fill_list_elements(const Scalar& fill, const DType& element_dtype) {
  const std::optional<std::vector<Scalar>> elements = fill.as_list().elements();
  if (!elements) return std::optional<ArrayRef>();
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(element_dtype, elements->size());
  for (const Scalar& element : *elements) {
    TarnelResult<void> appended = builder->append_scalar(element);
    if (!appended.ok()) return failed("Failed to append sparse fill value", std::move(appended).take_error());
  }
  return std::optional<ArrayRef>(builder->finish());
}

// Offsets and sizes of `width` bytes: chosen by the elements estimate, and
// widened when the elements actually appended would reach the builder's bound
// (lists of the patch values that share elements can exceed the estimate).
unsigned offset_width(uint64_t estimate, uint64_t appended) {
  unsigned width = 8;
  if (estimate < (uint64_t{1} << 8)) {
    width = 1;
  } else if (estimate < (uint64_t{1} << 16)) {
    width = 2;
  } else if (estimate < (uint64_t{1} << 32)) {
    width = 4;
  }
  while (width < 8 && appended >= (uint64_t{1} << (8 * width)) - 1) width *= 2;
  return width;
}

template <class O>
TarnelResult<ArrayRef> walk(const std::vector<uint64_t>& rows, const ListViewArray& values, const Mask& patch_valid,
                            const std::optional<ArrayRef>& fill_elements, const DType& element_dtype,
                            Nullability nullability, uint64_t len, uint64_t estimate, ExecutionCtx& ctx) {
  // Both capacities are the node's claims (its row count, its fill list).
  using Builder = ListViewBuilder<O, O>;
  TN_ASSIGN_OR_RETURN(std::unique_ptr<Builder> builder,
                      Builder::try_with_capacity(element_dtype, nullability, estimate, len));
  // A null fill appends every gap as nulls, an empty one too.
  const auto gap = [&](uint64_t count) -> TarnelResult<void> {
    if (!fill_elements) {
      builder->append_nulls(count);
      return ok();
    }
    for (uint64_t r = 0; r < count; ++r) {
      TarnelResult<void> appended = builder->append_array_as_list(*fill_elements, ctx);
      if (!appended.ok()) return failed("Failed to append sparse fill value", std::move(appended).take_error());
    }
    return ok();
  };
  uint64_t next = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    TN_TRY(gap(rows[i] - next));
    if (!patch_valid.value(i)) {
      builder->append_nulls(1);
    } else {
      TarnelResult<ArrayRef> list = values.list_elements_at(i, ctx);
      if (!list.ok()) return failed("list_elements_at", std::move(list).take_error());
      TarnelResult<void> appended = builder->append_array_as_list(*list, ctx);
      if (!appended.ok()) return failed("Failed to append sparse value", std::move(appended).take_error());
    }
    next = rows[i] + 1;
  }
  TN_TRY(gap(len - next));
  return builder->finish();
}

}  // namespace

TarnelResult<ArrayRef> expand_list(const Patches& patches, const Scalar& fill, const DType& dtype, uint64_t len,
                                   ExecutionCtx& ctx) {
  const std::optional<PrimitiveArray> indices = PrimitiveArray::from_array(patches.indices());
  if (!indices) tarnel_expect_failed("Failed to downcast");
  const std::optional<ListViewArray> values = ListViewArray::from_array(patches.values());
  if (!values) tarnel_expect_failed("Failed to downcast");
  const DType& element_dtype = dtype.element_type();
  TN_ASSIGN_OR_RETURN(const std::optional<ArrayRef> fill_elements, fill_list_elements(fill, element_dtype));
  const uint64_t fill_len = fill_elements ? fill_elements->len() : 0;
  const std::vector<uint64_t> rows = patch_rows(*indices);
  const uint64_t fill_rows = len - rows.size();

  TarnelResult<Mask> mask = values->validity().to_logical(values->len(), ctx);
  if (!mask.ok()) return failed("sparse list validity mask failed to execute", std::move(mask).take_error());
  const Mask& patch_valid = *mask;

  // What the fill rows and the valid patch lists will append.
  uint64_t fill_elements_total = 0;
  uint64_t estimate = 0;
  if (__builtin_mul_overflow(fill_len, fill_rows, &fill_elements_total) ||
      __builtin_add_overflow(values->elements().len(), fill_elements_total, &estimate)) {
    return TarnelError::other(
        fmt::format("{} fill lists of {} elements overflow the element count", fill_rows, fill_len));
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray sizes, to_primitive(values->sizes(), ctx));
  uint64_t appended = fill_elements_total;
  bool overflow = false;
  match_each_integer_ptype(sizes.ptype(), [&]<class S>() {
    const std::span<const S> typed = sizes.as_slice<S>();
    for (size_t i = 0; i < typed.size(); ++i) {
      if (!patch_valid.value(i)) continue;
      overflow = overflow || __builtin_add_overflow(appended, static_cast<uint64_t>(typed[i]), &appended);
    }
  });
  if (overflow) return TarnelError::other("the sparse lists overflow the element count");

  const Nullability nullability = dtype.nullability();
  const auto expand = [&]<class O>() {
    return walk<O>(rows, *values, patch_valid, fill_elements, element_dtype, nullability, len, estimate, ctx);
  };
  TarnelResult<ArrayRef> walked = [&]() -> TarnelResult<ArrayRef> {
    switch (offset_width(estimate, appended)) {
      case 1: return expand.template operator()<uint8_t>();
      case 2: return expand.template operator()<uint16_t>();
      case 4: return expand.template operator()<uint32_t>();
      default: return expand.template operator()<uint64_t>();
    }
  }();
  TN_ASSIGN_OR_RETURN(ArrayRef expanded, std::move(walked));
  ListViewArray list = *ListViewArray::from_array(std::move(expanded));
  if (nullability == Nullability::NonNullable) return std::move(list).into_array();
  const bool collected = !fill_elements || patch_valid.true_count() < patch_valid.len();
  Validity validity = collected_validity(list.validity(), collected, len);
  ListViewArrayParts parts = std::move(list).into_parts();
  return ListViewArray::new_unchecked(std::move(parts.elements), std::move(parts.offsets), std::move(parts.sizes),
                                      std::move(validity), true)
      .into_array();
}

}  // namespace tarnel::sparse_detail
