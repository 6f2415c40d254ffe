// Export of canonical primitive, view and list-view columns to Arrow.

#include "tarnel/array/arrow/export_canonical.hpp"

#include "executor/export_common.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrow/dtype_to_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

using arrow::ArrowArrayData;
using arrow::DataType;
using arrow::ExportedArray;
using arrow::TypeId;

namespace {

using namespace arrow_detail;

// Names the exporter and the target type it was given, so that a wrong dispatch can be told from
// the error.
TarnelError unsupported(std::string_view exporter, const DataType& type) {
  return TarnelError::not_implemented(std::string(exporter), type.to_string());
}

// Expects the caller to have settled the layout already: elements, offsets and sizes are exported
// as they stand, without trimming or rebuilding.
TarnelResult<ExportedArray> list_view_body(ListViewArray array, const DataType& type, ExecutionCtx& ctx) {
  if (type.id() != TypeId::ListView && type.id() != TypeId::LargeListView)
    return unsupported("into_arrow_list_view", type);
  const bool large = type.id() == TypeId::LargeListView;
  // The length is read before into_parts takes the array over, because the validity and the node
  // both need it afterwards.
  const uint64_t len = array.len();
  ListViewArrayParts parts = std::move(array).into_parts();
  auto session = ctx.session().get_or_insert_default<ArrowSession>();
  const arrow::Field& element_field = type.element_field();
  TN_ASSIGN_OR_RETURN(ExportedArray elements, to_arrow(*session, std::move(parts.elements), element_field, ctx));
  // The target field's promise is checked against the exported child, so nulls count even when
  // they sit in elements that no list refers to.
  if (!element_field.nullable() && elements.data.null_count != 0) {
    return TarnelError::other("Elements field is non-nullable but elements array contains nulls");
  }
  // Offsets and sizes must share one width, 64 bits for LargeListView and 32 bits for ListView, so
  // both calls take the same flag.
  TN_ASSIGN_OR_RETURN(ByteBuffer offsets, index_buffer(std::move(parts.offsets), large, ctx));
  TN_ASSIGN_OR_RETURN(ByteBuffer sizes, index_buffer(std::move(parts.sizes), large, ctx));
  TN_ASSIGN_OR_RETURN(NullBuffer nulls, null_buffer(parts.validity, len, ctx));

  ArrowArrayData data = node(len, std::move(nulls), {std::move(offsets), std::move(sizes)});
  data.children.push_back(std::move(elements.data));
  // The result type is rebuilt around the type the child was really exported with, so that the
  // declared element type and the child data agree.
  return ExportedArray{with_element_type(type, std::move(elements.data_type)), std::move(data)};
}

}  // namespace

TarnelResult<ExportedArray> to_arrow_primitive(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  const std::optional<PType> ptype = ptype_of_arrow(type.id());
  if (!ptype) return unsupported("to_arrow_primitive", type);
  // The cast target is nullable whatever the array holds, so nulls pass through here and are left
  // for callers to judge by the null count.
  TN_ASSIGN_OR_RETURN(PrimitiveArray values,
                      cast_to_primitive(std::move(array), DType::primitive(*ptype, Nullability::Nullable), ctx));
  TN_ASSIGN_OR_RETURN(NullBuffer nulls, null_buffer(values.validity(), values.len(), ctx));
  ArrowArrayData data;
  data.length = static_cast<int64_t>(values.len());
  data.null_count = nulls.null_count;
  // Arrow expects the validity bitmap in slot 0 and the values in slot 1.
  data.buffers = {std::move(nulls.bits), shared_values(values)};
  return ExportedArray{type, std::move(data)};
}

TarnelResult<ExportedArray> to_arrow_views(const VarBinViewArray& array, const DataType& type, ExecutionCtx& ctx) {
  if (type.id() != TypeId::Utf8View && type.id() != TypeId::BinaryView) return unsupported("to_arrow_views", type);
  // Everything below reads the compacted array, not the argument: the views refer to data buffers
  // by index, so views and buffers must come from the same array.
  TN_ASSIGN_OR_RETURN(VarBinViewArray compacted, array.compact_buffers(ctx));
  const ByteBuffer& views = compacted.views_handle().expect_host();
  TN_ASSERT(Alignment(16).is_aligned(views.data()), "views aligned to their 16-byte entries");
  TN_ASSIGN_OR_RETURN(NullBuffer nulls, null_buffer(compacted.validity(), compacted.len(), ctx));
  ArrowArrayData data;
  data.length = static_cast<int64_t>(compacted.len());
  data.null_count = nulls.null_count;
  // Two slots are for the validity and the views; the rest hold the data buffers.
  data.buffers.reserve(2 + compacted.buffers()->size());
  data.buffers.push_back(std::move(nulls.bits));
  // The slice covers exactly the rows in use, 48 bytes for 3 rows of 16-byte views, even if the
  // underlying buffer is longer. The 16-byte alignment has been asserted above, and the slice
  // itself asks for none.
  data.buffers.push_back(views.slice_with_alignment(0, compacted.len() * sizeof(BinaryView), Alignment(1)));
  // The order must not change, because a view names its data buffer by position in this list.
  for (const BufferHandle& buffer : *compacted.buffers()) data.buffers.push_back(buffer.expect_host());
  return ExportedArray{type, std::move(data)};
}

// Decides how much unused element data is worth removing before the export. Lists flagged as
// zero-copy are trimmed at the ends, others are rebuilt when they are sparse.
TarnelResult<ExportedArray> to_arrow_list_view(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ListViewArray list, ListViewArray::execute(std::move(array), ctx));
  const uint64_t elements = list.elements().len();
  if (list.is_zero_copy_to_list()) {
    // This exit keeps the share below from dividing by zero elements and keeps the bounds from
    // being asked of an array without lists.
    if (elements == 0 || list.len() == 0) return list_view_body(std::move(list), type, ctx);
    TN_ASSIGN_OR_RETURN(auto range, list.referenced_element_bounds(ctx));
    const uint64_t unused = elements - (range.second - range.first);
    // Trimming happens above 5 percent of waste. With 1000 elements and the range 100 to 900, 200
    // are unused, or 20 percent, and get trimmed; with 20 to 990, 30 are unused and stay.
    if (static_cast<float>(unused) / static_cast<float>(elements) > 0.05f) {
      TN_ASSIGN_OR_RETURN(list, list.trim_elements(range.first, range.second));
    }
    return list_view_body(std::move(list), type, ctx);
  }
  TN_ASSIGN_OR_RETURN(float ratio, list.element_density(ctx));
  // At a density of 0.1 or more, gaps and overlaps are kept, which list views permit because each
  // list has its own offset and size.
  if (ratio < 0.1f) {
    if (list.len() == 0) {
      // With no lists there is nothing to reorder, so setting the flag replaces the rebuild.
      list = list.with_zero_copy_to_list(true);
    } else {
      TN_ASSIGN_OR_RETURN(list, list.rebuild_zero_copy_to_list(ctx));
    }
  }
  return list_view_body(std::move(list), type, ctx);
}

// Unlike to_arrow_list_view, this entry leaves the elements as they are, so unused ones are
// exported along with the rest.
TarnelResult<ExportedArray> into_arrow_list_view(ListViewArray array, const DataType& type, ExecutionCtx& ctx) {
  return list_view_body(std::move(array), type, ctx);
}

}  // namespace tarnel
