// Writing and reading the metadata of a Pcodec node, and the encoding's one
// registration routine.
#include "tarnel/pco/pco_plugin.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/plugin_input.hpp>

#include "pco_registration.hpp"

namespace tarnel::pco {

// Writes just the codec header and the page counts. The ptype and row count are left out, as build
// takes them from the dtype and len it is given.
TarnelResult<std::vector<uint8_t>> PcoPlugin::serialize_metadata(const PcoData& data, const ArrayRef&) {
  if (!data.is_whole()) {
    return TarnelError::invalid_argument(
        fmt::format("a Pcodec array showing rows {}..{} of {} cannot be serialized: its metadata has no window",
                    data.slice_start, data.slice_stop, data.unsliced_n_rows));
  }
  return encode_pco_metadata(data.metadata);
}

// Rebuilds the array's parts from a stored node, showing all of its rows. Empty metadata leaves
// decoded with no chunks, and then a node with buffers fails the page count check.
TarnelResult<ArrayParts<Pco>> PcoPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                               std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                               const TarnelSession&) {
  PcoMetadata decoded;
  if (!metadata.empty()) {
    TN_ASSIGN_OR_RETURN(decoded, PcoMetadata::decode(metadata));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, plugin_input::validity_after(children, 0, dtype.nullability(), len,
                                                                      "PcoArray expected 0 or 1 child, got {}"));
  const size_t n_chunks = decoded.chunks.size();
  // The metadata tells where chunk metas end and pages begin: 2 chunks of 3 and 1 pages need 2 + 4
  // = 6 buffers. Too few for the metas fails here, a wrong number of pages below.
  if (buffers.size() < n_chunks) return TarnelError::assertion_failed("buffers.len() >= metadata.chunks.len()");
  PcoData data;
  for (size_t i = 0; i < buffers.size(); ++i) {
    TN_ASSIGN_OR_RETURN(ByteBuffer host, buffers[i].try_to_host());
    (i < n_chunks ? data.chunk_metas : data.pages).push_back(std::move(host));
  }
  size_t expected_pages = 0;
  for (const PcoChunkInfo& chunk : decoded.chunks) expected_pages += chunk.pages.size();
  if (data.pages.size() != expected_pages) return TarnelError::assertion_failed("pages.len() == expected_n_pages");
  if (!dtype.is_primitive()) {
    return TarnelError::other(fmt::format("PcoArray needs a primitive dtype, got {}", dtype));
  }
  data.ptype = dtype.as_ptype();
  // Moved last, since the checks above still read the chunks from decoded.
  data.metadata = std::move(decoded);
  // The window is the whole node, matching serialize_metadata, which refuses a narrower one.
  data.unsliced_n_rows = len;
  data.slice_stop = len;
  return ArrayParts<Pco>{std::move(data), dtype, len, ArraySlots{validity.to_slot(len)}, std::nullopt};
}

// Registers both ways to read a node: the plugin, which builds the whole array, and the row fetch
// hook, which reads the pages some rows need.
void register_pco(const EncodingTables& tables) {
  tables.plugin(array_plugin<PcoPlugin>());
  register_pco_row_fetch(tables);
}

void add_pco_session_parts(SessionAssembly& assembly) {
  assembly.provide(SessionPart::Pco, [](const TarnelSession& session) { register_pco(EncodingTables::of(session)); });
}

}  // namespace tarnel::pco
