// Take from a bit-packed array. A request for more than one row in eight
// decodes the array once and takes from the values; fewer rows are read from
// their blocks. The patches and the validity are taken along.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/mask/mask.hpp>

#include "bitpacked_blocks.hpp"
#include "bitpacked_gather.hpp"
#include "bitpacked_registration.hpp"
#include "bitpacked_thresholds.hpp"

namespace tarnel::fastlanes {

namespace {

// Indices come from files: every index a valid slot holds must address a
// row (negative ones never do). A null slot is read as row 0 and its stored
// value never reaches the blocks.
template <class I>
TarnelResult<void> check_indices(std::span<const I> codes, const Mask& valid, uint64_t len) {
  // The sweep finishes before take_values gathers anything, because its row callbacks pass the
  // indices on unchecked. One bad index therefore fails the whole take.
  for (size_t k = 0; k < codes.size(); ++k) {
    if (!valid.all_true() && !valid.values()->bit_buffer().value(k)) continue;
    if constexpr (std::is_signed_v<I>) {
      // The sign is tested before the cast below, which would turn -1 into 2^64 - 1 and report it
      // as a row past the end instead of a negative index.
      if (codes[k] < I{0}) return TarnelError::assertion_failed("index must be expressible as usize");
    }
    if (static_cast<uint64_t>(codes[k]) >= len) return TarnelError::out_of_bounds(static_cast<uint64_t>(codes[k]), 0, len);
  }
  return ok();
}

template <class U, class I>
TarnelResult<BufferMut<U>> take_values(const BitPackedArray& array, std::span<const I> codes, const Mask& valid) {
  TN_TRY(check_indices(codes, valid, array.len()));
  // The gather writes into spare capacity, so the length stays 0 until all codes.size() slots are
  // filled.
  BufferMut<U> out = BufferMut<U>::with_capacity(codes.size());
  const I* at = codes.data();
  if (valid.all_true()) {
    gather::packed_values<U>(array, codes.size(), [at](uint64_t k) { return static_cast<uint64_t>(at[k]); },
                             gather::kTakeWholeBlock, out.spare_capacity().data());
  } else {
    const BitBuffer& bits = valid.values()->bit_buffer();
    // Row 0 exists whenever a null slot gets here: with fewer than eight rows, rows / 8 is 0 and
    // any non-empty request has already gone to the decoding branch.
    gather::packed_values<U>(
        array, codes.size(), [&](uint64_t k) { return bits.value(k) ? static_cast<uint64_t>(at[k]) : uint64_t{0}; },
        gather::kTakeWholeBlock, out.spare_capacity().data());
  }
  out.set_len(codes.size());
  return out;
}

TarnelResult<ArrayRef> bitpacked_take_rows(const BitPackedArray& array, const ArrayRef& codes, ExecutionCtx& ctx) {
  if (!codes.dtype().is_int()) {
    return TarnelError::mismatched_types("integer indices", codes.dtype().to_string());
  }
  // For 800 rows the limit is 100: 100 indices are read from their blocks, 101 decode the array.
  if (thresholds::take_decodes_whole(codes.len(), array.len())) {
    TN_ASSIGN_OR_RETURN(PrimitiveArray decoded, unpack_to_primitive(array, ctx));
    TN_ASSIGN_OR_RETURN(ArrayRef taken, decoded.take(codes, ctx));
    return taken;
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, to_primitive(codes, ctx));
  TN_ASSIGN_OR_RETURN(Mask valid, indices.validity().to_logical(indices.len(), ctx));
  // With no valid index there is no row to read, so neither blocks nor patches are touched. The
  // type is made nullable because the nulls come from the indices, even if the array itself has
  // none.
  if (valid.all_false()) {
    return ConstantArray::make(Scalar::null(array.array().dtype().as_nullable()), codes.len());
  }
  // Signed and unsigned types of one width share the unsigned code, since only bits are moved;
  // reinterpret_cast_ restores the array's own type at the end.
  return match_each_unsigned_integer_ptype(
      ptype_to_unsigned(array.ptype()), [&]<class U>() -> TarnelResult<ArrayRef> {
        TN_ASSIGN_OR_RETURN(BufferMut<U> out, match_each_integer_ptype(indices.ptype(), [&]<class I>() {
                              return take_values<U, I>(array, indices.as_slice<I>(), valid);
                            }));
        // Patches write values only: validity stays the array's, as in decoding.
        if (const std::optional<Patches> patches = array.patches()) {
          // Patches must come after the gather, as they overwrite the packed value in each output
          // slot whose row is patched.
          TN_ASSIGN_OR_RETURN(std::optional<Patches> taken, patches->take(indices.array(), ctx));
          if (taken) {
            TN_TRY(blocks::write_patches<U>(out.as_mut_slice(), *taken, U{0}, ctx));
          }
        }
        TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
        // Taken with the same indices as the values, so that slots line up; a null index has row
        // 0's value in its slot, which this validity has to mask.
        TN_ASSIGN_OR_RETURN(Validity taken_validity, validity.take(indices.array(), ctx));
        PrimitiveArray result = PrimitiveArray::from_buffer_mut(std::move(out), std::move(taken_validity))
                                    .reinterpret_cast_(array.ptype());
        return std::move(result).into_array();
      });
}

// Declines with an empty optional on non-integer codes, where a direct call to bitpacked_take
// returns an error.
TarnelResult<std::optional<ArrayRef>> take_kernel(const ArrayRef& values, const ArrayRef& codes, ExecutionCtx& ctx) {
  const std::optional<BitPackedArray> array = BitPackedArray::from_array(values);
  if (!array || !codes.dtype().is_int()) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(ArrayRef out, bitpacked_take_rows(*array, codes, ctx));
  return std::optional<ArrayRef>(std::move(out));
}

struct BitPackedTake {
  using Encoding = BitPacked;
  static constexpr std::string_view name = "BitPacked";
  static constexpr auto take = &take_kernel;
};

}  // namespace

TarnelResult<ArrayRef> bitpacked_take(const BitPackedArray& array, const ArrayRef& indices, ExecutionCtx& ctx) {
  return bitpacked_take_rows(array, indices, ctx);
}

// The codes lookup is registered for the same pair of encodings but answers only for child 0, the
// dictionary's codes; this kernel serves a bit-packed values child.
void register_bitpacked_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), BitPacked::id(), registered_execute_parent_kernel<BitPacked, TakeExecuteAdaptor<BitPackedTake>>());
}

}  // namespace tarnel::fastlanes
