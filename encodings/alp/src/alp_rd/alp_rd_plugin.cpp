// Writing and reading the metadata of an ALP-RD node.
#include <limits>

#include <fmt/format.h>

#include <tarnel/array/executor/execution.hpp>
#include <tarnel/proto/encode.hpp>

#include "tarnel/alp/alp_plugin.hpp"

namespace tarnel::alp {

namespace {

// Serialising and building meet in this schema: serialize_metadata fills an ALPRDMetadata from the
// array's data and encodes it, and build decodes it and uses it to ask for the children. The child
// order is fixed: left parts, right parts, then patch indices and patch values if the message has
// patches. Left parts carry the nullability of the whole array, while the other children are read
// as non-nullable or by their own patch metadata. The field numbers are part of the stored bytes,
// so changing one makes metadata already written unreadable.
constexpr auto kALPRDMetadata = proto::message_schema<ALPRDMetadata>(
    "ALPRDMetadata", proto::implicit_field<proto::codec::Uint32>(1, "right_bit_width", &ALPRDMetadata::right_bit_width),
    proto::implicit_field<proto::codec::Uint32>(2, "dict_len", &ALPRDMetadata::dict_len),
    proto::packed_field<proto::codec::Uint32>(3, "dict", &ALPRDMetadata::dict),
    proto::implicit_field<proto::codec::Enum>(4, "left_parts_ptype", &ALPRDMetadata::left_parts_ptype),
    proto::optional_field<proto::codec::Message<PatchesMetadata>>(5, "patches", &ALPRDMetadata::patches));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(ALPRDMetadata, kALPRDMetadata)

TarnelResult<std::vector<uint8_t>> ALPRDPlugin::serialize_metadata(const ALPRDData& data, const ArrayRef& array) {
  ALPRDMetadata message;
  message.right_bit_width = data.right_bit_width;
  message.dict_len = static_cast<uint32_t>(data.left_parts_dictionary.len());
  message.dict.assign(data.left_parts_dictionary.begin(), data.left_parts_dictionary.end());
  message.left_parts_ptype = ptype_code(ALPRDArray::left_parts(array).dtype().as_ptype());
  // An absent patches field is how the reading side knows that children 2 and 3 must not be asked
  // for, so it is set only when the array has patches.
  if (const std::optional<Patches> patches = ALPRDArray::patches(array)) {
    TN_ASSIGN_OR_RETURN(PatchesMetadata meta, patches->to_metadata(array.len(), patches->dtype()));
    message.patches = meta;
  }
  return proto::encode_to_vec(message);
}

TarnelResult<ArrayParts<ALPRD>> ALPRDPlugin::build(const DType& dtype, uint64_t len,
                                                   std::span<const uint8_t> metadata, std::span<const BufferHandle>,
                                                   const ArrayChildren& children, const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(ALPRDMetadata decoded, ALPRDMetadata::decode(metadata));
  if (children.len() < 2) {
    return TarnelError::other(fmt::format("Expected at least 2 children for ALPRD encoding, found {}", children.len()));
  }
  const int32_t code = decoded.left_parts_ptype;
  // The range test comes before the cast, so a number outside 0 to 10 never becomes a PType; it is
  // read as U8 instead.
  const PType left_ptype = code >= 0 && code <= 10 ? static_cast<PType>(code) : PType::U8;
  TN_ASSIGN_OR_RETURN(ArrayRef left, children.get(0, DType::primitive(left_ptype, dtype.nullability()), len));
  // dict_len says how many entries count: with 5 stored and dict_len 3, the first three are kept
  // and the rest ignored. The opposite case is refused, since the loop below would read past the
  // end of dict.
  if (decoded.dict_len > decoded.dict.size()) {
    return TarnelError::other(
        fmt::format("left_parts_dictionary length {} exceeds the {} entries stored", decoded.dict_len, decoded.dict.size()));
  }
  // The decoder looks codes up in a fixed table of kMaxDictSize entries, so a longer dictionary
  // could not be used.
  if (decoded.dict_len > kMaxDictSize) {
    return TarnelError::other(fmt::format("left_parts_dictionary holds {} entries, at most {}", decoded.dict_len, kMaxDictSize));
  }
  BufferMut<uint16_t> dict = BufferMut<uint16_t>::with_capacity(decoded.dict_len);
  for (uint32_t i = 0; i < decoded.dict_len; ++i) {
    const uint32_t entry = decoded.dict[i];
    // Entries travel as 32-bit numbers but are matched as u16: 65535 passes, while 65536 would
    // turn into 0 in the cast below.
    if (entry > std::numeric_limits<uint16_t>::max()) {
      return TarnelError::other(fmt::format("left_parts_dictionary code {} does not fit in u16", entry));
    }
    dict.push(static_cast<uint16_t>(entry));
  }
  if (!dtype.is_primitive() || (dtype.as_ptype() != PType::F32 && dtype.as_ptype() != PType::F64)) {
    return TarnelError::other(fmt::format("Expected f32 or f64 dtype, got {}", to_debug_string(dtype)));
  }
  // The right parts have the width of the float, because the decoder builds each value's bits in
  // their buffer and then reads that buffer as floats.
  const PType right_ptype = dtype.as_ptype() == PType::F32 ? PType::U32 : PType::U64;
  TN_ASSIGN_OR_RETURN(ArrayRef right, children.get(1, DType::primitive(right_ptype, Nullability::NonNullable), len));
  std::optional<Patches> patches;
  if (decoded.patches) {
    const PatchesMetadata& meta = *decoded.patches;
    TN_ASSIGN_OR_RETURN(DType index_type, PatchesMetadata::indices_dtype(meta.indices_ptype));
    // Patch children have one entry per exception, so their length is meta.len and not the row
    // count len.
    TN_ASSIGN_OR_RETURN(ArrayRef indices, children.get(2, index_type, meta.len));
    TN_ASSIGN_OR_RETURN(ArrayRef values, children.get(3, DType::primitive(left_ptype, Nullability::NonNullable), meta.len));
    ExecutionCtx ctx(session);
    TN_ASSIGN_OR_RETURN(Patches built, Patches::try_from_node(len, meta.offset, std::move(indices), std::move(values),
                                                              std::nullopt, std::nullopt, ctx));
    patches = std::move(built);
  }
  // The width is narrowed to u8 below; without this test 256 would become 0 and pass for a real
  // width.
  if (decoded.right_bit_width > std::numeric_limits<uint8_t>::max()) {
    return TarnelError::other(fmt::format("right_bit_width {} out of u8 range", decoded.right_bit_width));
  }
  // The patches are divided here: their description goes into the data and their arrays into the
  // slots, so both must come from the same Patches.
  ALPRDData data{patches ? std::optional<PatchesData>(patches->to_data()) : std::nullopt, std::move(dict).freeze(),
                 static_cast<uint8_t>(decoded.right_bit_width)};
  return ArrayParts<ALPRD>{std::move(data), dtype, len,
                           ALPRDArray::make_slots(std::move(left), std::move(right), patches), std::nullopt};
}

}  // namespace tarnel::alp
