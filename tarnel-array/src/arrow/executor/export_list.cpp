// Lists to Arrow List and LargeList (offsets shared when they already have
// the target width) and fixed-size lists to FixedSizeList.

#include <limits>

#include <fmt/format.h>

#include "export_common.hpp"
#include "exporters.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel::arrow_detail {

using arrow::TypeId;

namespace {

// The elements exported to the element field; nulls under a non-nullable field fail with `message`.
TarnelResult<ExportedArray> elements_to_arrow(ArrayRef elements, const arrow::Field& field, std::string_view message,
                                              ExecutionCtx& ctx) {
  // Goes through to_arrow with the whole field and not just its type, so an extension name in the
  // element field's metadata still reaches the session's exporters.
  auto session = ctx.session().get_or_insert_default<ArrowSession>();
  TN_ASSIGN_OR_RETURN(ExportedArray exported, to_arrow(*session, std::move(elements), field, ctx));
  if (!field.nullable() && exported.data.null_count != 0) return TarnelError::other(std::string(message));
  return exported;
}

constexpr std::string_view kNullElements = "Cannot convert to non-nullable Arrow array with null elements";

// The common end of both list paths. The offsets must already hold len + 1 entries in the width
// that type asks for, since they are attached without another look.
TarnelResult<ExportedArray> list_body(uint64_t len, ByteBuffer offsets, ArrayRef elements, const Validity& validity,
                                      const DataType& type, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ExportedArray exported, elements_to_arrow(std::move(elements), type.element_field(),
                                                                kNullElements, ctx));
  TN_ASSIGN_OR_RETURN(NullBuffer nulls, null_buffer(validity, len, ctx));
  arrow::ArrowArrayData data = node(len, std::move(nulls), {std::move(offsets)});
  data.children.push_back(std::move(exported.data));
  // The element type is the one the export returned, so the list's type describes the child
  // actually attached.
  return ExportedArray{with_element_type(type, std::move(exported.data_type)), std::move(data)};
}

// The last size of a list view, read alone and cast to the offset width:
// the other sizes follow from the offsets of a list-like view.
template <class O>
TarnelResult<O> last_size(const ArrayRef& sizes, ExecutionCtx& ctx) {
  // Needs at least one row: with none, len() - 1 would wrap around to the largest index.
  // list_view_offsets calls this only when n > 0.
  TN_ASSIGN_OR_RETURN(Scalar size, sizes.scalar_at(sizes.len() - 1, ctx));
  TN_ASSIGN_OR_RETURN(Scalar cast, size.cast(DType::primitive(ptype_of<O>, Nullability::NonNullable)));
  return tarnel_expect(cast.as_primitive().typed_value<O>(), "non null");
}

// A list view laid out like a list: its n offsets and a closing one.
template <class O>
TarnelResult<ByteBuffer> closed_offsets(const ByteBuffer& offsets, O size, uint64_t n) {
  // Arrow lists store n + 1 offsets, row i spanning offsets i to i + 1. Offsets 0, 3, 5 with a
  // last size of 2 become 0, 3, 5, 7. This holds only when each row ends where the next begins,
  // which the caller sees to.
  BufferMut<O> out = BufferMut<O>::with_capacity(n + 1);
  std::span<const O> in(reinterpret_cast<const O*>(offsets.data()), n);
  out.extend_from_slice(in);
  // Stays 0 for an empty view, whose result is the single offset 0.
  O last = 0;
  // The sum is checked in the target width: with 32-bit offsets, 2147483000 + 1000 is past
  // 2147483647 and becomes an error instead of a negative offset.
  if (n > 0 && __builtin_add_overflow(in[n - 1], size, &last))
    return TarnelError::other(
        fmt::format("List offsets end past {} after {} + {}", std::numeric_limits<O>::max(), in[n - 1], size));
  out.push(last);
  return std::move(out).freeze().into_byte_buffer();
}

