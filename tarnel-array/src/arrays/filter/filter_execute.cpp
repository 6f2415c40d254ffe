// Filter of canonical arrays: flat forms copy the kept values into new
// buffers with the kernels of their encoding; nested forms push the filter
// into their children as new lazy filters, so unread columns cost nothing.
#include <type_traits>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/filter/filter_fixed_width.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

namespace {

// The mask must be a mixed one: mask.values() is dereferenced with no null test, here and in the
// view, decimal and fixed-size-list kernels below. Values are copied now, while an array-backed
// validity is only wrapped in a filter.
ArrayRef filter_primitive(const PrimitiveArray& array, const Mask& mask) {
  Validity validity = filter_validity(array.validity(), mask);
  // The dispatch settles on one T, so the lambda may move validity out even though it is captured
  // by reference.
  return match_each_ptype(array.ptype(), [&]<class T>() -> ArrayRef {
    Buffer<T> kept = filter_primitive_values<T>(array.typed_buffer<T>(), *mask.values());
    return PrimitiveArray::from_buffer(std::move(kept), std::move(validity)).into_array();
  });
}

// Views are self-contained 16-byte records: the kept ones are copied, the
// data buffers they point into are shared.
using ViewBits = unsigned __int128;
// The views are reinterpreted as 128-bit integers below. If the two sizes differed, the kernel
// would step through the records at the wrong stride.
static_assert(sizeof(ViewBits) == sizeof(BinaryView));

ArrayRef filter_views(const VarBinViewArray& array, const Mask& mask) {
  const std::span<const BinaryView> views = array.views();
  // Treating each view as one integer lets the fixed-width kernel move it without looking at its
  // length, prefix or buffer reference.
  Buffer<ViewBits> kept = fixed_width::filter_slice(
      std::span<const ViewBits>(reinterpret_cast<const ViewBits*>(views.data()), views.size()), *mask.values());
  // The buffer list is passed on whole and in its order, since a kept view may refer to any of
  // them. No string data is touched, so a filter that keeps few rows still holds on to all the
  // buffers.
  return VarBinViewArray::new_handle_unchecked(BufferHandle(std::move(kept).into_byte_buffer()),
                                               array.buffers(), array.dtype(),
                                               filter_validity(array.validity(), mask))
      .into_array();
}

// Every field gets the same mask, which keeps the columns row-aligned. The first field that fails
// ends the call and its error is returned.
TarnelResult<ArrayRef> filter_struct(const StructArray& array, const Mask& mask) {
  std::vector<ArrayRef> fields;
  fields.reserve(array.nfields());
  for (const ArrayRef& field : array.fields()) {
    TN_ASSIGN_OR_RETURN(ArrayRef kept, field.filter(mask));
    fields.push_back(std::move(kept));
  }
  // The row count is passed explicitly because a struct with no fields has no child to read it
  // from.
  return StructArray::new_unchecked_with_fields(std::move(fields), array.struct_fields(), mask.true_count(),
                                                filter_validity(array.validity(), mask));
}

TarnelResult<ArrayRef> filter_decimal(const ArrayRef& array, const Mask& mask) {
  const DecimalData& data = array.data<Decimal>();
  TN_ASSIGN_OR_RETURN(Validity source_validity, array.validity());
  const Validity validity = filter_validity(std::move(source_validity), mask);
  // Dispatch is on the stored integer type, not on the decimal dtype, because the stored width
  // sets the element size to copy. The dtype is carried over unchanged, as filtering alters no
  // value.
  return match_each_decimal_type(data.values_type, [&]<class D>() -> ArrayRef {
    const Buffer<D> values = DecimalArray::buffer<D>(data);
    return DecimalArray::new_unchecked(filter_slice(values.as_slice(), *mask.values()), data.decimal_dtype, validity);
  });
}

// Both children are indexed by row: each is filtered lazily, nothing is copied.
ArrayRef filter_variant(const VariantArray& array, const Mask& mask) {
  // This function returns a plain ArrayRef and so has no way to report an error; tarnel_expect
  // unwraps each result instead.
  ArrayRef core = tarnel_expect(array.core_storage().filter(mask), "VariantArray core_storage could not be filtered");
  // Stays a null handle when there is no shredded child, and is passed to try_new in that state.
  ArrayRef shredded;
  if (const ArrayRef& typed = array.shredded()) {
    shredded = tarnel_expect(typed.filter(mask), "VariantArray shredded child could not be filtered");
  }
  // Both children went through the same mask, so each has mask.true_count() rows and the alignment
  // that try_new relies on is kept.
  return tarnel_expect(VariantArray::try_new(std::move(core), std::move(shredded)),
                       "filtered VariantArray children are row-aligned");
}

// Each kept row keeps its `list_size` elements: the row runs widened to
// element runs; a sparse mask's positions, one run per kept row, are cheaper
// to list than its runs.
TarnelResult<ArrayRef> filter_fixed_size_list(const ArrayRef& array, const Mask& mask) {
  const uint32_t size = FixedSizeListArray::list_size(array);
  const ArrayRef& elements = FixedSizeListArray::elements(array);
  Validity validity = filter_validity(FixedSizeListArray::validity(array), mask);
  // With zero-width rows there are no elements to select, so the child is passed on as it is and
  // the new length comes from the mask alone. Returning here also avoids building runs that are
  // all empty.
  if (size == 0) return FixedSizeListArray::new_unchecked(elements, 0, std::move(validity), mask.true_count());
  const MaskValues& rows = *mask.values();
  std::vector<MaskSlice> runs;
  // Density is the share of rows kept: 20 rows out of 1000 is 0.02 and takes the position branch,
  // 100 out of 1000 is 0.1 and takes the run branch.
  if (rows.density() < 0.05) {
    runs.reserve(rows.true_count());
    // With size 3, rows 4 and 5 become the runs 12 to 15 and 15 to 18. Neighbouring rows give
    // touching runs, which are not merged.
    for (const uint64_t row : rows.indices()) runs.emplace_back(row * size, (row + 1) * size);
  } else {
    // With size 3, the row run 2 to 5 becomes the single element run 6 to 15.
    for (const MaskSlice& run : rows.slices()) runs.emplace_back(run.first * size, run.second * size);
  }
  // The widened mask is as long as the elements child, not the row count, because it selects
  // single elements. The filter on the child is lazy, so no element is copied here.
  TN_ASSIGN_OR_RETURN(ArrayRef kept, elements.filter(Mask::from_slices(elements.len(), std::move(runs))));
  return FixedSizeListArray::new_unchecked(std::move(kept), size, std::move(validity), mask.true_count());
}

}  // namespace

