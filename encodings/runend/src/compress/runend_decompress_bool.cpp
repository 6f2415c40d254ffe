// Decoding runs of booleans. The output is pre-filled with the value more
// runs carry, so only the other runs are written, each as a range fill of
// whole bytes; the validity likewise.
#include <fmt/format.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>

#include "runend_decode.hpp"
#include "tarnel/runend/runend_compress.hpp"
#include "tarnel/runend/trimmed_run_ends.hpp"

namespace tarnel::runend {

namespace {

bool majority(uint64_t set, uint64_t total) { return set > total - set; }

template <class E>
TarnelResult<ArrayRef> expand_bool_runs_typed(std::span<const E> ends, const BitBuffer& values, const Mask& mask,
                                              Nullability nullability, uint64_t offset, uint64_t length) {
  const uint64_t runs = ends.size();
  const MaskValues* partial = mask.values();
  // A null run's value reads false whatever is stored for it.
  const auto value_of = [&](size_t run) { return values.value(run) && (partial == nullptr || partial->bit_buffer().value(run)); };
  const bool value_fill = majority(values.true_count(), runs);
  const bool valid_fill = partial == nullptr || majority(partial->true_count(), runs);
  // The length may come from a file: memory that cannot be had is an error.
  TN_ASSIGN_OR_RETURN(BitBufferMut decoded, BitBufferMut::try_with_capacity(length));
  decoded.append_n(value_fill, length);
  BitBufferMut valid = BitBufferMut::empty();
  if (partial != nullptr) {
    TN_ASSIGN_OR_RETURN(valid, BitBufferMut::try_with_capacity(length));
    valid.append_n(valid_fill, length);
  }
  TN_ASSIGN_OR_RETURN(TrimmedRunEnds<E> walk, trimmed_run_ends<E>(ends, offset, length));
  uint64_t filled = 0;
  while (const std::optional<uint64_t> end = walk.next()) {
    const size_t run = walk.run();
    if (*end > filled) {
      const bool value = value_of(run);
      if (value != value_fill) decoded.fill_range(filled, *end, value);
      if (partial != nullptr) {
        const bool is_valid = partial->bit_buffer().value(run);
        if (is_valid != valid_fill) valid.fill_range(filled, *end, is_valid);
      }
    }
    filled = *end;
  }
  TN_TRY(walk.status());
  Validity validity = partial != nullptr ? Validity::from_bit_buffer(std::move(valid).freeze(), Nullability::Nullable)
                                         : Validity::from_nullability(nullability);
  return BoolArray::make(std::move(decoded).freeze(), std::move(validity)).into_array();
}

}  // namespace

TarnelResult<ArrayRef> expand_bool_runs(const PrimitiveArray& ends, const BoolArray& values, uint64_t offset,
                                        uint64_t length, ExecutionCtx& ctx) {
  TN_TRY(detail::check_runs(ends, values.len(), length, 1));
  TN_ASSIGN_OR_RETURN(Mask mask, detail::run_mask(values.array(), ctx));
  if (mask.all_false()) return ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), length);
  const BitBuffer bits = values.bit_buffer();
  const Nullability nullability = values.dtype().nullability();
  return match_each_unsigned_integer_ptype(ends.ptype(), [&]<class E>() {
    return expand_bool_runs_typed<E>(ends.as_slice<E>(), bits, mask, nullability, offset, length);
  });
}

}  // namespace tarnel::runend
