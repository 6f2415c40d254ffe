// The compiled instances of the kernels that convert a buffer in place.

#include "tarnel/compute/lane_kernels/convert.hpp"

namespace tarnel::lane_kernels {

#define TN_LANE_CAST_IN_PLACE_INSTANCE(F, T)                                                 \
  template void convert_in_place<F, T>(ReinterpretSink<F, T>&);                              \
  template FailingLane try_convert_in_place<F, T>(ReinterpretSink<F, T>&);                   \
  template FailingLane try_convert_in_place_masked<F, T>(ReinterpretSink<F, T>&, const BitBuffer&);
TN_LANE_CAST_SAME_WIDTH_PAIRS(TN_LANE_CAST_IN_PLACE_INSTANCE)

}  // namespace tarnel::lane_kernels
