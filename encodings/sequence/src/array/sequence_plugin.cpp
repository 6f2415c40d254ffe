// Writing and reading the metadata of a sequence node, and the encoding's
// one registration routine.
#include "tarnel/sequence/sequence_plugin.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/encoding_family.hpp>
#include <tarnel/array/array/plugin_input.hpp>
#include <tarnel/array/scalar/serde/proto.hpp>
#include <tarnel/array/session/compact_forms.hpp>
#include <tarnel/proto/encode.hpp>

#include "array/sequence_metadata.hpp"
#include "sequence_registration.hpp"

namespace tarnel::sequence {

namespace {

// Keeps only the signedness: an int8_t -3 is written as a 64-bit signed value, a uint8_t 200 as a
// 64-bit unsigned one. The exact width is not stored; `read_value` takes it from the node's dtype.
proto::ScalarValueProto value_message(PValue value) {
  if (ptype_is_signed_int(value.ptype())) return proto::ScalarValueProto{.kind = proto::Int64Value{*value.as_i64()}};
  return proto::ScalarValueProto{.kind = proto::Uint64Value{*value.as_u64()}};
}

// A value read as a non-null scalar of `ptype`, whatever the node's nullability.
TarnelResult<PValue> read_value(const proto::ScalarValueProto& message, PType ptype, const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(Scalar scalar,
                      scalar_from_proto_value(message, DType::primitive(ptype, Nullability::NonNullable), session));
  const std::optional<PValue> value = scalar.as_primitive().pvalue();
  // A message can be present and still hold a null, which is a different case from the absent
  // field that `build` tests for.
  if (!value) return TarnelError::other("sequence parameter is null");
  return *value;
}

}  // namespace

std::vector<uint8_t> encode_sequence_metadata(const SequenceData& data) {
  return proto::encode_to_vec(
      SequenceMetadata{.base = value_message(data.base), .multiplier = value_message(data.multiplier)});
}

// The array is not needed: its dtype and length are not in these bytes and reach `build` as
// separate arguments.
TarnelResult<std::vector<uint8_t>> SequencePlugin::serialize_metadata(const SequenceData& data, const ArrayRef&) {
  return encode_sequence_metadata(data);
}

TarnelResult<ArrayParts<Sequence>> SequencePlugin::build(const DType& dtype, uint64_t len,
                                                         std::span<const uint8_t> metadata,
                                                         std::span<const BufferHandle> buffers,
                                                         const ArrayChildren& children, const TarnelSession& session) {
  TN_TRY(plugin_input::buffer_count(buffers, 0, "SequenceArray expects 0 buffers, got {}"));
  TN_TRY(plugin_input::child_count(children, 0, "SequenceArray expects 0 children, got {}"));
  TN_ASSIGN_OR_RETURN(SequenceMetadata decoded, SequenceMetadata::decode(metadata));
  // Tested here although `try_new_data` tests it again, because as_ptype and both `read_value`
  // calls need a primitive type first.
  if (!dtype.is_primitive()) {
    return TarnelError::other("only primitive dtypes are supported in SequenceArray currently");
  }
  const PType ptype = dtype.as_ptype();
  // Both fields are optional in the message, so a missing one decodes without error and has to be
  // refused before it is dereferenced.
  if (!decoded.base) return TarnelError::other("base required");
  TN_ASSIGN_OR_RETURN(PValue base, read_value(*decoded.base, ptype, session));
  if (!decoded.multiplier) return TarnelError::other("multiplier required");
  TN_ASSIGN_OR_RETURN(PValue multiplier, read_value(*decoded.multiplier, ptype, session));
  // Applies the sequence's invariants to the stored numbers and the node's length: an unsigned
  // 8-bit node with base 250, multiplier 1 and length 7 is an error, as its last value would be
  // 256.
  TN_ASSIGN_OR_RETURN(SequenceData data,
                      SequenceArray::try_new_data(base, multiplier, ptype, dtype.nullability(), len));
  return ArrayParts<Sequence>{std::move(data), dtype, len, ArraySlots{}, std::nullopt};
}

// A scan's row numbers as a sequence.
void offer_counting_rows(const TarnelSession& session) { offer_sequence_form(session, &SequenceArray::try_new); }

}  // namespace tarnel::sequence

namespace tarnel {

void register_sequence(const EncodingTables& tables) {
  namespace q = sequence;
  // Cast, list membership and slice are not in this list; they are handled by
  // `Sequence::reduce_parent`, which belongs to the encoding itself.
  register_encoding<q::SequencePlugin>(tables, {&q::register_sequence_compare, &q::register_sequence_filter,
                                                &q::register_sequence_take, &q::register_sequence_aggregates,
                                                &q::register_sequence_row_fetch});
}

void add_sequence_session_parts(SessionAssembly& assembly) {
  // Pairs the table registration with `offer_counting_rows`, which needs a session rather than the
  // tables.
  provide_encoding_part<SessionPart::Sequence, &register_sequence, &sequence::offer_counting_rows>(assembly);
}

}  // namespace tarnel
