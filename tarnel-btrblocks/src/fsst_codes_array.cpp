/*
 * Presents the compressed codes of an FSST array as a binary column that keeps its offsets,
 * validity and nullability.
 */
#include <tarnel/fsst/fsst.hpp>

#include "tarnel/btrblocks/scheme_helpers.hpp"

namespace tarnel::btrblocks {

TarnelResult<VarBinArray> fsst_codes_array(const fsst::FSSTArray& array) {
  // The codes must be in host memory; a failed transfer is returned with context added.
  TarnelResult<ByteBuffer> host = array.codes_bytes().try_to_host();
  if (!host.ok()) return std::move(host).take_error().with_context("expected host buffer");
  ByteBuffer bytes = std::move(host).value();
  return VarBinArray::new_unchecked(array.codes_offsets(), BufferHandle(std::move(bytes)),
                                    DType::binary(array.dtype().nullability()), array.validity());
}

}  // namespace tarnel::btrblocks
