/*
 * Makes opening a reader on a struct, chunked or flat layout return a not-implemented error
 * carrying the operation and the encoding id; the arguments go unused, so the failure comes before
 * any segment or child is asked for.
 */
#include "tarnel/layout/layout_reader.hpp"
#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/layouts/struct_/struct_layout.hpp"

namespace tarnel {

// Readers arrive with the reader interface; until then reading fails cleanly.
TarnelResult<LayoutReaderRef> StructLayout::new_reader(ReaderArgs) const {
  return TarnelError::not_implemented("new_reader", "tarnel.struct");
}
TarnelResult<LayoutReaderRef> ChunkedLayout::new_reader(ReaderArgs) const {
  return TarnelError::not_implemented("new_reader", "tarnel.chunked");
}
TarnelResult<LayoutReaderRef> FlatLayout::new_reader(ReaderArgs) const {
  return TarnelError::not_implemented("new_reader", "tarnel.flat");
}

}  // namespace tarnel
