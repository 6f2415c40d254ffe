// Arrow RunEndEncoded targets. A constant becomes one run without being
// expanded. Any other array takes one execution step: when that step answers
// with a node whose encoding offers its runs (run_end_export_hook.hpp), they are handed over as they are, rebased to its
// offset and cut at its length, so the cost follows the runs, not the rows;
// anything else is executed flat and cut into runs of equal rows, compared
// in place (run_starts.hpp), whose ends and values then take the same last
// step as handed-over runs.

#include <algorithm>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "all_null.hpp"
#include "export_common.hpp"
#include "exporters.hpp"
#include "run_ends.hpp"
#include "run_starts.hpp"
#include "tarnel/array/arrow/run_end_export_hook.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::arrow_detail {

using arrow::Field;
using arrow::TypeId;

namespace {

// How the values child of the result is described: as the target's values
// field (runs cut from flat rows, or no row at all), or as the run-end
// constructor names it, "values" and nullable, of the exported values' type
// (a constant's one run, and runs handed over).
enum class ValuesField { Target, Constructed };

ExportedArray assemble(uint64_t len, const Field& values_field, ValuesField described, ExportedArray ends,
                       ExportedArray values) {
  arrow::ArrowArrayData data;
  data.length = static_cast<int64_t>(len);
  data.children.push_back(std::move(ends.data));
  data.children.push_back(std::move(values.data));
  Field values_child = described == ValuesField::Target
                           ? Field(values_field.name(), std::move(values.data_type), values_field.nullable(),
                                   values_field.metadata())
                           : Field("values", std::move(values.data_type), true);
  const DataType type =
      DataType::run_end_encoded(Field("run_ends", std::move(ends.data_type), false), std::move(values_child));
  return ExportedArray{type, std::move(data)};
}

// The first `n` rows of an exported column, its buffers shared.
void keep_prefix(arrow::ArrowArrayData& data, int64_t n) {
  if (n == data.length) return;
  data.length = n;
  if (data.null_count != 0) data.null_count = -1;  // recounted by whoever needs it
}

// The runs of a run-end array handed over: ends counted from the array's
// first row and cut at its length. The ends are ascending, so the runs that
// reach into the array's rows are found by binary search; only they are kept.
template <class T>
TarnelResult<ExportedArray> to_arrow_run_array(ExportedArray ends, ExportedArray values, uint64_t offset, uint64_t len,
                                               const Field& values_field, ValuesField described) {
  using U = std::make_unsigned_t<T>;
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (offset > kMax) return TarnelError::other(fmt::format("Offset {} exceeds run-end index capacity", offset));
  if (len > kMax) return TarnelError::other(fmt::format("Length {} exceeds run-end index capacity", len));
  arrow::ArrowArrayData& e = ends.data;
  if (e.buffers.size() < 2 || !e.buffers[1] || e.length < 0 || e.offset < 0) {
    return TarnelError::from_arrow("Run ends must be a primitive array");
  }
  if (e.null_count != 0 && e.buffers[0]) return TarnelError::from_arrow("Run ends array cannot contain nulls");
  const auto n = static_cast<uint64_t>(e.length);
  const auto first = static_cast<uint64_t>(e.offset);
  if (e.buffers[1]->len() / sizeof(T) < first || e.buffers[1]->len() / sizeof(T) - first < n) {
    return TarnelError::from_arrow("Run ends buffer is shorter than its length");
  }
  if (static_cast<uint64_t>(values.data.length) != n) {
    return TarnelError::from_arrow(
        fmt::format("The run ends array length {} does not match the values array length {}", n, values.data.length));
  }
  const std::span<const T> stored(reinterpret_cast<const T*>(e.buffers[1]->as_slice().data()) + first, n);
  const auto rebased = [offset](T end) { return static_cast<T>(static_cast<U>(end) - static_cast<U>(offset)); };
  const auto target_len = static_cast<T>(len);

  std::vector<T> kept_ends;
  if (offset == 0 && n > 0 && stored.back() == target_len) {
    kept_ends.assign(stored.begin(), stored.end());
  } else {
    const auto k = static_cast<uint64_t>(
        std::partition_point(stored.begin(), stored.end(), [&](T end) { return rebased(end) < target_len; }) -
        stored.begin());
    const uint64_t kept = std::min(k + 1, n);
    kept_ends.resize(kept);
    for (uint64_t i = 0; i < kept; ++i) kept_ends[i] = std::min(rebased(stored[i]), target_len);
    keep_prefix(values.data, static_cast<int64_t>(kept));
  }
  // What a consumer relies on: positive, strictly ascending ends, the last one the length.
  for (size_t i = 0; i < kept_ends.size(); ++i) {
    const T previous = i == 0 ? T{0} : kept_ends[i - 1];
    if (kept_ends[i] <= previous) {
      return TarnelError::from_arrow(
          fmt::format("Invalid argument error: run ends must be positive and strictly increasing, got {} after {}",
                      static_cast<int64_t>(kept_ends[i]), static_cast<int64_t>(previous)));
    }
  }
  if ((kept_ends.empty() && len != 0) || (!kept_ends.empty() && kept_ends.back() != target_len)) {
    return TarnelError::from_arrow(fmt::format("Invalid argument error: the last run end must be the length {}", len));
  }
  ByteBuffer bytes = Buffer<T>::copy_from(std::span<const T>(kept_ends)).into_byte_buffer();
  ExportedArray rebuilt{ends.data_type, node(kept_ends.size(), NullBuffer{}, {std::move(bytes)})};
  return assemble(len, values_field, described, std::move(rebuilt), std::move(values));
}

TarnelResult<ExportedArray> runs_to_arrow(ExportedArray ends, ExportedArray values, uint64_t offset, uint64_t len,
                                          const DataType& ends_type, const Field& values_field,
                                          ValuesField described) {
  switch (ends_type.id()) {
    case TypeId::Int16:
      return to_arrow_run_array<int16_t>(std::move(ends), std::move(values), offset, len, values_field, described);
    case TypeId::Int32:
      return to_arrow_run_array<int32_t>(std::move(ends), std::move(values), offset, len, values_field, described);
    case TypeId::Int64:
      return to_arrow_run_array<int64_t>(std::move(ends), std::move(values), offset, len, values_field, described);
    default:
      return unsupported_run_ends(ends_type);
  }
}

TarnelResult<ExportedArray> export_runs(const RunEndExportHook& hook, const ArrayRef& array, const DataType& ends_type,
                                        const Field& values_field, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(StoredRuns runs, hook.runs(array));
  TN_ASSIGN_OR_RETURN(ExportedArray ends, to_arrow_with_type(std::move(runs.ends), ends_type, ctx));
  TN_ASSIGN_OR_RETURN(ExportedArray values, to_arrow_with_type(std::move(runs.values), values_field.data_type(), ctx));
  return runs_to_arrow(std::move(ends), std::move(values), runs.offset, array.len(), ends_type, values_field,
                       ValuesField::Constructed);
}

// The flat road: the rows cut into runs of equal rows, one value taken per
// run. This stands in for Arrow's cast of the flat values to runs, so the
// values are exported first and a run-ends type that cannot hold the runs
// is the cast's refusal, an Arrow error.
TarnelResult<ExportedArray> export_flat_runs(ArrayRef stepped, const DataType& ends_type, const Field& values_field,
                                             ExecutionCtx& ctx) {
  const uint64_t len = stepped.len();
  TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(stepped), ctx));
  ArrayRef flat = std::move(canonical).into_array();
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> starts, run_starts(flat, ctx));
  std::vector<uint64_t> ends(starts.begin() + (starts.empty() ? 0 : 1), starts.end());
  if (len > 0) ends.push_back(len);
  BufferMut<uint64_t> picks = BufferMut<uint64_t>::with_capacity(starts.size());
  for (const uint64_t start : starts) picks.push(start);
  ArrayRef indices = PrimitiveArray::from_buffer_mut(std::move(picks), Validity::non_nullable()).into_array();
  TN_ASSIGN_OR_RETURN(ArrayRef values, flat.take(indices));
  TN_ASSIGN_OR_RETURN(ExportedArray exported_values, to_arrow_with_type(std::move(values), values_field.data_type(), ctx));
  TarnelResult<ExportedArray> exported_ends = run_ends(ends_type, ends);
  if (!exported_ends.ok()) return TarnelError::from_arrow(std::string(exported_ends.error().message()));
  return runs_to_arrow(std::move(exported_ends).value(), std::move(exported_values), 0, len, ends_type, values_field,
                       ValuesField::Target);
}

}  // namespace

