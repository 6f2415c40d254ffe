// Reading a byte-bool node (no metadata, one buffer, an optional validity
// child), and the encoding's one registration routine.
#include "tarnel/bytebool/bytebool_plugin.hpp"

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/plugin_input.hpp>

#include "bytebool_registration.hpp"

namespace tarnel::bytebool {

// Turns a stored node into the parts of a byte-bool array and registers the encoding with a
// session. `build` checks metadata, children and buffer count in turn and returns the first
// failure; it does not itself compare the buffer's length with `len`. `register_bytebool` adds the
// plug-in and then each kernel group.
TarnelResult<ArrayParts<ByteBool>> ByteBoolPlugin::build(const DType& dtype, uint64_t len,
                                                         std::span<const uint8_t> metadata,
                                                         std::span<const BufferHandle> buffers,
                                                         const ArrayChildren& children, const TarnelSession&) {
  TN_TRY(plugin_input::no_metadata(metadata, "ByteBoolArray expects empty metadata, got {} bytes"));
  TN_ASSIGN_OR_RETURN(Validity validity, plugin_input::validity_after(children, 0, dtype.nullability(), len,
                                                                      "Expected 0 or 1 child, got {}"));
  // Must come before `buffers[0]` is read below.
  TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
  return ArrayParts<ByteBool>{ByteBoolData{buffers[0]}, dtype, len, ArraySlots{validity.to_slot(len)}, std::nullopt};
}

void register_bytebool(const EncodingTables& tables) {
  tables.plugin(array_plugin<ByteBoolPlugin>());
  register_bytebool_boolean(tables);
  register_bytebool_cast(tables);
  register_bytebool_take(tables);
  register_bytebool_row_fetch(tables);
}

void add_bytebool_session_parts(SessionAssembly& assembly) {
  // Handed over as a callback because the tables are reached through a session, which it receives
  // as its argument.
  assembly.provide(SessionPart::ByteBool,
                   [](const TarnelSession& session) { register_bytebool(EncodingTables::of(session)); });
}

}  // namespace tarnel::bytebool
