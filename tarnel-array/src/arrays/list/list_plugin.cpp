/*
 * Writes and reads the serialized form of a list node and registers the encoding with its kernels.
 * The metadata holds what a reader cannot derive from the outer dtype and row count: the length of
 * the elements and the integer type of the offsets. Reading turns these into typed requests for
 * the children, then decodes and validates the offsets before any parts are handed over.
 */
#include "tarnel/array/arrays/list/list_plugin.hpp"

#include "tarnel/array/executor/execute.hpp"

#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/schema.hpp"
#include "list_metadata.hpp"
#include "list_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {

namespace {
// The field numbers 1 and 2 belong to the stored format; renumbering them would make existing data
// unreadable.
constexpr auto kListMetadata = proto::message_schema<ListMetadata>(
    "ListMetadata", proto::implicit_field<proto::codec::Uint64>(1, "elements_len", &ListMetadata::elements_len),
    proto::implicit_field<proto::codec::Enum>(2, "offset_ptype", &ListMetadata::offset_ptype));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(ListMetadata, kListMetadata)

TarnelResult<std::vector<uint8_t>> ListPlugin::serialize_metadata(const ListData&, const ArrayRef& array) {
  const ListArray list = *ListArray::from_array(array);
  TN_ASSIGN_OR_RETURN(PType offset_ptype, ptype_try_from_dtype(list.offsets().dtype()));
  return proto::encode_to_vec(ListMetadata{list.elements().len(), ptype_code(offset_ptype)});
}

TarnelResult<ArrayParts<List>> ListPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                 std::span<const BufferHandle>, const ArrayChildren& children,
                                                 const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(ListMetadata m, ListMetadata::decode(metadata));
  // The validity is the optional third child, after elements and offsets.
  TN_ASSIGN_OR_RETURN(Validity validity, plugin_input::validity_after(children, 2, dtype.nullability(), len,
                                                                      "Expected 2 or 3 children, got {}"));
  if (!dtype.is_list()) return TarnelError::other(fmt::format("Expected List dtype, got {}", to_debug_string(dtype)));
  TN_ASSIGN_OR_RETURN(ArrayRef elements, children.get(0, dtype.element_type(), m.elements_len));
  // At this length len + 1 below would wrap to 0 and ask for no offsets.
  if (len == UINT64_MAX) return TarnelError::other(fmt::format("ListArray length {} has no offsets", len));
  TN_ASSIGN_OR_RETURN(ArrayRef offsets,
                      children.get(1, DType::primitive(plugin_input::ptype_of_code(m.offset_ptype), Nullability::NonNullable), len + 1));
  // Statistics that came with the file describe offsets nobody has checked:
  // validation computes its own from the values, with the reader's session
  // (the offsets may use any encoding).
  for (const Stat stat : {Stat::IsSorted, Stat::IsStrictSorted, Stat::Min, Stat::Max}) offsets.statistics().clear(stat);
  ExecutionCtx ctx(session);
  // Validation reads every offset: decoded once here, they stay decoded for
  // the reads that follow, which would decode them again.
  TN_ASSIGN_OR_RETURN(offsets, execute_until_canonical(std::move(offsets), ctx));
  // Checks the very offsets that go into the slots, so it has to follow the decoding above;
  // replacing them afterwards would bypass the check.
  TN_TRY(ListArray::validate(elements, offsets, validity, ctx));
  ArraySlots slots = ListArray::make_slots(elements, offsets, validity, len);
  return ArrayParts<List>{ListData{}, dtype, len, std::move(slots), std::nullopt};
}

// register_list_take also registers the filter kernel. The reduce rules need no entry here, as
// they are reached through List::reduce_parent.
void register_list(const EncodingTables& tables) {
  tables.plugin(array_plugin<ListPlugin>());
  register_list_take(tables);
  register_list_cast(tables);
  register_list_row_fetch(tables);
}

}  // namespace tarnel
