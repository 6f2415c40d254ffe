/*
 * Rebuilds a masked node from its serialized parts and registers the encoding. The node has no
 * metadata or buffers: its values come from the first child and its nulls from the node's
 * validity, which may be a second child. The parts are checked in that order before the validity
 * is laid into its slot.
 */
#include "tarnel/array/arrays/masked/masked_plugin.hpp"

#include <fmt/format.h>

#include "masked_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

TarnelResult<ArrayParts<Masked>> MaskedPlugin::build(const DType& dtype, uint64_t len,
                                                     std::span<const uint8_t> metadata,
                                                     std::span<const BufferHandle> buffers,
                                                     const ArrayChildren& children, const TarnelSession& session) {
  TN_TRY(plugin_input::no_metadata(metadata, "MaskedArray expects empty metadata, got {} bytes"));
  TN_TRY(plugin_input::buffer_count(buffers, 0, "Expected 0 buffer, got {}"));
  constexpr std::string_view kChildCount = "`MaskedArray::build` expects 1 or 2 children, got {}";
  if (children.len() != 1 && children.len() != 2) {
    return TarnelError::other(fmt::format(fmt::runtime(kChildCount), children.len()));
  }
  // The child is read as non-nullable whatever the node's type, since the nulls belong to the
  // validity.
  TN_ASSIGN_OR_RETURN(ArrayRef child, children.get(0, dtype.as_nonnullable(), len));
  TN_ASSIGN_OR_RETURN(Validity validity,
                      plugin_input::validity_after(children, 1, dtype.nullability(), len, kChildCount));
  // The reader's session executes the child's validity (it may use any encoding).
  ExecutionCtx ctx(session);
  // MaskedArray::validate needs to know whether the child is free of nulls, and finding out may
  // execute the child's validity, hence the context.
  TN_ASSIGN_OR_RETURN(bool all_valid, child.all_valid(ctx));
  TN_TRY(MaskedArray::validate(len, all_valid, validity));
  ArrayRef validity_slot = validity.to_slot(len);
  return ArrayParts<Masked>{MaskedData{}, dtype, len, ArraySlots{std::move(child), std::move(validity_slot)},
                            std::nullopt};
}

void register_masked(const EncodingTables& tables) {
  tables.plugin(array_plugin<MaskedPlugin>());
  register_masked_row_fetch(tables);
}

}  // namespace tarnel
