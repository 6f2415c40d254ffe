// The constant-needle kernel: the needle is compared with all elements at
// once, then each row asks whether any match bit inside its own range
// (offset, size) is set. Signed offsets and sizes are read as the unsigned
// type of their width, which keeps the range test at 16 instantiations.
#include <cstring>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// Up to 8 bytes from `at`, little-endian, zero beyond the end.
uint64_t load_word(std::span<const uint8_t> bytes, uint64_t at) {
  uint64_t word = 0;
  std::memcpy(&word, bytes.data() + at, std::min<uint64_t>(8, bytes.size() - at));
  return word;
}

// Whether any bit in [start, end) is set, reading 64 bits at a time and
// stopping at the first non-zero word.
bool any_set(std::span<const uint8_t> bytes, uint64_t start, uint64_t end) {
  while (start < end) {
    const uint64_t shift = start % 8;
    uint64_t word = load_word(bytes, start / 8) >> shift;
    const uint64_t take = std::min<uint64_t>(64 - shift, end - start);
    if (take < 64) word &= (uint64_t{1} << take) - 1;
    if (word != 0) return true;
    start += take;
  }
  return false;
}

template <class O, class S>
BitBuffer ranges_any_match(const BoolArray& matches, const PrimitiveArray& offsets, const PrimitiveArray& sizes,
                           uint64_t rows) {
  const std::span<const O> starts = offsets.template as_slice<O>();
  const std::span<const S> counts = sizes.template as_slice<S>();
  TN_ASSERT(starts.size() >= rows && counts.size() >= rows, "offsets and sizes cover every row");
  const BitBufferView bits = matches.bit_view();
  BitBufferMut out = BitBufferMut::new_unset(rows);
  for (uint64_t i = 0; i < rows; ++i) {
    const uint64_t start = starts[i];
    const uint64_t end = start + static_cast<uint64_t>(counts[i]);
    TN_ASSERT(end <= bits.len() && start <= end, "row range within the elements");
    if (any_set(bits.bytes(), bits.offset() + start, bits.offset() + end)) out.set(i);
  }
  return std::move(out).freeze();
}

template <class O>
BitBuffer dispatch_sizes(const BoolArray& matches, const PrimitiveArray& offsets, const PrimitiveArray& sizes,
                         uint64_t rows) {
  switch (sizes.ptype()) {
    case PType::U8: return ranges_any_match<O, uint8_t>(matches, offsets, sizes, rows);
    case PType::U16: return ranges_any_match<O, uint16_t>(matches, offsets, sizes, rows);
    case PType::U32: return ranges_any_match<O, uint32_t>(matches, offsets, sizes, rows);
    case PType::U64: return ranges_any_match<O, uint64_t>(matches, offsets, sizes, rows);
    default: tarnel_stop(fmt::format("Unsupported ptype {}", sizes.ptype()));
  }
}

BitBuffer dispatch(const BoolArray& matches, const PrimitiveArray& offsets, const PrimitiveArray& sizes,
                   uint64_t rows) {
  switch (offsets.ptype()) {
    case PType::U8: return dispatch_sizes<uint8_t>(matches, offsets, sizes, rows);
    case PType::U16: return dispatch_sizes<uint16_t>(matches, offsets, sizes, rows);
    case PType::U32: return dispatch_sizes<uint32_t>(matches, offsets, sizes, rows);
    case PType::U64: return dispatch_sizes<uint64_t>(matches, offsets, sizes, rows);
    default: tarnel_stop(fmt::format("Unsupported ptype {}", offsets.ptype()));
  }
}

// Executed to primitive form and read as the unsigned type of the same width.
TarnelResult<PrimitiveArray> as_unsigned(const ArrayRef& integers, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(integers, ctx));
  const PType ptype = values.ptype();
  if (ptype_is_float(ptype)) tarnel_stop(fmt::format("Unsupported ptype {}", ptype));
  if (ptype_is_unsigned_int(ptype)) return values;
  return values.reinterpret_cast_(ptype_to_unsigned(ptype));
}

}  // namespace

TarnelResult<ArrayRef> list_contains_all_false(const ArrayRef& list_view, Nullability nullability) {
  const uint64_t rows = list_view.len();
  TN_ASSIGN_OR_RETURN(Validity validity, list_view.validity());
  switch (validity.kind()) {
    case Validity::Kind::NonNullable: return ConstantArray::make(Scalar::boolean(false, nullability), rows);
    case Validity::Kind::AllValid: return ConstantArray::make(Scalar::boolean(false, Nullability::Nullable), rows);
    case Validity::Kind::AllInvalid: return ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), rows);
    case Validity::Kind::Array: break;
  }
  TN_ASSIGN_OR_RETURN(BoolArray result, BoolArray::try_new(BitBuffer::new_unset(rows), std::move(validity)));
  return std::move(result).into_array();
}

TarnelResult<ArrayRef> list_contains_constant(const ArrayRef& list, const Scalar& needle, Nullability nullability,
                                              ExecutionCtx& ctx) {
  const uint64_t rows = list.len();
  if (rows >= 2 && list.is<Constant>()) {
    // One row decides for every row, and is answered by the same comparison
    // as any other list, so that a constant column cannot disagree with its
    // expanded form (NaN, signed zeros).
    TN_ASSIGN_OR_RETURN(ArrayRef first, list.slice(0, 1));
    TN_ASSIGN_OR_RETURN(ArrayRef answered, list_contains_constant(first, needle, nullability, ctx));
    TN_ASSIGN_OR_RETURN(Scalar value, answered.scalar_at(0, ctx));
    return ConstantArray::make(std::move(value), rows);
  }
  TN_ASSIGN_OR_RETURN(ListViewArray view, ListViewArray::execute(list, ctx));
  const ArrayRef& elements = view.elements();
  if (elements.len() == 0) return list_contains_all_false(view.array(), nullability);

  const ArrayRef needles = ConstantArray::make(needle, elements.len());
  const DType dtypes[] = {elements.dtype(), needles.dtype()};
  TN_TRY(BinaryFn::return_dtype(BinaryOpts{Operator::Eq}, dtypes));
  TN_ASSIGN_OR_RETURN(ArrayRef comparison,
                      ScalarFnArray::try_new_with_len(binary_fn(Operator::Eq), {elements, needles}, elements.len()));
  // A null comparison (a null element) is no match, whatever bit its encoding
  // stores under the null: the answer may not depend on the elements' encoding.
  TN_ASSIGN_OR_RETURN(BoolArray compared, to_bool(std::move(comparison), ctx));
  const BoolArray matches = BoolArray::from_bit_buffer(compared.to_mask_fill_null_false(ctx).into_bit_buffer());

  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, as_unsigned(view.offsets(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray sizes, as_unsigned(view.sizes(), ctx));
  BitBuffer bits = dispatch(matches, offsets, sizes, view.len());

  Validity validity = view.validity();
  if (nullability == Nullability::Nullable && validity.kind() == Validity::Kind::NonNullable) {
    validity = Validity::all_valid();
  }
  TN_ASSIGN_OR_RETURN(BoolArray result, BoolArray::try_new(std::move(bits), std::move(validity)));
  return std::move(result).into_array();
}

}  // namespace tarnel
