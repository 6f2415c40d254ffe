// Finding the runs of a primitive column, and the narrowing of integer arrays
// that makes the run ends as small as their largest value allows.
#include <cstring>
#include <limits>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "tarnel/runend/runend_compress.hpp"

namespace tarnel::runend {

namespace {

// The value's bits as an unsigned integer of its width: runs compare bit
// patterns, so a float column decodes to exactly its input.
template <class T>
auto bits_of(T value) {
  using Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
                                  std::conditional_t<sizeof(T) == 2, uint16_t,
                                                     std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
  Bits bits;
  std::memcpy(&bits, &value, sizeof(T));
  return bits;
}

template <class T>
struct Runs {
  BufferMut<uint64_t> ends = BufferMut<uint64_t>::empty();
  BufferMut<T> values = BufferMut<T>::empty();
  BitBufferMut valid = BitBufferMut::empty();
};

// Rows without nulls: a run closes where the bits change; it stores the value of its rows.
template <class T>
Runs<T> find_runs(std::span<const T> rows) {
  Runs<T> runs;
  if (rows.empty()) return runs;
  T current = rows[0];
  for (size_t i = 1; i < rows.size(); ++i) {
    if (bits_of(rows[i]) != bits_of(current)) {
      runs.ends.push(i);
      runs.values.push(current);
      current = rows[i];
    }
  }
  runs.ends.push(rows.size());
  runs.values.push(current);
  return runs;
}

// Rows with a validity: consecutive nulls form one run (their hidden values
// are never read) and a null run stores zero.
template <class T>
Runs<T> find_nullable_runs(std::span<const T> rows, const BitBuffer& valid) {
  Runs<T> runs;
  if (rows.empty()) return runs;
  const auto close = [&](size_t end, bool is_valid, T value) {
    runs.ends.push(end);
    runs.values.push(is_valid ? value : T{});
    runs.valid.append(is_valid);
  };
  bool current_valid = valid.value(0);
  T current = rows[0];
  for (size_t i = 1; i < rows.size(); ++i) {
    const bool is_valid = valid.value(i);
    const bool same = is_valid == current_valid && (!is_valid || bits_of(rows[i]) == bits_of(current));
    if (!same) {
      close(i, current_valid, current);
      current_valid = is_valid;
      current = rows[i];
    }
  }
  close(rows.size(), current_valid, current);
  return runs;
}

// The ends narrowed and marked strictly sorted, which the run search may rely on.
TarnelResult<ArrayRef> finish_ends(BufferMut<uint64_t> ends, ExecutionCtx& ctx) {
  const PrimitiveArray wide = PrimitiveArray::from_buffer_mut(std::move(ends), Validity::non_nullable());
  TN_ASSIGN_OR_RETURN(PrimitiveArray narrowed, wide.minimize_width(ctx));
  ArrayRef narrow = std::move(narrowed).into_array();
  narrow.statistics().set(Stat::IsStrictSorted, StatValue::exact(Scalar::from_bool(true)));
  return narrow;
}

template <class T>
TarnelResult<std::pair<ArrayRef, ArrayRef>> encode_typed(const PrimitiveArray& array, const Validity& validity,
                                                         ExecutionCtx& ctx) {
  const std::span<const T> rows = array.as_slice<T>();
  Runs<T> runs;
  Validity values_validity = Validity::from_nullability(array.array().dtype().nullability());
  if (validity.is_array()) {
    TN_ASSIGN_OR_RETURN(BoolArray valid, to_bool(validity.array(), ctx));
    runs = find_nullable_runs<T>(rows, valid.bit_buffer());
    BitBuffer run_bits = std::move(runs.valid).freeze();
    // No runs keep the input's form: a validity array, empty like the values.
    values_validity = rows.empty()
                          ? Validity::from_array(BoolArray::from_bit_buffer(std::move(run_bits)).into_array())
                          : Validity::from_bit_buffer(std::move(run_bits), Nullability::Nullable);
  } else {
    runs = find_runs<T>(rows);
  }
  TN_ASSIGN_OR_RETURN(ArrayRef ends, finish_ends(std::move(runs.ends), ctx));
  ArrayRef values = PrimitiveArray::from_buffer_mut(std::move(runs.values), std::move(values_validity)).into_array();
  return std::pair<ArrayRef, ArrayRef>(std::move(ends), std::move(values));
}

}  // namespace

TarnelResult<std::pair<ArrayRef, ArrayRef>> encode_primitive_runs(const PrimitiveArray& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.array().validity());
  if (validity.kind() == Validity::Kind::AllInvalid) {
    ArrayRef ends = PrimitiveArray::from_values<uint64_t>({array.len()}, Validity::non_nullable()).into_array();
    ends.statistics().set(Stat::IsStrictSorted, StatValue::exact(Scalar::from_bool(true)));
    return std::pair<ArrayRef, ArrayRef>(std::move(ends), ConstantArray::make(Scalar::null(array.array().dtype()), 1));
  }
  return match_each_ptype(array.ptype(), [&]<class T>() { return encode_typed<T>(array, validity, ctx); });
}

}  // namespace tarnel::runend
