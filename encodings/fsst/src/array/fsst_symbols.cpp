/*
 * Exposes the symbol words as bytes and rebuilds a table from two buffers, both brought to the
 * host before their bytes are read.
 */
#include "array/fsst_symbols.hpp"

namespace tarnel::fsst {

ByteBuffer symbols_as_bytes(const Buffer<uint64_t>& symbols) {
  return ByteBuffer::from_bytes_aligned(symbols.bytes(), symbols.alignment());
}

TarnelResult<SymbolTableRef> symbol_table_from_buffers(const BufferHandle& symbols, const BufferHandle& lengths) {
  TN_ASSIGN_OR_RETURN(ByteBuffer symbol_bytes, symbols.try_to_host());
  TN_ASSIGN_OR_RETURN(ByteBuffer length_bytes, lengths.try_to_host());
  TN_ASSIGN_OR_RETURN(Buffer<uint64_t> words,
                      Buffer<uint64_t>::try_from_bytes_aligned(symbol_bytes.bytes(), Alignment::of<uint64_t>()));
  // The table is const behind a shared pointer, so its holders share one unchanging copy.
  return std::make_shared<const FSSTSymbolTable>(std::move(words), std::move(length_bytes));
}

}  // namespace tarnel::fsst
