/*
 * Finds the row numbers at which a new run of equal values begins. The validity is resolved to a
 * mask first, then the array's encoding picks a comparison: raw bytes for fixed-width values, bits
 * for booleans, length and bytes for strings. These share one scan that takes the comparison as a
 * callable. Whatever they do not handle falls through to a slower loop that compares one scalar
 * per row.
 */
#include "run_starts.hpp"

#include <cstring>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel::arrow_detail {
namespace {

// `same(a, b)` tells whether the values of valid rows a and b are equal.
template <class Same>
std::vector<uint64_t> starts_where(uint64_t len, const Mask& valid, Same same) {
  std::vector<uint64_t> starts;
  if (len == 0) return starts;
  starts.push_back(0);
  // A mask either carries a bitmap or is uniform. Without a bitmap, all_true answers for every
  // row, so an all-null column yields the single start 0.
  const BitBuffer* bits = valid.values() != nullptr ? &valid.values()->bit_buffer() : nullptr;
  const bool uniform = valid.all_true();
  auto is_valid = [&](uint64_t i) { return bits != nullptr ? bits->value(i) : uniform; };
  bool previous = is_valid(0);
  for (uint64_t i = 1; i < len; ++i) {
    const bool current = is_valid(i);
    // The value comparison runs only when both neighbours are valid, so the bytes stored under a
    // null never split a run. Rows 7, 7, null, null, 7 give the starts 0, 2 and 4.
    if (current != previous || (current && !same(i - 1, i))) starts.push_back(i);
    previous = current;
  }
  return starts;
}

// Values of `Width` bytes each, compared as bytes (a float's bits, so that
// every run holds values that export alike).
template <size_t Width>
std::vector<uint64_t> fixed_width_starts(uint64_t len, const Mask& valid, const uint8_t* values) {
  return starts_where(len, valid, [values](uint64_t a, uint64_t b) {
    return std::memcmp(values + a * Width, values + b * Width, Width) == 0;
  });
}

std::optional<std::vector<uint64_t>> fixed_width(uint64_t len, const Mask& valid, const BufferHandle& buffer,
                                                 size_t width) {
  const ByteBuffer* host = buffer.as_host();
  // Values outside host memory, or a buffer shorter than the rows need, give no result, and the
  // caller then compares scalars instead of reading these bytes.
  if (host == nullptr || host->len() < len * width) return std::nullopt;
  const uint8_t* values = host->data();
  // The width becomes a template argument so that memcmp gets a constant size; a width outside
  // this list also leaves the work to the scalars.
  switch (width) {
    case 1: return fixed_width_starts<1>(len, valid, values);
    case 2: return fixed_width_starts<2>(len, valid, values);
    case 4: return fixed_width_starts<4>(len, valid, values);
    case 8: return fixed_width_starts<8>(len, valid, values);
    case 16: return fixed_width_starts<16>(len, valid, values);
    case 32: return fixed_width_starts<32>(len, valid, values);
    default: return std::nullopt;
  }
}

}  // namespace

TarnelResult<std::vector<uint64_t>> run_starts(const ArrayRef& flat, ExecutionCtx& ctx) {
  const uint64_t len = flat.len();
  TN_ASSIGN_OR_RETURN(Validity validity, flat.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(len, ctx));
  if (const PrimitiveData* primitive = flat.data_if<Primitive>()) {
    // When no starts come back, control leaves the whole else-if chain and reaches the scalar loop
    // below.
    if (auto starts = fixed_width(len, valid, primitive->buffer, ptype_byte_width(primitive->ptype))) return *starts;
  } else if (const DecimalData* decimal = flat.data_if<Decimal>()) {
    if (auto starts = fixed_width(len, valid, decimal->values, decimal_type_byte_width(decimal->values_type)))
      return *starts;
  } else if (flat.is<Bool>()) {
    const BitBuffer bits = BoolArray::from_array(flat)->bit_buffer();
    return starts_where(len, valid, [&bits](uint64_t a, uint64_t b) { return bits.value(a) == bits.value(b); });
  } else if (const VarBinViewData* strings = flat.data_if<VarBinView>()) {
    return starts_where(len, valid, [strings](uint64_t a, uint64_t b) {
      const ByteBuffer x = strings->bytes_at(a);
      const ByteBuffer y = strings->bytes_at(b);
      // Lengths are compared first, which keeps memcmp within both values, and two empty strings
      // are equal without their pointers being passed on.
      return x.len() == y.len() && (x.len() == 0 || std::memcmp(x.data(), y.data(), x.len()) == 0);
    });
  }
  // Nested and other types: their scalars.
  std::vector<uint64_t> starts;
  std::optional<Scalar> previous;
  for (uint64_t i = 0; i < len; ++i) {
    TN_ASSIGN_OR_RETURN(Scalar s, flat.scalar_at(i, ctx));
    // An equal row leaves the kept scalar in place, since it already stands for the whole run. The
    // empty optional makes row 0 a start.
    if (previous && *previous == s) continue;
    starts.push_back(i);
    previous = std::move(s);
  }
  return starts;
}

}  // namespace tarnel::arrow_detail
