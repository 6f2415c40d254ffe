#pragma once
// The symbol table as the node's two buffers and back.

#include <tarnel/buffer/buffer_handle.hpp>

#include "tarnel/fsst/fsst.hpp"

namespace tarnel::fsst {

// The symbols' bytes, shared (8 per symbol, the buffer's own alignment).
ByteBuffer symbols_as_bytes(const Buffer<uint64_t>& symbols);

// A new table from the "symbols" and "symbol_lengths" buffers, brought to the
// host; symbols that are not whole aligned 8-byte words are an error.
TarnelResult<SymbolTableRef> symbol_table_from_buffers(const BufferHandle& symbols, const BufferHandle& lengths);

}  // namespace tarnel::fsst
