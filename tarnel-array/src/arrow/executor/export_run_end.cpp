// Arrow RunEndEncoded targets: a constant becomes one run without being
// expanded; any other array is executed and cut into runs of equal rows.

#include <limits>

#include <fmt/format.h>

#include "export_common.hpp"
#include "exporters.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::arrow_detail {

using arrow::Field;
using arrow::TypeId;

namespace {

TarnelResult<int64_t> capacity_of(const DataType& ends) {
  switch (ends.id()) {
    case TypeId::Int16: return int64_t{std::numeric_limits<int16_t>::max()};
    case TypeId::Int32: return int64_t{std::numeric_limits<int32_t>::max()};
    case TypeId::Int64: return std::numeric_limits<int64_t>::max();
    default: return TarnelError::other(fmt::format("Unsupported run-end index type: {}", to_debug_string(ends)));
  }
}

// Run ends of the run-ends type, checked against its capacity.
TarnelResult<ExportedArray> run_ends(const DataType& type, std::span<const uint64_t> ends) {
  TN_ASSIGN_OR_RETURN(int64_t capacity, capacity_of(type));
  if (!ends.empty() && ends.back() > static_cast<uint64_t>(capacity))
    return TarnelError::other(fmt::format("Array length {} exceeds run-end index capacity", ends.back()));
  const PType ptype = *ptype_of_arrow(type.id());
  const uint64_t width = ptype_byte_width(ptype);
  ByteBufferMut bytes = ByteBufferMut::with_capacity_aligned(ends.size() * width, Alignment(width));
  for (const uint64_t e : ends) {
    const auto v = static_cast<int64_t>(e);
    bytes.extend_from_slice(std::span(reinterpret_cast<const uint8_t*>(&v), width));  // little-endian low bytes
  }
  return ExportedArray{type, node(ends.size(), NullBuffer{}, {std::move(bytes).freeze()})};
}

ExportedArray assemble(uint64_t len, const Field& values_field, ExportedArray ends, ExportedArray values) {
  arrow::ArrowArrayData data;
  data.length = static_cast<int64_t>(len);
  data.children.push_back(std::move(ends.data));
  data.children.push_back(std::move(values.data));
  const DataType type = DataType::run_end_encoded(
      Field("run_ends", std::move(ends.data_type), false),
      Field(values_field.name(), std::move(values.data_type), values_field.nullable(), values_field.metadata()));
  return ExportedArray{type, std::move(data)};
}

}  // namespace

TarnelResult<ExportedArray> to_arrow_run_end(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  const DataType& ends_type = type.fields()[0].data_type();
  const Field& values_field = type.fields()[1];
  const uint64_t len = array.len();
  TN_TRY(capacity_of(ends_type));
  std::vector<uint64_t> ends;
  ArrayRef values;
  if (array.is<Constant>()) {
    if (len > 0) ends.push_back(len);
    values = ConstantArray::make(ConstantArray::from_array(array)->scalar(), ends.size());
  } else {
    TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
    ArrayRef flat = std::move(canonical).into_array();
    BufferMut<uint64_t> starts = BufferMut<uint64_t>::with_capacity(0);
    std::optional<Scalar> previous;
    for (uint64_t i = 0; i < len; ++i) {
      TN_ASSIGN_OR_RETURN(Scalar s, flat.scalar_at(i, ctx));
      if (previous && *previous == s) continue;
      if (i > 0) ends.push_back(i);
      starts.push(i);
      previous = std::move(s);
    }
    if (len > 0) ends.push_back(len);
    ArrayRef indices = PrimitiveArray::from_buffer_mut(std::move(starts), Validity::non_nullable()).into_array();
    TN_ASSIGN_OR_RETURN(values, flat.take(indices));
  }
  TN_ASSIGN_OR_RETURN(ExportedArray exported_ends, run_ends(ends_type, ends));
  TN_ASSIGN_OR_RETURN(ExportedArray exported_values, to_arrow_with_type(std::move(values), values_field.data_type(), ctx));
  return assemble(len, values_field, std::move(exported_ends), std::move(exported_values));
}

}  // namespace tarnel::arrow_detail