// A validity without an array says the same of every row, so it holds for any subset and is
// returned untouched. An array-backed one has one entry per row and must go through the same mask
// as the values.
Validity filter_validity(Validity validity, const Mask& mask) {
  if (!validity.is_array()) return validity;
  return Validity::from_array(
      tarnel_expect(validity.array().filter(mask), "Somehow unable to wrap filter around a validity array"));
}

// Returns a canonical array of the same kind holding the mask's selected rows. The kind is read
// first because into_array consumes the canonical value. The switch has no default, and kept
// starts as a null handle, so a new CanonicalKind needs a case of its own that sets it.
TarnelResult<Canonical> filter_canonical(Canonical canonical, const Mask& mask, ExecutionCtx& ctx) {
  const CanonicalKind kind = canonical.kind();
  ArrayRef array = std::move(canonical).into_array();
  ArrayRef kept;
  switch (kind) {
    case CanonicalKind::Null:
      // A null array has no data to select from; the count of kept rows is all it needs.
      kept = NullArray::make(mask.true_count());
      break;
    case CanonicalKind::Bool: {
      const BoolArray bools = *BoolArray::from_array(array);
      TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> filtered, bools.filter(mask, ctx));
      kept = filtered ? std::move(*filtered) : array;
      break;
    }
    case CanonicalKind::Primitive:
      kept = filter_primitive(*PrimitiveArray::from_array(array), mask);
      break;
    case CanonicalKind::VarBinView:
      kept = filter_views(*VarBinViewArray::from_array(array), mask);
      break;
    case CanonicalKind::Decimal: {
      TN_ASSIGN_OR_RETURN(kept, filter_decimal(array, mask));
      break;
    }
    case CanonicalKind::List: {
      // This is the list array's own filter_views method, not the function of that name above,
      // which serves string and binary views.
      TN_ASSIGN_OR_RETURN(ListViewArray views, ListViewArray::from_array(array)->filter_views(mask));
      kept = std::move(views).into_array();
      break;
    }
    case CanonicalKind::FixedSizeList: {
      TN_ASSIGN_OR_RETURN(kept, filter_fixed_size_list(array, mask));
      break;
    }
    case CanonicalKind::Struct: {
      TN_ASSIGN_OR_RETURN(kept, filter_struct(*StructArray::from_array(array), mask));
      break;
    }
    case CanonicalKind::Extension: {
      const ExtensionArray ext = *ExtensionArray::from_array(array);
      // An extension array is a dtype laid over a storage array, so only the storage is filtered
      // and the same extension dtype is put back on top.
      TN_ASSIGN_OR_RETURN(ArrayRef storage, ext.storage().filter(mask));
      kept = ExtensionArray::make(ext.ext_dtype(), std::move(storage));
      break;
    }
    case CanonicalKind::Variant:
      kept = filter_variant(*VariantArray::from_array(array), mask);
      break;
  }
  return tarnel_expect(Canonical::try_from_array(kept), "filtered canonical array is canonical");
}

}  // namespace tarnel