// Moves the offsets out of parts but leaves the elements and validity, which to_arrow_list still
// uses afterwards.
template <class O>
TarnelResult<ByteBuffer> list_view_offsets(ListViewArrayParts& parts, uint64_t n, ExecutionCtx& ctx) {
  O size = 0;
  if (n > 0) {
    TN_ASSIGN_OR_RETURN(size, last_size<O>(parts.sizes, ctx));
  }
  // The width asked for must match O, because closed_offsets reads the bytes back as O without
  // converting them.
  TN_ASSIGN_OR_RETURN(ByteBuffer offsets, index_buffer(std::move(parts.offsets), sizeof(O) == 8, ctx));
  return closed_offsets<O>(offsets, size, n);
}

}  // namespace

// A List already has its closing offset and goes straight to list_body. Anything else is executed
// to a list view, laid out in list order if needed, and given a closing offset first.
TarnelResult<ExportedArray> to_arrow_list(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  if (!array.dtype().is_list()) return cannot_export(array.dtype(), type);
  const bool large = type.id() == TypeId::LargeList;
  const uint64_t len = array.len();
  if (array.is<List>()) {
    const ListArray list = *ListArray::from_array(array);
    TN_ASSIGN_OR_RETURN(ByteBuffer offsets, index_buffer(list.offsets(), large, ctx));
    TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
    return list_body(len, std::move(offsets), list.elements(), validity, type, ctx);
  }
  TN_ASSIGN_OR_RETURN(ListViewArray view, ListViewArray::execute(std::move(array), ctx));
  // Only the last size is read later, so the view's offsets must describe the rows without gaps,
  // overlaps or reordering. A view not marked that way is rebuilt; an empty one has no rows to
  // arrange and only gets the mark.
  if (!view.is_zero_copy_to_list()) {
    if (view.len() == 0) {
      view = view.with_zero_copy_to_list(true);
    } else {
      TN_ASSIGN_OR_RETURN(view, view.rebuild_zero_copy_to_list(ctx));
    }
  }
  ListViewArrayParts parts = std::move(view).into_parts();
  // The same choice of width as the target type: LargeList takes 64-bit offsets, List 32-bit ones.
  TN_ASSIGN_OR_RETURN(ByteBuffer closed, large ? list_view_offsets<int64_t>(parts, len, ctx)
                                               : list_view_offsets<int32_t>(parts, len, ctx));
  return list_body(len, std::move(closed), std::move(parts.elements), parts.validity, type, ctx);
}

// The list size comes from the dtype and has to equal the target's; lists are never padded or cut
// to fit.
TarnelResult<ExportedArray> to_arrow_fixed_size_list(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  if (!array.dtype().is_fixed_size_list()) return cannot_export(array.dtype(), type);
  const uint64_t len = array.len();
  const uint32_t size = array.dtype().list_size();
  // Executed before its size is compared: an execution that fails reports that failure.
  TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
  // Arrow's list size is a signed 32-bit number. The range test comes first so that a size such as
  // 2147483648 is refused before the cast could turn it negative.
  if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      static_cast<int32_t>(size) != type.list_size())
    return TarnelError::other(fmt::format("Cannot convert FixedSizeList with list size {} to Arrow array with list size {}",
                                          size, type.list_size()));
  FixedSizeListParts parts = FixedSizeListArray::into_parts(std::move(canonical).into_fixed_size_list());
  TN_ASSIGN_OR_RETURN(ExportedArray exported,
                      elements_to_arrow(std::move(parts.elements), type.element_field(),
                                        "Cannot convert FixedSizeListArray to non-nullable Arrow array when elements "
                                        "are nullable",
                                        ctx));
  TN_ASSIGN_OR_RETURN(NullBuffer nulls, null_buffer(parts.validity, len, ctx));
  // There are no offsets to attach: row i begins at element i * size, so the node carries only
  // validity and its one child.
  arrow::ArrowArrayData data = node(len, std::move(nulls), {});
  data.children.push_back(std::move(exported.data));
  return ExportedArray{with_element_type(type, std::move(exported.data_type)), std::move(data)};
}

}  // namespace tarnel::arrow_detail
