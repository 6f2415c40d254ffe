#pragma once
// The fields a scan reads, as the layout readers take them when they report
// split points: the splits then fall only on the chunk boundaries of the
// columns read.

#include <optional>
#include <vector>

#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/array/expr/expression.hpp>
#include <tarnel/layout/layout_reader.hpp>

namespace tarnel {

// For a struct, one mask per field path the projection or the filter reads
// (none when they read no field: `count(*)`); for any other type, the whole
// value.
TarnelResult<std::vector<FieldMask>> scan_field_masks(const Expression& projection,
                                                      const std::optional<Expression>& filter, const DType& dtype);

}  // namespace tarnel
