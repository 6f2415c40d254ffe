// Writing and reading the metadata of a delta node, and the encoding's
// registration. Nothing writes new delta arrays: they come from files.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/plugin_input.hpp>
#include <tarnel/proto/encode.hpp>

#include "tarnel/fastlanes/fastlanes_plugin.hpp"
#include "tarnel/fastlanes/fl_layout.hpp"

namespace tarnel::fastlanes {

namespace {

constexpr auto kDeltaMetadata = proto::message_schema<DeltaMetadata>(
    "DeltaMetadata", proto::implicit_field<proto::codec::Uint64>(1, "deltas_len", &DeltaMetadata::deltas_len),
    proto::implicit_field<proto::codec::Uint32>(2, "offset", &DeltaMetadata::offset));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(DeltaMetadata, kDeltaMetadata)

TarnelResult<std::vector<uint8_t>> DeltaPlugin::serialize_metadata(const DeltaData& data, const ArrayRef& array) {
  return proto::encode_to_vec(DeltaMetadata{.deltas_len = DeltaArray::from_array(array)->deltas().len(),
                                            .offset = static_cast<uint32_t>(data.offset)});
}

TarnelResult<ArrayParts<Delta>> DeltaPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                   std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                                   const TarnelSession&) {
  TN_TRY(plugin_input::buffer_count(buffers, 0, "DeltaArray expects 0 buffers, got {}"));
  TN_TRY(plugin_input::child_count(children, 2, "DeltaArray expects 2 children, got {}"));
  TN_ASSIGN_OR_RETURN(DeltaMetadata meta, DeltaMetadata::decode(metadata));
  TN_ASSIGN_OR_RETURN(PType ptype, ptype_try_from_dtype(dtype));
  // A float node is refused here, as an error: lanes exist for integers only.
  TN_ASSIGN_OR_RETURN(uint64_t lanes, DeltaArray::lanes(ptype));
  // One base per lane of every block, the product taken first: deltas of part
  // of a block are read with their bases and refused by the array's checks.
  uint64_t lane_deltas = 0;
  if (__builtin_mul_overflow(lanes, meta.deltas_len, &lane_deltas)) {
    return TarnelError::other(fmt::format("DeltaArray deltas length {} is too long", meta.deltas_len));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef bases, children.get(0, dtype, lane_deltas / FL_CHUNK_SIZE));
  TN_ASSIGN_OR_RETURN(ArrayRef deltas, children.get(1, dtype, meta.deltas_len));
  TN_TRY(check_delta_offset(meta.offset));
  return ArrayParts<Delta>{DeltaData{meta.offset}, dtype, len, ArraySlots{std::move(bases), std::move(deltas)},
                           std::nullopt};
}

void register_delta(const EncodingTables& tables) { tables.plugin(array_plugin<DeltaPlugin>()); }

}  // namespace tarnel::fastlanes