TarnelResult<ExportedArray> to_arrow_run_end(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  const DataType& ends_type = type.fields()[0].data_type();
  const Field& values_field = type.fields()[1];
  const uint64_t len = array.len();
  if (!array.is<Constant>()) {
    TN_ASSIGN_OR_RETURN(ArrayRef stepped, std::move(array).execute(ctx));
    const std::optional<RunEndExportHookRef> hook =
        ctx.session().get_or_insert_default<RunEndExportSession>()->hooks.find(stepped.encoding_id());
    if (hook) return export_runs(*hook->hook, stepped, ends_type, values_field, ctx);
    return export_flat_runs(std::move(stepped), ends_type, values_field, ctx);
  }
  // A constant is one run, never expanded: its one value is exported first,
  // then the run end is checked against the run-ends type. An empty or null
  // constant is the all-null array of the target type, whose values field is
  // the target's, before anything of the constant is looked at.
  const Scalar& scalar = ConstantArray::from_array(array)->scalar();
  if (len == 0 || scalar.is_null()) {
    return all_null_array(DataType::run_end_encoded(Field("run_ends", ends_type, false), values_field), len);
  }
  TN_ASSIGN_OR_RETURN(ExportedArray exported_values,
                      to_arrow_with_type(ConstantArray::make(scalar, 1), values_field.data_type(), ctx));
  const uint64_t ends[] = {len};
  TN_ASSIGN_OR_RETURN(ExportedArray exported_ends, run_ends(ends_type, ends));
  return assemble(len, values_field, ValuesField::Constructed, std::move(exported_ends), std::move(exported_values));
}

}  // namespace tarnel::arrow_detail
