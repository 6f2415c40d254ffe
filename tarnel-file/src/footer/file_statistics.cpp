/*
 * Pairs each field's statistics with the field's type, counting a type that is not a struct as one
 * field, and checks on construction that both lists have the same length, so that `get` can use
 * one index for both.
 */
#include "tarnel/file/footer/file_statistics.hpp"

#include <fmt/format.h>

#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel {
namespace {

std::shared_ptr<const std::vector<DType>> field_dtypes(const DType& dtype) {
  std::vector<DType> out;
  if (!dtype.is_struct()) {
    out.push_back(dtype);
  } else {
    for (const FieldDType& field : dtype.as_struct_fields().dtypes()) {
      // A field type that does not decode stops the program here, whereas `from_flatbuffer`
      // returns it as an error.
      out.push_back(tarnel_expect(field.value(), "a written file's field types decode"));
    }
  }
  return std::make_shared<const std::vector<DType>>(std::move(out));
}

}  // namespace

FileStatistics::FileStatistics(std::shared_ptr<const std::vector<StatsSet>> stats, const DType& dtype)
    : stats_(std::move(stats)), dtypes_(field_dtypes(dtype)) {
  if (dtype.is_struct()) {
    assert_eq(stats_->size(), dtypes_->size(), "stats length must match number of struct fields");
  } else {
    assert_eq(stats_->size(), 1, "non-struct dtype must have exactly 1 statistic");
  }
}

size_t FileStatistics::size() const { return stats_->size(); }

std::pair<const StatsSet&, const DType&> FileStatistics::get(size_t index) const {
  TN_ASSERT(index < stats_->size(), "file statistics index out of bounds");
  return {(*stats_)[index], (*dtypes_)[index]};
}

}  // namespace tarnel
