#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {

ArrayData::ArrayData(const ArrayVTable* vtable, Id encoding, DType dtype, uint64_t len, ArraySlots slots,
                     Ref<SharedStatsSet> stats)
    : vtable_(vtable),
      encoding_(encoding),
      dtype_(std::move(dtype)),
      len_(len),
      slots_(std::move(slots)),
      stats_(std::move(stats)) {}

ArrayData::~ArrayData() = default;

}  // namespace tarnel
