// A cast is a cast of the values of the runs that hold rows; the ends stay.
// Values outside the window are no row of the array: left out, they cannot
// fail a cast that is legal for every row.
#include "compute/runend_window.hpp"
#include "tarnel/runend/runend_compute.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> runend_cast(const ArrayRef& array, const DType& target) {
  TN_ASSIGN_OR_RETURN(std::optional<RunEndArray> runs, runend_detail::window_runs(*RunEndArray::from_array(array)));
  if (!runs) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(ArrayRef cast, runs->values().cast(target));
  return std::optional<ArrayRef>(runend_detail::over_runs(*runs, std::move(cast)));
}

}  // namespace tarnel
