/*
 * Canonicalizes a chunk and dictionary-encodes it if it is a non-empty primitive or string-view
 * array. The canonical array is returned whenever the dictionary is incomplete or has too many
 * values.
 */
#include "tarnel/compressor/dict_compressor.hpp"

#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/dict/dict_encode.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execute.hpp"

namespace tarnel::compressor {

TarnelResult<ArrayRef> DictCompressor::compress(const ArrayRef& chunk, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(chunk, ctx));
  const bool encodable = canonical.is<Primitive>() || canonical.is<VarBinView>();
  if (!encodable || canonical.len() == 0) return canonical;
  TN_ASSIGN_OR_RETURN(ArrayRef dict, dict_encode_limited(canonical, limits_, ctx));
  // A dictionary that a limit cut short would not hold the chunk.
  if (dict.len() != canonical.len()) return canonical;
  // With 100 rows, 50 dictionary values are still accepted and 51 are not.
  if (DictArray::from_array(dict)->values().len() * 2 > canonical.len()) return canonical;
  return dict;
}

}  // namespace tarnel::compressor
