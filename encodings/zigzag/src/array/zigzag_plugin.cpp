// Reading a zig-zag node (no metadata, one child), and the encoding's one
// registration routine.
#include "tarnel/zigzag/zigzag_plugin.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/plugin_input.hpp>

namespace tarnel::zigzag {

// Defined in the take, compare and row fetch sources and declared here for register_zigzag, so the
// signatures must stay the same in both places.
void register_zigzag_take(const EncodingTables& tables);
void register_zigzag_compare(const EncodingTables& tables);
void register_zigzag_row_fetch(const EncodingTables& tables);

// Checks metadata and child count before it asks for the child. The node's dtype describes the
// decoded values, so the child's dtype has to be derived from it.
TarnelResult<ArrayParts<ZigZag>> ZigZagPlugin::build(const DType& dtype, uint64_t len,
                                                     std::span<const uint8_t> metadata,
                                                     std::span<const BufferHandle>, const ArrayChildren& children,
                                                     const TarnelSession&) {
  TN_TRY(plugin_input::no_metadata(metadata, "ZigZagArray expects empty metadata, got {} bytes"));
  TN_TRY(plugin_input::child_count(children, 1, "Expected 1 child, got {}"));
  if (!dtype.is_primitive()) return TarnelError::other(fmt::format("Cannot convert DType {} into PType", dtype));
  // An i16 node reads its child as u16 with the same nullability and the node's own length.
  const DType child_dtype = DType::primitive(ptype_to_unsigned(dtype.as_ptype()), dtype.nullability());
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, children.get(0, child_dtype, len));
  // Turns away a float node, whose child is not an unsigned integer. A u16 node still passes here,
  // and it is the dtype comparison in ZigZag::validate that tells it from i16.
  TN_TRY(ZigZagArray::check_encoded_dtype(encoded.dtype()));
  return ArrayParts<ZigZag>{ZigZagData{}, dtype, len, ArraySlots{std::move(encoded)}, std::nullopt};
}

void register_zigzag(const EncodingTables& tables) {
  tables.plugin(array_plugin<ZigZagPlugin>());
  register_zigzag_take(tables);
  register_zigzag_compare(tables);
  register_zigzag_row_fetch(tables);
}

void add_zigzag_session_parts(SessionAssembly& assembly) {
  assembly.provide(SessionPart::ZigZag,
                   [](const TarnelSession& session) { register_zigzag(EncodingTables::of(session)); });
}

}  // namespace tarnel::zigzag
