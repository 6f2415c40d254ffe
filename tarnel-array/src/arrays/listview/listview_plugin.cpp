/*
 * Writes and reads the serialized form of list views and registers the encoding with its kernels.
 * The metadata holds what the children's own dtypes and lengths need on reading: the element count
 * and the integer types of offsets and sizes. The row count and list dtype are passed in by the
 * reader.
 */
#include "tarnel/array/arrays/listview/listview_plugin.hpp"

#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/encoding_metadata.hpp"
#include "listview_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

TarnelResult<std::vector<uint8_t>> ListViewPlugin::serialize_metadata(const ListViewData&, const ArrayRef& array) {
  ListViewArray view = *ListViewArray::from_array(array);
  TN_ASSIGN_OR_RETURN(PType offset_ptype, ptype_try_from_dtype(view.offsets().dtype()));
  TN_ASSIGN_OR_RETURN(PType size_ptype, ptype_try_from_dtype(view.sizes().dtype()));
  const proto::ListViewMetadata metadata{
      .elements_len = view.elements().len(),
      .offset_ptype = ptype_code(offset_ptype),
      .size_ptype = ptype_code(size_ptype),
  };
  return proto::encode_to_vec(metadata);
}

// The children come in slot order: elements, offsets, sizes and an optional validity.
TarnelResult<ArrayParts<ListView>> ListViewPlugin::build(const DType& dtype, uint64_t len,
                                                         std::span<const uint8_t> metadata,
                                                         std::span<const BufferHandle> buffers,
                                                         const ArrayChildren& children, const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(proto::ListViewMetadata m, proto::ListViewMetadata::decode(metadata));
  if (!buffers.empty()) return TarnelError::other("`ListViewArray::build` expects no buffers");
  if (!dtype.is_list()) return TarnelError::other(fmt::format("Expected List dtype, got {}", dtype));
  TN_ASSIGN_OR_RETURN(Validity validity, plugin_input::validity_after(children, 3, dtype.nullability(), len,
                                                                      "`ListViewArray::build` expects 3 or 4 children, got {}"));
  // The element count must come from the metadata, since len counts rows and says nothing about
  // how many elements they share.
  TN_ASSIGN_OR_RETURN(ArrayRef elements, children.get(0, dtype.element_type(), m.elements_len));
  TN_ASSIGN_OR_RETURN(ArrayRef offsets,
                      children.get(1, DType::primitive(plugin_input::ptype_of_code(m.offset_ptype), Nullability::NonNullable), len));
  TN_ASSIGN_OR_RETURN(ArrayRef sizes,
                      children.get(2, DType::primitive(plugin_input::ptype_of_code(m.size_ptype), Nullability::NonNullable), len));
  // The reader's session reads the offsets and sizes (they may use any encoding).
  ExecutionCtx ctx(session);
  // Decoded rows may point outside the elements, so they go through the full validation before the
  // parts are put together.
  TN_TRY(ListViewArray::validate(elements, offsets, sizes, validity, ctx));
  ArraySlots slots = ListViewArray::make_slots(elements, offsets, sizes, validity, len);
  // The metadata does not carry the zero-copy flag, so it starts as false. That is correct for any
  // layout and costs at most a later rebuild.
  return ArrayParts<ListView>{ListViewData{false}, dtype, len, std::move(slots), std::nullopt};
}

// The plugin and the cast, zip and row fetch kernels all go into the same tables.
void register_listview(const EncodingTables& tables) {
  tables.plugin(array_plugin<ListViewPlugin>());
  register_listview_cast(tables);
  register_listview_zip(tables);
  register_listview_row_fetch(tables);
}

}  // namespace tarnel
