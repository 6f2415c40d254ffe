#pragma once
// The uncompressed lengths that go with codes a take or filter produced.

#include <tarnel/array/array/array_ref.hpp>
#include <tarnel/array/arrays/varbin/varbin.hpp>

namespace tarnel::fsst {

// `lengths` (taken or filtered alike with `codes`) as a non-nullable array of
// `lengths_type`, 0 at every null row of `codes`: the offset array's kernels
// leave null rows without codes, whatever codes the row held before, and
// the decoder reads each row's length from the lengths.
TarnelResult<ArrayRef> lengths_of_codes(const ArrayRef& lengths, const VarBinArray& codes, const DType& lengths_type,
                                        ExecutionCtx& ctx);

}  // namespace tarnel::fsst
