// Writing and reading the metadata of a run-end node, and the encoding's one
// registration routine.
#include "tarnel/runend/runend_plugin.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/encoding_family.hpp>
#include <tarnel/array/array/plugin_input.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/session/compact_forms.hpp>
#include <tarnel/proto/encode.hpp>

#include "array/runend_metadata.hpp"
#include "runend_registration.hpp"

namespace tarnel::runend {

std::vector<uint8_t> encode_runend_metadata(const RunEndArray& array) {
  return proto::encode_to_vec(RunEndMetadata{.ends_ptype = ptype_code(array.ends().dtype().as_ptype()),
                                                    .num_runs = array.num_runs(),
                                                    .offset = array.offset()});
}

TarnelResult<std::vector<uint8_t>> RunEndPlugin::serialize_metadata(const RunEndData&, const ArrayRef& array) {
  return encode_runend_metadata(*RunEndArray::from_array(array));
}

// Only the metadata and the two children are read, with the session that
// executes ends of any encoding for their checks.
TarnelResult<ArrayParts<RunEnd>> RunEndPlugin::build(const DType& dtype, uint64_t len,
                                                     std::span<const uint8_t> metadata,
                                                     std::span<const BufferHandle>, const ArrayChildren& children,
                                                     const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(RunEndMetadata decoded, RunEndMetadata::decode(metadata));
  // A signed or float type is refused by the checks.
  const PType ends_ptype = plugin_input::ptype_of_code(decoded.ends_ptype);
  TN_ASSIGN_OR_RETURN(ArrayRef ends,
                      children.get(0, DType::primitive(ends_ptype, Nullability::NonNullable), decoded.num_runs));
  TN_ASSIGN_OR_RETURN(ArrayRef values, children.get(1, dtype, decoded.num_runs));
  // The ends may use any encoding: they are read with the reader's session.
  ExecutionCtx ctx(session);
  TN_TRY(RunEndArray::validate(ends, values, decoded.offset, len, ctx));
  return ArrayParts<RunEnd>{RunEndData{decoded.offset}, dtype, len, ArraySlots{std::move(ends), std::move(values)},
                            std::nullopt};
}

namespace {

// Layouts' runs (a zone map's row counts) as run-end arrays.
void offer_runs(const TarnelSession& session) {
  offer_runs_form(session, [](ArrayRef ends, ArrayRef values, uint64_t len, const TarnelSession& parts_session) {
    ExecutionCtx ctx(parts_session);
    return RunEndArray::try_new(std::move(ends), std::move(values), 0, len, ctx);
  });
}

}  // namespace

}  // namespace tarnel::runend

namespace tarnel {

void register_runend(const EncodingTables& tables) {
  namespace r = runend;
  register_encoding<r::RunEndPlugin>(
      tables, {&r::register_runend_compare, &r::register_runend_push_down, &r::register_runend_slice,
               &r::register_runend_cast, &r::register_runend_fill_null, &r::register_runend_filter,
               &r::register_runend_take, &r::register_runend_aggregates, &r::register_runend_row_fetch,
               &r::register_runend_arrow_export});
}

void add_runend_session_parts(SessionAssembly& assembly) {
  provide_encoding_part<SessionPart::RunEnd, &register_runend, &runend::offer_runs>(assembly);
}

}  // namespace tarnel
