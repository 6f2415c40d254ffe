#pragma once
// Streams of array chunks for the file writer: chunks at hand, and a stream
// paired with its places in the write order.

#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/layout/array_stream.hpp"
#include "tarnel/layout/strategy.hpp"

namespace tarnel {

// The chunks at hand, in order.
ArrayStreamPtr array_stream_of(DType dtype, std::vector<TarnelResult<ArrayRef>> chunks);

// Pairs each chunk of `stream` with the next place of `chunk_ids` (taken by
// `SequenceId::advance`); error items pass unchanged. Empty chunks are left
// out, so only the input's upper bound holds for what is to come. A chunk of another type
// than the stream's is refused with "Sequential stream of {} got chunk of {}.".
SequentialArrayStreamPtr sequence_stream(SequenceId chunk_ids, ArrayStreamPtr stream);

}  // namespace tarnel
