#pragma once
// The bits of a mask given as runs.

#include <cstdint>
#include <span>

#include "tarnel/mask/mask.hpp"

namespace tarnel::mask_detail {

// `len` bits, set inside the runs (ascending, within [0, len)) and clear
// elsewhere. Large buffers come as fresh anonymous pages, which the kernel
// zeroes when first touched: the bits of a few runs over millions of rows
// then cost the pages of those runs, not a write of every byte.
BitBuffer bits_of_runs(uint64_t len, std::span<const MaskSlice> runs);

}  // namespace tarnel::mask_detail
