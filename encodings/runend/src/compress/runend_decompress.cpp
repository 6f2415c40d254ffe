// Decoding runs of numbers and of string or binary views, and the encoding's
// execute step, which picks the decoder by the array's type.
#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "runend_decode.hpp"
#include "tarnel/runend/runend_compress.hpp"
#include "tarnel/runend/trimmed_run_ends.hpp"

namespace tarnel::runend {

namespace {

// Fills rows [from, to) of `out` with `value`, run by run; `zero` for null
// runs. Writes stay inside the reservation: the walk never yields an end
// beyond the length nor below the previous one.
template <class E, class T>
TarnelResult<Validity> expand_runs(std::span<const E> ends, std::span<const T> values, const Mask& mask,
                                   uint64_t offset, uint64_t length, T zero, T* out) {
  // Turns runs into plain rows. The execute step brings ends and values to their canonical arrays,
  // the decoders check counts and length, the values' validity becomes a mask over the runs, and
  // one shared loop writes the rows for numbers and views alike. That loop fills memory that is
  // reserved but not yet set, so the walk's status has to be asked before the caller sets the
  // output's length. Booleans go to a decoder of their own, and an all-null mask skips the loop
  // for zeroed rows.
  TN_ASSIGN_OR_RETURN(TrimmedRunEnds<E> runs, trimmed_run_ends<E>(ends, offset, length));
  uint64_t filled = 0;
  // Only a mask with both valid and null runs carries bits. The callers deal with an all-null one
  // first, so without bits each run is valid and the second loop need not test.
  if (const MaskValues* partial = mask.values()) {
    const BitBuffer& valid = partial->bit_buffer();
    TN_ASSIGN_OR_RETURN(BitBufferMut bits, BitBufferMut::try_with_capacity(length));
    while (const std::optional<uint64_t> end = runs.next()) {
      const size_t run = runs.run();
      const bool is_valid = valid.value(run);
      // With ends 2, 5, 9, offset 1 and length 6 the walk yields 1, 4, 6, so the runs fill rows 0
      // to 1, 1 to 4 and 4 to 6, upper bounds excluded. A run whose trimmed end repeats the
      // previous one writes nothing.
      std::fill(out + filled, out + *end, is_valid ? values[run] : zero);
      // One bit per row written keeps the validity as long as the filled part of the output.
      bits.append_n(is_valid, *end - filled);
      filled = *end;
    }
    // The loop stops the same way for exhausted and for broken ends; only the status tells them
    // apart. It also refuses runs that stop short: ends 2, 5 at offset 0 with length 6 leave row 5
    // unwritten.
    TN_TRY(runs.status());
    return Validity::from_bit_buffer(std::move(bits).freeze(), Nullability::Nullable);
  }
  while (const std::optional<uint64_t> end = runs.next()) {
    std::fill(out + filled, out + *end, values[runs.run()]);
    filled = *end;
  }
  TN_TRY(runs.status());
  // A placeholder: both callers replace it with the validity that fits the values' type when the
  // mask has no bits.
  return Validity::all_valid();
}

template <class T>
TarnelResult<ArrayRef> decompress_typed(const PrimitiveArray& ends, std::span<const T> values, const Mask& mask,
                                        Nullability nullability, uint64_t offset, uint64_t length) {
  // The length may come from a file: memory that cannot be had is an error.
  if (mask.all_false()) {
    // Neither the ends nor the stored values are read on this path, since no row has a value to
    // show.
    TN_ASSIGN_OR_RETURN(BufferMut<T> zeros, BufferMut<T>::try_zeroed(length));
    return PrimitiveArray::from_buffer_mut(std::move(zeros), Validity::all_invalid()).into_array();
  }
  TN_ASSIGN_OR_RETURN(BufferMut<T> out, BufferMut<T>::try_with_capacity(length));
  TN_ASSIGN_OR_RETURN(Validity validity,
                      match_each_unsigned_integer_ptype(ends.ptype(), [&]<class E>() {
                        return expand_runs<E, T>(ends.as_slice<E>(), values, mask, offset, length, T{},
                                                 out.spare_capacity().data());
                      }));
  // The length is set only after the walk has succeeded, when all rows up to it are written. On an
  // error the buffer is dropped while still empty, so unset memory is never exposed.
  out.set_len(length);
  // Without bits all runs are valid here, and the values' nullability decides the form, so that a
  // non-nullable input does not come out nullable.
  if (!mask.values()) validity = Validity::from_nullability(nullability);
  return PrimitiveArray::from_buffer_mut(std::move(out), std::move(validity)).into_array();
}

}  // namespace

namespace detail {

// A validity stored as an array is resolved here over the runs, which costs one entry per run
// instead of one per decoded row.
TarnelResult<Mask> run_mask(const ArrayRef& values, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, values.validity());
  return validity.to_logical(values.len(), ctx);
}

TarnelResult<void> check_runs(const PrimitiveArray& ends, uint64_t num_values, uint64_t length, size_t width) {
  if (!ends.array().dtype().is_unsigned_int()) {
    return TarnelError::other(fmt::format("run ends must be unsigned integers, was {}", ends.array().dtype()));
  }
  // The loops index values and mask bits by the run's number in the ends, so a shorter values
  // array would be read past its end.
  if (ends.len() != num_values) {
    return TarnelError::other(fmt::format("run ends len != run values len, {} != {}", ends.len(), num_values));
  }
  // A length from a file may be beyond any buffer: refuse it rather than stop in the allocator.
  if (length > static_cast<uint64_t>(PTRDIFF_MAX) / 2 / width) {
    // Dividing the limit by the row width avoids the overflow that multiplying the length could
    // cause. With a 64-bit ptrdiff_t, 8-byte rows are accepted up to a length of 2^59 - 1.
    return TarnelError::other(fmt::format("cannot decode {} rows of runs", length));
  }
  return ok();
}

}  // namespace detail

