// Writing and reading the metadata of a run-end node, and the encoding's one
// registration routine.
#include "tarnel/runend/runend_plugin.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/session/compact_forms.hpp>
#include <tarnel/proto/encode.hpp>
#include <tarnel/proto/encoding_metadata.hpp>

#include "runend_registration.hpp"

namespace tarnel {

std::vector<uint8_t> encode_runend_metadata(const RunEndArray& array) {
  return proto::encode_to_vec(proto::RunEndMetadata{.ends_ptype = ptype_code(array.ends().dtype().as_ptype()),
                                                    .num_runs = array.num_runs(),
                                                    .offset = array.offset()});
}

TarnelResult<std::vector<uint8_t>> RunEndPlugin::serialize_metadata(const RunEndData&, const ArrayRef& array) {
  return encode_runend_metadata(*RunEndArray::from_array(array));
}

TarnelResult<ArrayParts<RunEnd>> RunEndPlugin::build(const DType& dtype, uint64_t len,
                                                     std::span<const uint8_t> metadata,
                                                     std::span<const BufferHandle> buffers,
                                                     const ArrayChildren& children, const TarnelSession& session) {
  if (!buffers.empty()) return TarnelError::other(fmt::format("RunEndArray expects 0 buffers, got {}", buffers.size()));
  if (children.len() != 2) {
    return TarnelError::other(fmt::format("RunEndArray expects 2 children, got {}", children.len()));
  }
  TN_ASSIGN_OR_RETURN(proto::RunEndMetadata decoded, proto::RunEndMetadata::decode(metadata));
  // An unknown type number reads as u8; a signed or float type is refused by the checks.
  const int32_t code = decoded.ends_ptype;
  const PType ends_ptype = code >= 1 && code <= 10 ? static_cast<PType>(code) : PType::U8;
  TN_ASSIGN_OR_RETURN(ArrayRef ends,
                      children.get(0, DType::primitive(ends_ptype, Nullability::NonNullable), decoded.num_runs));
  TN_ASSIGN_OR_RETURN(ArrayRef values, children.get(1, dtype, decoded.num_runs));
  // The ends may use any encoding: they are read with the reader's session.
  ExecutionCtx ctx(session);
  TN_TRY(RunEndArray::validate(ends, values, decoded.offset, len, ctx));
  return ArrayParts<RunEnd>{RunEndData{decoded.offset}, dtype, len, ArraySlots{std::move(ends), std::move(values)},
                            std::nullopt};
}

void register_runend(const EncodingTables& tables) {
  tables.plugin(array_plugin<RunEndPlugin>());
  register_runend_compare(tables);
  register_runend_push_down(tables);
  register_runend_slice(tables);
  register_runend_cast(tables);
  register_runend_fill_null(tables);
  register_runend_filter(tables);
  register_runend_take(tables);
  register_runend_aggregates(tables);
}

void add_runend_session_parts(SessionAssembly& assembly) {
  assembly.provide(SessionPart::RunEnd, [](const TarnelSession& session) {
    register_runend(EncodingTables::of(session));
    offer_runs_form(session, [](ArrayRef ends, ArrayRef values, uint64_t len, const TarnelSession& parts_session) {
      ExecutionCtx ctx(parts_session);
      return RunEndArray::try_new(std::move(ends), std::move(values), 0, len, ctx);
    });
  });
}

}  // namespace tarnel
