// Writing and reading the metadata of a zstd node, and the encoding's one
// registration routine.
#include "tarnel/zstd/zstd_plugin.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/plugin_input.hpp>

#include "zstd_row_fetch.hpp"

namespace tarnel::zstd {

// Converts between ZstdData and the stored form of a node: metadata bytes, buffers and an optional
// validity child. Only an array showing all its rows is written, and build sets the end of the
// window to the full length. The buffers have a fixed order that the row fetch relies on too: the
// dictionary first, if the metadata gives it a size, then the frames.
TarnelResult<std::vector<uint8_t>> ZstdPlugin::serialize_metadata(const ZstdData& data, const ArrayRef&) {
  if (!data.is_whole()) {
    return TarnelError::invalid_argument(
        fmt::format("a zstd array showing rows {}..{} of {} cannot be serialized: its metadata has no window",
                    data.slice_start, data.slice_stop, data.unsliced_n_rows));
  }
  return encode_zstd_metadata(data.metadata);
}

TarnelResult<ArrayParts<Zstd>> ZstdPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                 std::span<const BufferHandle> buffers,
                                                 const ArrayChildren& children, const TarnelSession&) {
  ZstdMetadata decoded;
  // Empty metadata leaves the default value, which is then used like decoded metadata.
  if (!metadata.empty()) {
    TN_ASSIGN_OR_RETURN(decoded, ZstdMetadata::decode(metadata));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, plugin_input::validity_after(children, 0, dtype.nullability(), len,
                                                                      "ZstdArray expected 0 or 1 child, got {}"));
  ZstdData data;
  size_t next = 0;
  // With a dictionary and three buffers, the frames are buffers 1 and 2. The check for an empty
  // list protects both the access to buffers[0] and the subtraction in the reserve below.
  if (decoded.dictionary_size != 0) {
    if (buffers.empty()) return TarnelError::other("Dictionary metadata present without dictionary buffer");
    TN_ASSIGN_OR_RETURN(ByteBuffer dictionary, buffers[0].try_to_host());
    data.dictionary = std::move(dictionary);
    next = 1;
  }
  data.frames.reserve(buffers.size() - next);
  for (; next < buffers.size(); ++next) {
    TN_ASSIGN_OR_RETURN(ByteBuffer frame, buffers[next].try_to_host());
    data.frames.push_back(std::move(frame));
  }
  data.metadata = std::move(decoded);
  data.unsliced_n_rows = len;
  data.slice_stop = len;
  return ArrayParts<Zstd>{std::move(data), dtype, len, ArraySlots{validity.to_slot(len)}, std::nullopt};
}

// Both registrations belong together: the plugin builds whole nodes and the hook cuts rows out of
// nodes read by parts.
void register_zstd(const EncodingTables& tables) {
  tables.plugin(array_plugin<ZstdPlugin>());
  register_zstd_row_fetch(tables);
}

void add_zstd_session_parts(SessionAssembly& assembly) {
  assembly.provide(SessionPart::Zstd,
                   [](const TarnelSession& session) { register_zstd(EncodingTables::of(session)); });
}

}  // namespace tarnel::zstd