TarnelResult<ArrayRef> decompress_primitive(const PrimitiveArray& ends, const PrimitiveArray& values, uint64_t offset,
                                            uint64_t length, ExecutionCtx& ctx) {
  const PType ptype = values.ptype();
  TN_TRY(detail::check_runs(ends, values.len(), length, ptype_byte_width(ptype)));
  TN_ASSIGN_OR_RETURN(Mask mask, detail::run_mask(values.array(), ctx));
  const Nullability nullability = values.array().dtype().nullability();
  return match_each_ptype(ptype, [&]<class T>() {
    return decompress_typed<T>(ends, values.as_slice<T>(), mask, nullability, offset, length);
  });
}

TarnelResult<ArrayRef> decompress_varbinview(const PrimitiveArray& ends, const VarBinViewArray& values,
                                             uint64_t offset, uint64_t length, ExecutionCtx& ctx) {
  TN_TRY(detail::check_runs(ends, values.len(), length, sizeof(BinaryView)));
  TN_ASSIGN_OR_RETURN(Mask mask, detail::run_mask(values.array(), ctx));
  const DType& dtype = values.dtype();
  if (mask.all_false()) {
    // A zeroed view is an empty string, so no view refers to a data buffer and the buffer list can
    // be empty.
    TN_ASSIGN_OR_RETURN(BufferMut<BinaryView> empty_views, BufferMut<BinaryView>::try_zeroed(length));
    return VarBinViewArray::new_unchecked(std::move(empty_views).freeze(), {}, dtype, Validity::all_invalid())
        .into_array();
  }
  // Views are copied whole; the bytes they point into stay in the shared data buffers.
  TN_ASSIGN_OR_RETURN(BufferMut<BinaryView> out, BufferMut<BinaryView>::try_with_capacity(length));
  TN_ASSIGN_OR_RETURN(Validity validity, match_each_unsigned_integer_ptype(ends.ptype(), [&]<class E>() {
                        // Null runs get the empty view, so a null row never points into the data
                        // buffers.
                        return expand_runs<E, BinaryView>(ends.as_slice<E>(), values.views(), mask, offset, length,
                                                          BinaryView::empty(), out.spare_capacity().data());
                      }));
  out.set_len(length);
  if (!mask.values()) validity = Validity::from_nullability(dtype.nullability());
  // Views name their data buffer by its index, so the values' buffers must be passed on complete
  // and in the same order.
  return VarBinViewArray::new_handle_unchecked(BufferHandle(std::move(out).freeze().into_byte_buffer()),
                                               values.buffers(), dtype, std::move(validity))
      .into_array();
}

TarnelResult<ExecutionStep> RunEnd::execute(ArrayRef array, ExecutionCtx& ctx) {
  const RunEndArray view = *RunEndArray::from_array(std::move(array));
  const DType& dtype = view.array().dtype();
  const uint64_t offset = view.offset();
  const uint64_t length = view.len();
  // The ends are executed first, whatever the values' type.
  TN_ASSIGN_OR_RETURN(PrimitiveArray ends, to_primitive(view.ends(), ctx));
  ArrayRef decoded;
  if (dtype.is_boolean()) {
    TN_ASSIGN_OR_RETURN(BoolArray values, to_bool(view.values(), ctx));
    TN_ASSIGN_OR_RETURN(decoded, expand_bool_runs(ends, values, offset, length, ctx));
  } else if (dtype.is_primitive()) {
    TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(view.values(), ctx));
    TN_ASSIGN_OR_RETURN(decoded, decompress_primitive(ends, values, offset, length, ctx));
  } else if (dtype.is_utf8() || dtype.is_binary()) {
    TN_ASSIGN_OR_RETURN(VarBinViewArray values, to_varbinview(view.values(), ctx));
    TN_ASSIGN_OR_RETURN(decoded, decompress_varbinview(ends, values, offset, length, ctx));
  } else {
    // Other types, such as structs and lists, end here. The ends have been executed by then, so an
    // error in them is reported before the unsupported type.
    return TarnelError::other(fmt::format("Unsupported RunEnd value type: {}", dtype));
  }
  return ExecutionStep::finished(std::move(decoded));
}

}  // namespace tarnel::runend
