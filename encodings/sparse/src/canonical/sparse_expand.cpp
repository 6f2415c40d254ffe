// The per-type expansions of a sparse array.
#include "canonical/sparse_expand.hpp"

#include <limits>

#include <fmt/format.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/decimal/decimal.hpp>
#include <tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/arrays/varbinview/varbinview_binary_view.hpp>
#include <tarnel/array/scalar/binary_scalar.hpp>
#include <tarnel/array/scalar/utf8_scalar.hpp>
#include <tarnel/array/builders/array_builder.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/mask/mask.hpp>

#include "tarnel/sparse/sparse.hpp"

namespace tarnel::sparse_detail {

namespace {

// The rows of the patches, widened; they are plain, at offset 0 and checked.
std::vector<uint64_t> patch_rows(const Patches& patches) {
  // The result is dereferenced untested, so the indices must already be a primitive array.
  const PrimitiveArray indices = *PrimitiveArray::from_array(patches.indices());
  std::vector<uint64_t> rows;
  rows.reserve(indices.len());
  match_each_unsigned_integer_ptype(indices.ptype(), [&]<class I>() {
    for (const I row : indices.as_slice<I>()) rows.push_back(row);
  });
  return rows;
}

// A decimal fill value held in another width than the precision's storage
// would give the base column that width, and narrower patch values could
// not be written into a narrower one: the fill is brought to the storage
// width first.
Scalar fill_in_storage_width(const Scalar& fill, const DType& dtype) {
  if (!dtype.is_decimal()) return fill;
  const std::optional<DecimalValue> value = fill.as_decimal().value();
  // A null decimal holds no value whose width could matter.
  if (!value) return fill;
  const DecimalDType decimal = dtype.as_decimal();
  const std::optional<DecimalValue> stored = value->to_width(decimal_type_for_precision(decimal.precision()));
  // A fill that does not fit the storage width of its own precision stops the program instead of
  // returning an error.
  if (!stored) tarnel_expect_failed("unexpected value type");
  return Scalar::decimal(*stored, decimal, dtype.nullability());
}

}  // namespace

Validity collected_validity(Validity built, bool collected, uint64_t len) {
  const bool uniform = built.kind() == Validity::Kind::AllValid || built.kind() == Validity::Kind::AllInvalid;
  // Bits that are mixed are already an array, and a non-nullable validity has no bits to keep, so
  // both pass through. With a null fill and every row patched by a valid value, `built` is all
  // valid and becomes `len` set bits.
  if (!collected || !uniform) return built;
  const bool bit = built.kind() == Validity::Kind::AllValid;
  return Validity::from_array(BoolArray::make(BitBuffer::full(bit, len), Validity::non_nullable()).into_array());
}

TarnelResult<ArrayRef> expand_by_patching(const Patches& patches, const Scalar& fill, const DType& dtype,
                                          uint64_t len, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Canonical base,
                      Canonical::execute(ConstantArray::make(fill_in_storage_width(fill, dtype), len), ctx));
  switch (dtype.kind()) {
    case DTypeKind::Primitive: {
      TN_ASSIGN_OR_RETURN(PrimitiveArray patched, std::move(base).into_primitive().patch(patches, ctx));
      return std::move(patched).into_array();
    }
    case DTypeKind::Bool: {
      TN_ASSIGN_OR_RETURN(BoolArray patched, std::move(base).into_bool().patch(patches, ctx));
      return std::move(patched).into_array();
    }
    // Decimals land here, the one remaining type the dispatch sends to this method.
    default: return DecimalArray::patch(std::move(base).into_decimal(), patches, ctx);
  }
}

TarnelResult<ArrayRef> expand_varbinview(const Patches& patches, const Scalar& fill, const DType& dtype,
                                         uint64_t len, ExecutionCtx& ctx) {
  const std::optional<VarBinViewArray> values = VarBinViewArray::from_array(patches.values());
  if (!values) tarnel_expect_failed("Failed to downcast");
  Validity validity = Validity::non_nullable();
  if (dtype.is_nullable()) {
    TN_ASSIGN_OR_RETURN(Validity patch_validity, patches.values().validity());
    Validity base = fill.is_null() ? Validity::all_invalid() : Validity::all_valid();
    // Starting from the fill's validity, only patched rows change. With a null fill, 4 rows, a
    // valid patch at row 1 and a null one at row 3, only row 1 ends up valid.
    TN_ASSIGN_OR_RETURN(validity, std::move(base).patch(len, 0, patches.indices(), patch_validity, ctx));
  }
  std::vector<BufferHandle> buffers(values->buffers()->begin(), values->buffers()->end());
  // A null fill keeps this empty view; the validity is what marks those rows null.
  BinaryView fill_view{};
  std::optional<ByteBuffer> fill_bytes;
  if (fill.is_valid()) {
    fill_bytes = dtype.is_utf8() ? fill.as_utf8().value()->inner() : *fill.as_binary().value();
  }
  if (fill_bytes) {
    if (buffers.size() > std::numeric_limits<uint32_t>::max()) {
      return TarnelError::other("too many buffers");
    }
    // The fill's bytes go behind the buffers of the values, so the buffer numbers inside the patch
    // views stay right. With two such buffers the fill is buffer 2. The view must be made before
    // the push, while `size()` is still that number.
    fill_view = BinaryView::make_view(fill_bytes->as_slice(), static_cast<uint32_t>(buffers.size()), 0);
    buffers.emplace_back(std::move(*fill_bytes));
  }
  // The row count is a claim that no bytes bound.
  TN_ASSIGN_OR_RETURN(BufferMut<BinaryView> views, BufferMut<BinaryView>::try_full(fill_view, len));
  const std::span<const BinaryView> patch_views = values->views();
  const std::vector<uint64_t> rows = patch_rows(patches);
  // Views of null patches are copied as well; the validity hides them.
  for (size_t i = 0; i < rows.size(); ++i) views[rows[i]] = patch_views[i];
  return VarBinViewArray::new_handle_unchecked(BufferHandle(std::move(views).freeze().into_byte_buffer()),
                                               make_data_buffers(std::move(buffers)), dtype, std::move(validity))
      .into_array();
}

