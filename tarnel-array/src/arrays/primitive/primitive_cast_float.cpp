// The pair kernels from floating-point sources.
#include "primitive_cast_pair_impl.hpp"

namespace tarnel::primitive_cast {

TN_LANE_CAST_TARGETS(TN_CAST_VALUES_INSTANCE, ::tarnel::f16)
TN_LANE_CAST_TARGETS(TN_CAST_VALUES_INSTANCE, float)
TN_LANE_CAST_TARGETS(TN_CAST_VALUES_INSTANCE, double)

}  // namespace tarnel::primitive_cast
