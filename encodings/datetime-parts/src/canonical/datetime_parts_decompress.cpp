// Decoding to the canonical timestamp column: days first, then seconds, then
// subseconds accumulated in place into one i64 buffer, one typed loop per part,
// block by block.
#include <algorithm>
#include <optional>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/extension/extension.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/dtype/temporal/timestamp.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "tarnel/array/executor/execution.hpp"
#include "tarnel/datetime-parts/datetime_parts.hpp"

namespace tarnel::datetime_parts {

namespace {

bool is_primitive_array(const ArrayRef& array) { return array.is<Primitive>(); }
bool is_canonical_array(const ArrayRef& array) { return array.is_canonical(); }

// One part added into rows [start, start + out.size()) of the output,
// wrapping; a u64 part is read by its bits.
enum class Pass : uint8_t { Days, Seconds, Subseconds };

// Each part's value widened to 64 bits as it is added: signed parts by
// their sign, unsigned ones (u64 among them) by their bits.
template <class T>
uint64_t widened(T value) {
  return static_cast<uint64_t>(static_cast<int64_t>(value));
}

// Days: out = (days * 86400) * f; seconds: out += seconds * f; subseconds:
// out += subseconds. Its own function, so that the compiler knows the
// output aliases neither the part nor the factor.
template <Pass kPass, class T>
void add_part(const T* __restrict v, const uint64_t factor, int64_t* __restrict o, const size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if constexpr (kPass == Pass::Days) {
      o[i] = static_cast<int64_t>(widened(v[i]) * factor);
    } else if constexpr (kPass == Pass::Seconds) {
      o[i] = static_cast<int64_t>(static_cast<uint64_t>(o[i]) + widened(v[i]) * factor);
    } else {
      o[i] = static_cast<int64_t>(static_cast<uint64_t>(o[i]) + widened(v[i]));
    }
  }
}

template <Pass kPass>
void accumulate(const PrimitiveArray& part, uint64_t factor, size_t start, std::span<int64_t> out) {
  match_each_integer_ptype(part.ptype(), [&]<class T>() {
    const std::span<const T> values = part.as_slice<T>();
    if (start >= values.size()) return;
    add_part<kPass, T>(values.data() + start, factor, out.data(), std::min(values.size() - start, out.size()));
  });
}

// A part every row shares (timestamps of whole seconds have constant
// subseconds), widened as the rows' would be: added to the rows without
// decoding the part. None for a part that varies, or is null.
std::optional<uint64_t> constant_part(const ArrayRef& part) {
  const std::optional<Scalar> scalar = as_constant(part);
  if (!scalar || scalar->is_null() || !part.dtype().is_primitive() || !ptype_is_int(part.dtype().as_ptype()))
    return std::nullopt;
  return match_each_integer_ptype(part.dtype().as_ptype(), [&]<class T>() -> std::optional<uint64_t> {
    const std::optional<T> value = scalar->as_primitive().typed_value<T>();
    if (!value) return std::nullopt;
    return widened(*value);
  });
}

// Rows a block of output holds while the three parts are added into it, so
// that the block stays in the cache between the passes.
constexpr size_t kBlockRows = 2048;

TarnelResult<const TimestampOptions*> timestamp_options(const DType& dtype) {
  if (!dtype.is_extension()) return TarnelError::compute("expected dtype to be DType::Extension variant");
  const TimestampDType* timestamp = TimestampDType::downcast(*dtype.as_extension());
  if (timestamp == nullptr) return TarnelError::compute("must decode TemporalMetadata from extension metadata");
  if (timestamp->metadata().unit == TimeUnit::Days) {
    return TarnelError::invalid_argument("cannot decode into TimeUnit::D");
  }
  return &timestamp->metadata();
}

}  // namespace

TarnelResult<ExecutionStep> DateTimeParts::execute(ArrayRef array, ExecutionCtx& ctx) {
  {
    const DateTimePartsArray view = *DateTimePartsArray::from_array(array);
    if (!view.days().is<Primitive>()) return ExecutionStep::execute_slot(std::move(array), 0, &is_primitive_array);
    // A constant part is added as it is.
    if (!view.seconds().is_canonical() && !constant_part(view.seconds())) {
      return ExecutionStep::execute_slot(std::move(array), 1, &is_canonical_array);
    }
    if (!view.subseconds().is_canonical() && !constant_part(view.subseconds())) {
      return ExecutionStep::execute_slot(std::move(array), 2, &is_canonical_array);
    }
  }
  const DateTimePartsArray view = *DateTimePartsArray::from_array(std::move(array));
  TN_ASSIGN_OR_RETURN(const TimestampOptions* options, timestamp_options(view.dtype()));
  const auto factor = static_cast<uint64_t>(*units_per_second(options->unit));
  const PrimitiveArray days = *PrimitiveArray::from_array(view.days());
  TN_ASSIGN_OR_RETURN(Validity validity, view.days().validity());

  const size_t n = days.len();
  auto values = BufferMut<int64_t>::with_capacity(n);
  values.set_len(n);
  const std::optional<uint64_t> same_seconds = constant_part(view.seconds());
  const std::optional<uint64_t> same_subseconds = constant_part(view.subseconds());
  std::optional<PrimitiveArray> seconds;
  std::optional<PrimitiveArray> subseconds;
  if (!same_seconds) {
    TN_ASSIGN_OR_RETURN(seconds, to_primitive(view.seconds(), ctx));
  }
  if (!same_subseconds) {
    TN_ASSIGN_OR_RETURN(subseconds, to_primitive(view.subseconds(), ctx));
  }
  // What the constant parts add to every row.
  const uint64_t shared = same_seconds.value_or(0) * factor + same_subseconds.value_or(0);
  const uint64_t day_factor = factor * static_cast<uint64_t>(kSecondsPerDay);
  const std::span<int64_t> out = values.as_mut_slice();
  for (size_t start = 0; start < n; start += kBlockRows) {
    const std::span<int64_t> block = out.subspan(start, std::min(kBlockRows, n - start));
    accumulate<Pass::Days>(days, day_factor, start, block);
    if (seconds) accumulate<Pass::Seconds>(*seconds, factor, start, block);
    if (subseconds) accumulate<Pass::Subseconds>(*subseconds, 1, start, block);
    if (shared != 0) {
      for (int64_t& row : block) row = static_cast<int64_t>(static_cast<uint64_t>(row) + shared);
    }
  }

  const Nullability nullability = validity.nullability();
  ArrayRef storage = PrimitiveArray::from_buffer_mut(std::move(values), std::move(validity)).into_array();
  const DType dtype = Timestamp::dtype(options->unit, options->tz, nullability);
  return ExecutionStep::finished(ExtensionArray::make(dtype.as_extension(), std::move(storage)));
}

}  // namespace tarnel::datetime_parts
