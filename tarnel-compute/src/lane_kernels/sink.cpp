// The sinks of the in-place casts, one per pair of one width.

#include "tarnel/compute/lane_kernels/convert.hpp"

namespace tarnel::lane_kernels {

#define TN_LANE_SINK_INSTANCE(F, T) template class ReinterpretSink<F, T>;
TN_LANE_CAST_SAME_WIDTH_PAIRS(TN_LANE_SINK_INSTANCE)

}  // namespace tarnel::lane_kernels
