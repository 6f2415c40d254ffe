// Decoding to the canonical timestamp column: days first, then seconds, then
// subseconds accumulated in place into one i64 buffer, one typed loop per part,
// block by block.
#include <algorithm>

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

// Days: out = (days * 86400) * f; seconds: out += seconds * f; subseconds: out += subseconds.
template <Pass kPass>
void accumulate(const PrimitiveArray& part, uint64_t factor, size_t start, std::span<int64_t> out) {
  match_each_integer_ptype(part.ptype(), [&]<class T>() {
    const std::span<const T> values = part.as_slice<T>();
    if (start >= values.size()) return;
    const size_t n = std::min(values.size() - start, out.size());
    int64_t* o = out.data();
    const T* v = values.data() + start;
    for (size_t i = 0; i < n; ++i) {
      const auto widened = static_cast<uint64_t>(static_cast<int64_t>(v[i]));
      if constexpr (kPass == Pass::Days) {
        o[i] = static_cast<int64_t>(widened * factor);
      } else if constexpr (kPass == Pass::Seconds) {
        o[i] = static_cast<int64_t>(static_cast<uint64_t>(o[i]) + widened * factor);
      } else {
        o[i] = static_cast<int64_t>(static_cast<uint64_t>(o[i]) + widened);
      }
    }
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
    if (!view.seconds().is_canonical()) {
      return ExecutionStep::execute_slot(std::move(array), 1, &is_canonical_array);
    }
    if (!view.subseconds().is_canonical()) {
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
  TN_ASSIGN_OR_RETURN(PrimitiveArray seconds, to_primitive(view.seconds(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray subseconds, to_primitive(view.subseconds(), ctx));
  const uint64_t day_factor = factor * static_cast<uint64_t>(kSecondsPerDay);
  const std::span<int64_t> out = values.as_mut_slice();
  for (size_t start = 0; start < n; start += kBlockRows) {
    const std::span<int64_t> block = out.subspan(start, std::min(kBlockRows, n - start));
    accumulate<Pass::Days>(days, day_factor, start, block);
    accumulate<Pass::Seconds>(seconds, factor, start, block);
    accumulate<Pass::Subseconds>(subseconds, 1, start, block);
  }

  const Nullability nullability = validity.nullability();
  ArrayRef storage = PrimitiveArray::from_buffer_mut(std::move(values), std::move(validity)).into_array();
  const DType dtype = Timestamp::dtype(options->unit, options->tz, nullability);
  return ExecutionStep::finished(ExtensionArray::make(dtype.as_extension(), std::move(storage)));
}

}  // namespace tarnel::datetime_parts
