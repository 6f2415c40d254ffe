// The pair kernels from signed integer sources.
#include "primitive_cast_pair_impl.hpp"

namespace tarnel::primitive_cast {

TN_LANE_CAST_TARGETS(TN_CAST_VALUES_INSTANCE, int8_t)
TN_LANE_CAST_TARGETS(TN_CAST_VALUES_INSTANCE, int16_t)
TN_LANE_CAST_TARGETS(TN_CAST_VALUES_INSTANCE, int32_t)
TN_LANE_CAST_TARGETS(TN_CAST_VALUES_INSTANCE, int64_t)

}  // namespace tarnel::primitive_cast
