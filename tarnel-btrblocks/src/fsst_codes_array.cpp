#include <tarnel/fsst/fsst.hpp>

#include "tarnel/btrblocks/scheme_helpers.hpp"

namespace tarnel::btrblocks {

TarnelResult<VarBinArray> fsst_codes_array(const fsst::FSSTArray& array) {
  TN_ASSIGN_OR_RETURN(ByteBuffer bytes, array.codes_bytes().try_to_host());
  return VarBinArray::new_unchecked(array.codes_offsets(), BufferHandle(std::move(bytes)),
                                    DType::binary(array.dtype().nullability()), array.validity());
}

}  // namespace tarnel::btrblocks
