// The compiled instances of the kernels that write into a separate output.

#include <tarnel/error/stop.hpp>

#include "tarnel/compute/lane_kernels/convert.hpp"
#include "tarnel/compute/lane_kernels/scaled.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel::lane_kernels {

namespace detail {
// `cold_scan` ends here when its second pass finds no failing lane. Its callers in `try_map_into`
// enter it only after a non-zero failure word, so arriving here means that the operation answered
// differently for the same value, or that `try_lanes` set a bit the operation does not report.
void stop_cold_scan_without_failure() {
  TN_UNREACHABLE("cold_scan called without a failing lane");
}
}  // namespace detail

// Each pair gets three instances: plain, checked, and checked under a mask.
#define TN_LANE_CAST_INSTANCE(F, T)                                                                 \
  template void convert_into<F, T>(std::span<const F>, std::span<T>);                               \
  template FailingLane try_convert_into<F, T>(std::span<const F>, std::span<T>);                    \
  template FailingLane try_convert_into_masked<F, T>(std::span<const F>, const BitBuffer&, std::span<T>);
TN_LANE_CAST_PAIRS(TN_LANE_CAST_INSTANCE)

#define TN_LANE_SCALED_INSTANCE(F)                                                                  \
  template void scale_into_f64<F>(std::span<const F>, std::span<double>, const double&);           \
  template void scale_into_f64_masked<F>(std::span<const F>, const BitBuffer&, std::span<double>,  \
                                         const double&);
TN_LANE_DECIMAL_LANES(TN_LANE_SCALED_INSTANCE)

}  // namespace tarnel::lane_kernels
