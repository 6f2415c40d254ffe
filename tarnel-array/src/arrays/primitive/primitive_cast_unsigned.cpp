// The pair kernels from unsigned integer sources.
#include "primitive_cast_pair_impl.hpp"

namespace tarnel::primitive_cast {

TN_LANE_CAST_TARGETS(TN_CAST_VALUES_INSTANCE, uint8_t)
TN_LANE_CAST_TARGETS(TN_CAST_VALUES_INSTANCE, uint16_t)
TN_LANE_CAST_TARGETS(TN_CAST_VALUES_INSTANCE, uint32_t)
TN_LANE_CAST_TARGETS(TN_CAST_VALUES_INSTANCE, uint64_t)

}  // namespace tarnel::primitive_cast
