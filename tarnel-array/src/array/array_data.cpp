/*
 * Builds the record behind an array handle. One constructor makes a new statistics set and
 * delegates to the other, which keeps a reference to the set it is given, so several records can
 * share one.
 */
#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {

ArrayData::ArrayData(const ArrayVTable* vtable, Id encoding, DType dtype, uint64_t len, ArraySlots slots)
    : ArrayData(vtable, encoding, std::move(dtype), len, std::move(slots), make_ref<SharedStatsSet>()) {}

ArrayData::ArrayData(const ArrayVTable* vtable, Id encoding, DType dtype, uint64_t len, ArraySlots slots,
                     const Ref<SharedStatsSet>& stats)
    : vtable_(vtable),
      encoding_(encoding),
      dtype_(std::move(dtype)),
      len_(len),
      slots_(std::move(slots)),
      stats_(stats) {}

ArrayData::~ArrayData() = default;

}  // namespace tarnel