TarnelResult<ArrayRef> expand_by_appending(const Patches& patches, const Scalar& fill, const DType& dtype,
                                           uint64_t len, ExecutionCtx& ctx) {
  if (dtype.is_fixed_size_list()) {
    uint64_t elements = 0;
    // Checked before the builder reserves room for `len` rows: 2^62 lists of 4 elements would wrap
    // to 0.
    if (__builtin_mul_overflow(len, uint64_t{dtype.list_size()}, &elements)) {
      return TarnelError::other(
          fmt::format("{} lists of {} elements overflow the element count", len, dtype.list_size()));
    }
  }
  TN_ASSIGN_OR_RETURN(std::unique_ptr<ArrayBuilder> builder, try_builder_with_capacity(dtype, len));
  const std::vector<uint64_t> rows = patch_rows(patches);
  TN_ASSIGN_OR_RETURN(Validity patch_validity, patches.values().validity());
  TN_ASSIGN_OR_RETURN(Mask patch_valid, patch_validity.to_logical(rows.size(), ctx));
  uint64_t next = 0;  // the first row not yet appended
  size_t i = 0;
  // Rows 2, 3 and 6 of 8, all valid, give two fill rows, the slice [0, 2) of the values, two fill
  // rows, the slice [2, 3) and one last fill row: 8 in all. The rows must rise strictly for the
  // total to come out as `len`.
  while (i < rows.size()) {
    if (rows[i] > next) TN_TRY(ConstantArray::make(fill, rows[i] - next).append_to_builder(*builder, ctx));
    // A null patch is a null row of default elements, not the elements
    // stored under the null.
    if (!patch_valid.value(i)) {
      builder->append_nulls(1);
      next = rows[i] + 1;
      ++i;
      continue;
    }
    // Neighbouring valid patches go in as one slice of the values.
    size_t end = i + 1;
    while (end < rows.size() && rows[end] == rows[end - 1] + 1 && patch_valid.value(end)) ++end;
    // `i` and `end` are positions among the patches, not rows, so they slice the values directly.
    TN_ASSIGN_OR_RETURN(ArrayRef run, patches.values().slice(i, end));
    TN_TRY(run.append_to_builder(*builder, ctx));
    next = rows[end - 1] + 1;
    i = end;
  }
  // Fill rows behind the last patch; when that patch is row `len - 1` nothing is left to add.
  if (len > next) TN_TRY(ConstantArray::make(fill, len - next).append_to_builder(*builder, ctx));
  ArrayRef expanded = builder->finish();
  if (!dtype.is_fixed_size_list() || !dtype.is_nullable()) return expanded;
  TN_ASSIGN_OR_RETURN(bool patches_valid, patches.values().all_valid(ctx));
  // Nulls can come from the fill or from a patch, so either one asks for collected bits, even if
  // the fill is null but every row is patched.
  Validity validity = collected_validity(FixedSizeListArray::validity(expanded), fill.is_null() || !patches_valid, len);
  return FixedSizeListArray::rebuild(expanded, FixedSizeListArray::elements(expanded), std::move(validity));
}

TarnelResult<ArrayRef> expand_struct(const Patches& patches, const Scalar& fill, const DType& dtype, uint64_t len,
                                     ExecutionCtx& ctx) {
  const StructFields& fields = dtype.as_struct_fields();
  const std::optional<StructArray> values = StructArray::from_array(patches.values());
  if (!values) tarnel_expect_failed("Failed to downcast");
  if (fields.size() == 0) {
    // Without a field there is no column to build, so this type is refused even though `len` is
    // known here.
    return TarnelError::other(
        "StructArray cannot be constructed from an empty slice of arrays because the length is unspecified");
  }
  Validity validity = Validity::non_nullable();
  if (dtype.is_nullable()) {
    TN_ASSIGN_OR_RETURN(Validity patch_validity, patches.values().validity());
    Validity base = fill.is_null() ? Validity::all_invalid() : Validity::all_valid();
    TN_ASSIGN_OR_RETURN(validity, std::move(base).patch(len, 0, patches.indices(), patch_validity, ctx));
  }
  std::vector<ArrayRef> columns;
  columns.reserve(fields.size());
  for (size_t f = 0; f < fields.size(); ++f) {
    const DType field_dtype = *fields.field_by_index(f);
    // Under a null fill the struct's own validity makes the unpatched rows null. The fields still
    // need some value there, and a default also suits a field type that cannot hold null.
    Scalar field_fill = Scalar::default_value(field_dtype);
    if (!fill.is_null()) {
      const std::optional<Scalar> value = fill.as_struct().field_by_idx(f);
      // A valid struct fill may lack a value for this field, which then reads as null.
      field_fill = value ? *value : Scalar::null(field_dtype);
    }
    // The fields share one indices array. A null struct patch is not pushed down into its fields;
    // it is recorded in `validity` alone.
    const Patches field_patches = Patches::from_parts_unchecked(len, 0, patches.indices(), values->field(f),
                                                                std::nullopt, std::nullopt);
    // The unchecked constructor compares no types, so `field_fill` has to be of the field's type
    // already.
    columns.push_back(SparseArray::from_patches_unchecked(field_patches, std::move(field_fill)));
  }
  return StructArray::try_new_with_fields(std::move(columns), fields, len, std::move(validity));
}

}  // namespace tarnel::sparse_detail
