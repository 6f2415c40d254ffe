// Writing and reading the metadata of a frame-of-reference node: the
// reference as a scalar value message.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/plugin_input.hpp>
#include <tarnel/array/scalar/serde/proto.hpp>
#include <tarnel/proto/encode.hpp>
#include <tarnel/proto/scalar.hpp>

#include "for_registration.hpp"
#include "tarnel/fastlanes/fastlanes_plugin.hpp"

namespace tarnel::fastlanes {

// The encoded child goes unused: its dtype and length are the node's own, which `build` receives
// as arguments, so the reference is all there is to record.
TarnelResult<std::vector<uint8_t>> FoRPlugin::serialize_metadata(const FoRData& data, const ArrayRef&) {
  return proto::encode_to_vec(scalar_value_option_to_proto(data.reference.value()));
}

TarnelResult<ArrayParts<FoR>> FoRPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                               std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                               const TarnelSession& session) {
  TN_TRY(plugin_input::buffer_count(buffers, 0, "FoRArray expects 0 buffers, got {}"));
  if (children.len() != 1) {
    return TarnelError::other(fmt::format("Expected 1 child for FoR encoding, found {}", children.len()));
  }
  // The node's dtype serves both to read the message and to type the reference, so the reference
  // has the dtype of the array.
  TN_ASSIGN_OR_RETURN(std::optional<ScalarValue> value, scalar_value_from_proto_bytes(metadata, dtype, session));
  TN_ASSIGN_OR_RETURN(Scalar reference, Scalar::try_new(dtype, std::move(value)));
  // The child is requested with the node's own dtype and length: there is one distance per row,
  // and a null row is null in the child, since the reference is a single scalar.
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, children.get(0, dtype, len));
  // Reading the message does not settle whether the scalar may serve as a reference, so that is
  // tested before the parts are handed out.
  TN_TRY(validate_reference(reference));
  return ArrayParts<FoR>{FoRData{std::move(reference)}, dtype, len, ArraySlots{std::move(encoded)}, std::nullopt};
}

void register_for(const EncodingTables& tables) {
  tables.plugin(array_plugin<FoRPlugin>());
  register_for_compute(tables);
  register_for_aggregates(tables);
  register_for_row_fetch(tables);
}

}  // namespace tarnel::fastlanes
