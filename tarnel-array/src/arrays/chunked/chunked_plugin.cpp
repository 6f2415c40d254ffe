/*
 * Connects the chunked encoding to the encoding tables: one call registers the plugin that
 * rebuilds a chunked array from its serialized parts, then the select, aggregate, function and row
 * fetch pieces defined beside it. The rebuild itself is left to ChunkedArray::build.
 */
#include "tarnel/array/arrays/chunked/chunked_plugin.hpp"
#include "chunked_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

namespace tarnel {

TarnelResult<ArrayParts<Chunked>> ChunkedPlugin::build(const DType& dtype, uint64_t len,
                                                       std::span<const uint8_t> metadata,
                                                       std::span<const BufferHandle>, const ArrayChildren& children,
                                                       const TarnelSession& session) {
  // The buffers are ignored: metadata and children are all the rebuild gets.
  return ChunkedArray::build(dtype, len, metadata, children, session);
}

void register_chunked(const EncodingTables& tables) {
  tables.plugin(array_plugin<ChunkedPlugin>());
  register_chunked_select(tables);
  register_chunked_aggregate(tables);
  register_chunked_functions(tables);
  register_chunked_row_fetch(tables);
}

}  // namespace tarnel
