// Bit-packing a primitive integer array: the width histogram, the choice of
// width, packing block by block and the exceptions that become patches.
#include <bit>

#include <fmt/format.h>

#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/array/stats/trace_warn.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fl_kernels.hpp"

namespace tarnel::fastlanes {

namespace {

// The smallest width that holds the value: 0 needs 0 bits, 5 needs 3, and 255 needs 8. A negative
// number seen as unsigned has its top bit set and so needs the full width.
template <class U>
unsigned significant_bits(U value) {
  return fl_bits<U> - static_cast<unsigned>(std::countl_zero(value));
}

// Walks the rows with their validity: `f(row, value, valid)`.
template <class U, class F>
void for_each_row(std::span<const U> values, const Mask& valid, F&& f) {
  // The two uniform cases are split off because a bitmap is read only for a mixed mask; they also
  // spare a bit lookup per row.
  if (valid.all_true()) {
    for (size_t i = 0; i < values.size(); ++i) f(i, values[i], true);
  } else if (valid.all_false()) {
    for (size_t i = 0; i < values.size(); ++i) f(i, values[i], false);
  } else {
    const BitBuffer& bits = valid.values()->bit_buffer();
    for (size_t i = 0; i < values.size(); ++i) f(i, values[i], bits.value(i));
  }
}

// Resolves the validity to one mask over the rows. This may have to compute a validity array,
// hence the context and the possible error.
TarnelResult<Mask> valid_rows(const PrimitiveArray& array, ExecutionCtx& ctx) {
  return array.validity().to_logical(array.len(), ctx);
}

// The array's bits as the unsigned type of its width.
PrimitiveArray as_unsigned(const PrimitiveArray& array) {
  // Changes the type only, not the bits, so one set of unsigned kernels serves signed arrays as
  // well.
  return array.reinterpret_cast_(ptype_to_unsigned(array.ptype()));
}

// Packs whole blocks in place and the tail through a scratch block. 2500 values at width 3 give 2
// full blocks and a tail of 452 values, so 3 blocks of 384 bytes, 1152 in all, the size validate
// computes for offset 0.
template <class U>
ByteBuffer pack_into_chunks(std::span<const U> values, unsigned width) {
  // Zero bits per value means zero bytes, which is also what validate expects; the kernels are not
  // called.
  if (width == 0) return BufferMut<U>::with_capacity(0).freeze().into_byte_buffer();
  const size_t n = values.size();
  const size_t blocks = (n + FL_CHUNK_SIZE - 1) / FL_CHUNK_SIZE;
  const size_t words = fl_packed_words<U>(width);
  BufferMut<U> out = BufferMut<U>::with_capacity(blocks * words);
  // The kernels write into reserved memory that the buffer does not yet count as its contents;
  // set_len below claims it once every block has been written.
  U* dst = out.spare_capacity().data();
  const FlTypedKernels<U>& kernels = fl_kernels().of<U>();
  const size_t full = n / FL_CHUNK_SIZE;
  for (size_t b = 0; b < full; ++b) kernels.pack(width, values.data() + b * FL_CHUNK_SIZE, dst + b * words);
  if (full < blocks) {
    // Positions past the last value pack as zeros.
    alignas(64) U scratch[FL_CHUNK_SIZE] = {};
    // The kernel reads a full 1024 values, so packing the tail where it lies would read past the
    // end of the input.
    std::copy(values.begin() + static_cast<ptrdiff_t>(full * FL_CHUNK_SIZE), values.end(), scratch);
    kernels.pack(width, scratch, dst + full * words);
  }
  out.set_len(blocks * words);
  return std::move(out).freeze().into_byte_buffer();
}

// The smallest unsigned index type whose largest value exceeds every row number.
PType patch_index_ptype(uint64_t n) {
  // The type's largest value is kept out of use as a row number, with one row to spare: 254 rows,
  // the last being 253, use U8, while 255 rows already move to U16.
  if (n < 255) return PType::U8;
  if (n < 65535) return PType::U16;
  if (n < 4294967295ULL) return PType::U32;
  return PType::U64;
}

// Gathers the valid rows too wide for the chosen width, in ascending row order, as the patch
// readers need. `expected` only sizes the buffers.
template <class U, class I>
TarnelResult<std::optional<Patches>> collect_exceptions(const PrimitiveArray& array, std::span<const U> values,
                                                        unsigned width, uint64_t expected, const Mask& valid) {
  const size_t n = values.size();
  BufferMut<I> indices = BufferMut<I>::with_capacity(expected);
  BufferMut<U> patch_values = BufferMut<U>::with_capacity(expected);
  BufferMut<uint64_t> chunk_offsets = BufferMut<uint64_t>::with_capacity((n + FL_CHUNK_SIZE - 1) / FL_CHUNK_SIZE);
  for_each_row<U>(values, valid, [&](size_t i, U value, bool is_valid) {
    // Recorded before the block's first row is examined, so each entry counts the exceptions of
    // earlier blocks. Exceptions at rows 3, 1500 and 1600 of 2500 give the offsets 0, 1, 3. A
    // block without exceptions still gets its entry.
    if (i % FL_CHUNK_SIZE == 0) chunk_offsets.push(indices.len());
    // Null rows are passed over, as the histogram counts them at width 0; their stored value
    // carries no meaning.
    if (is_valid && significant_bits(value) > width) {
      indices.push(static_cast<I>(i));
      patch_values.push(value);
    }
  });
  // Reached when a histogram passed in by the caller announced exceptions that the rows do not
  // have.
  if (indices.is_empty()) return std::optional<Patches>();
  // No null row is ever collected, so the values are all valid; the choice here only follows
  // whether the array's type admits nulls.
  const Validity patch_validity = array.validity().kind() == Validity::Kind::NonNullable ? Validity::non_nullable()
                                                                                          : Validity::all_valid();
  // The values were gathered as unsigned bits and go back to the array's own type, which validate
  // requires of patch values.
  ArrayRef values_array = PrimitiveArray::from_buffer_mut(std::move(patch_values), patch_validity)
                              .reinterpret_cast_(array.ptype())
                              .into_array();
  TN_ASSIGN_OR_RETURN(
      Patches patches,
      Patches::try_new(n, 0, PrimitiveArray::from_buffer_mut(std::move(indices), Validity::non_nullable()).into_array(),
                       std::move(values_array),
                       PrimitiveArray::from_buffer_mut(std::move(chunk_offsets), Validity::non_nullable()).into_array()));
  return std::optional<Patches>(std::move(patches));
}

TarnelResult<ArrayRef> assemble(const PrimitiveArray& array, ByteBuffer packed, const std::optional<Patches>& patches,
                                unsigned width) {
  // Fresh packing starts at the first slot of block 0, hence the offset of 0.
  return BitPackedArray::try_new(BufferHandle(std::move(packed)), array.ptype(), array.validity(), patches, width,
                                 array.len(), 0);
}

}  // namespace

// The bytes of one value plus a flat 4. It serves as an estimate for choose_bit_width and does not
// follow the index type that patch_index_ptype picks later.
uint64_t bytes_per_exception(PType ptype) { return ptype_byte_width(ptype) + 4; }

// Entry w counts the rows that need exactly w bits, and the entries add up to the row count.
TarnelResult<std::vector<uint64_t>> bit_width_histogram(const PrimitiveArray& array, ExecutionCtx& ctx) {
  if (!ptype_is_int(array.ptype())) return TarnelError::other(fmt::format("Unsupported ptype {}", array.ptype()));
  TN_ASSIGN_OR_RETURN(Mask valid, valid_rows(array, ctx));
  const PrimitiveArray bits = as_unsigned(array);
  return match_each_unsigned_integer_ptype(bits.ptype(), [&]<class U>() -> TarnelResult<std::vector<uint64_t>> {
    // One entry more than the type has bits, as widths run from 0 to the full width: 9 entries for
    // an 8-bit type.
    std::vector<uint64_t> counts(fl_bits<U> + 1, 0);
    if (valid.all_false()) {
      counts[0] = array.len();
      return counts;
    }
    for_each_row<U>(bits.as_slice<U>(), valid, [&](size_t, U value, bool is_valid) {
      // A null counts as width 0, so it never pushes the chosen width up or becomes an exception.
      ++counts[is_valid ? significant_bits(value) : 0];
    });
    return counts;
  });
}

// Finds the width with the least packed bytes plus exception bytes. For a 32-bit type an exception
// costs 8 bytes: with 990 rows of 3 bits and 10 rows of 20, width 3 costs 375 + 80 = 455 bytes
// against 2500 at width 20, so 3 wins. The result can be the type's full width, which
// bitpack_encode refuses.
TarnelResult<uint8_t> choose_bit_width(PType ptype, std::span<const uint64_t> histogram) {
  // Keeps every index w within the uint8_t that is returned.
  if (histogram.size() >= 256) return TarnelError::other("Too many bit widths");
  if (histogram.empty()) return uint8_t{0};
  uint64_t total = 0;
  for (uint64_t c : histogram) total += c;
  const uint64_t per_exception = bytes_per_exception(ptype);
  uint8_t best = 0;
  // The starting point is width 0 with every row an exception. No rows cost nothing, no width
  // beats that, and the result is 0.
  uint64_t best_cost = total * per_exception;
  uint64_t fitting = 0;
  for (size_t w = 0; w < histogram.size(); ++w) {
    // Added before the cost is taken, because rows of exactly w bits fit in width w.
    fitting += histogram[w];
    const uint64_t cost = (w * total + 7) / 8 + per_exception * (total - fitting);
    // Strictly less, so that of two equally cheap widths the narrower one stays.
    if (cost < best_cost) {
      best_cost = cost;
      best = static_cast<uint8_t>(w);
    }
  }
  return best;
}

// Packs every row at the given width and keeps the wider ones as patches. A histogram passed in
// must describe this very array: it alone decides whether the rows are searched for exceptions,
// and a wide value that is not collected is lost.
TarnelResult<ArrayRef> bitpack_encode(const PrimitiveArray& array, uint8_t bit_width,
                                      std::optional<std::span<const uint64_t>> histogram, ExecutionCtx& ctx) {
  const PType ptype = array.ptype();
  if (!ptype_is_int(ptype)) return TarnelError::other(fmt::format("Unsupported ptype {}", ptype));
  std::vector<uint64_t> own_histogram;
  if (!histogram) {
    TN_ASSIGN_OR_RETURN(own_histogram, bit_width_histogram(array, ctx));
    // The span borrows from own_histogram, which is declared outside this branch so that it lives
    // as long as the span is used.
    histogram = std::span<const uint64_t>(own_histogram);
  }
  if (ptype_is_signed_int(ptype)) {
    TarnelResult<std::optional<Scalar>> min = array.array().statistics().compute_stat(Stat::Min, ctx);
    // Without a minimum the check is skipped: negative values then need every
    // bit and become exceptions, so nothing is lost.
    if (!min.ok()) {
      trace_warn("tarnel_array::stats::array",
                 fmt::format("Failed to compute stat {}: {}", stat_name(Stat::Min), min.error().to_string()));
    } else if (*min) {
      // An array that has no minimum, such as one without a valid row, passes over this check.
      TN_ASSIGN_OR_RETURN(int64_t least, (*min)->try_into<int64_t>());
      if (least < 0) return TarnelError::invalid_argument("cannot bitpack_encode array containing negative integers");
    }
  }
  const unsigned type_bits = static_cast<unsigned>(ptype_byte_width(ptype) * 8);
  // The full width is refused as well, since nothing would be saved; bitpack_encode_unchecked
  // accepts it.
  if (bit_width >= type_bits) {
    return TarnelError::invalid_argument(fmt::format("Cannot pack - specified bit width {} >= {}", bit_width, type_bits));
  }
  uint64_t exceptions = 0;
  // Rows of exactly bit_width bits still fit, so the count starts one above. At width 3 it sums
  // the entries from 4 up.
  for (size_t k = static_cast<size_t>(bit_width) + 1; k < histogram->size(); ++k) exceptions += (*histogram)[k];
  const PrimitiveArray bits = as_unsigned(array);
  return match_each_unsigned_integer_ptype(bits.ptype(), [&]<class U>() -> TarnelResult<ArrayRef> {
    // The array's rows, not its whole buffer: a buffer may hold more than its rows.
    const std::span<const U> values = bits.as_slice<U>().first(array.len());
    ByteBuffer packed = pack_into_chunks<U>(values, bit_width);
    std::optional<Patches> patches;
    // Without exceptions the rows are not walked a second time and the validity is not resolved
    // again.
    if (exceptions > 0) {
      TN_ASSIGN_OR_RETURN(Mask valid, valid_rows(array, ctx));
      TN_ASSIGN_OR_RETURN(patches, match_each_unsigned_integer_ptype(
                                       patch_index_ptype(array.len()),
                                       [&]<class I>() {
                                         return collect_exceptions<U, I>(array, values, bit_width, exceptions, valid);
                                       }));
    }
    TN_ASSIGN_OR_RETURN(ArrayRef out, assemble(array, std::move(packed), patches, bit_width));
    // The packed array decodes to the same rows, so statistics already known for the input hold
    // for it too.
    out.statistics().inherit_from(array.array().record().stats_cell());
    return out;
  });
}

// Makes no patches and looks for neither negative nor oversized values, so the caller must know
// that every valid row fits in bit_width. Null rows may hold anything.
TarnelResult<ArrayRef> bitpack_encode_unchecked(const PrimitiveArray& array, uint8_t bit_width) {
  const PrimitiveArray bits = as_unsigned(array);
  return match_each_unsigned_integer_ptype(bits.ptype(), [&]<class U>() -> TarnelResult<ArrayRef> {
    // The full width is allowed here, and negative values survive at that width because all their
    // bits are kept.
    if (bit_width > fl_bits<U>) return TarnelError::other(fmt::format("Unsupported bit width {}", bit_width));
    TN_ASSIGN_OR_RETURN(ArrayRef out, assemble(array, pack_into_chunks<U>(bits.as_slice<U>().first(array.len()), bit_width),
                                               std::nullopt, bit_width));
    out.statistics().inherit_from(array.array().record().stats_cell());
    return out;
  });
}

}  // namespace tarnel::fastlanes
