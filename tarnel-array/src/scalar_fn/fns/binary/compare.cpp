// Comparison dispatch: the early answers (empty, null constants, two
// constants), then both operands to columnar form, extensions to their
// storage, a constant moved to the right, and the kernel of the canonical
// form. The result's validity is the intersection of the operands'.
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"

#include <utility>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/bool_scalar.hpp"
#include "tarnel/array/scalar/binary_scalar.hpp"
#include "tarnel/array/scalar/decimal_scalar.hpp"
#include "tarnel/array/scalar/ext_scalar.hpp"
#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/array/scalar/utf8_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_kernels.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

DType bool_dtype(Nullability n) { return DType::boolean(n); }

// Recognises only an operand already in constant form. A lazy one that will turn out null is
// missed, which is why execute_compare asks again after executing its operands.
bool is_null_constant(const ArrayRef& a) { return a.is<Constant>() && a.data<Constant>().scalar.is_null(); }

ArrayRef null_result(uint64_t len) { return ConstantArray::make(Scalar::null(bool_dtype(Nullability::Nullable)), len); }

// Looks through any number of extension layers before judging the type, since an extension over a
// struct is nested as well.
bool is_nested(const DType& dtype) {
  const DType* d = &dtype;
  while (d->is_extension()) d = &d->as_extension()->storage_dtype();
  return d->is_list() || d->is_fixed_size_list() || d->is_struct() || d->is_union() || d->is_variant();
}

TarnelError different_dtypes(const DType& lhs, const DType& rhs) {
  return TarnelError::other(fmt::format("Cannot compare different DTypes {} and {}", lhs, rhs));
}

// A columnar extension operand as its storage (a constant stays a constant).
ArrayRef storage_of(const ArrayRef& array) {
  if (!array.dtype().is_extension()) return array;
  // Keeping the constant form lets the kernels take one scalar instead of a repeated column.
  if (array.is<Constant>()) {
    return ConstantArray::make(array.data<Constant>().scalar.as_extension().to_storage_scalar(), array.len());
  }
  // Removes the outer extension; should the storage be an extension too, the recursion in
  // execute_compare comes back here.
  return ExtensionArray::from_array(array)->storage();
}

// The bytes of a non-null Utf8 or Binary scalar.
ByteBuffer scalar_bytes(const Scalar& s) {
  // The value is dereferenced unchecked, so callers must have excluded null first.
  if (s.dtype().is_utf8()) return s.as_utf8().value()->inner();
  return *s.as_binary().value();
}

// The spans borrow the array's buffers and keep their order, so entry i is buffer i. The array has
// to outlive them.
std::vector<std::span<const uint8_t>> data_spans(const VarBinViewArray& array) {
  std::vector<std::span<const uint8_t>> spans;
  const VarBinViewData& data = array.data();
  spans.reserve(data.nbuffers());
  for (size_t i = 0; i < data.nbuffers(); ++i) spans.push_back(data.buffer(i).as_slice());
  return spans;
}

// Row by row through scalars: the ordering of nested values (null fields first).
TarnelResult<BitBuffer> compare_rows(const ArrayRef& lhs, const ArrayRef& rhs, const Mask& valid, CompareOperator op,
                                     ExecutionCtx& ctx) {
  // Starts out false, which is what null rows keep, as the loop skips them.
  std::vector<bool> bits(lhs.len(), false);
  const std::optional<Scalar> constant = as_constant(rhs);
  for (uint64_t i = 0; i < lhs.len(); ++i) {
    if (!valid.value(i)) continue;
    TN_ASSIGN_OR_RETURN(Scalar l, lhs.scalar_at(i, ctx));
    // Declared outside the branch because the reference r may bind to it for the rest of the
    // iteration.
    Scalar r_row;
    if (!constant) {
      TN_ASSIGN_OR_RETURN(r_row, rhs.scalar_at(i, ctx));
    }
    const Scalar& r = constant ? *constant : r_row;
    const std::partial_ordering order = l.partial_cmp(r);
    // An unordered pair has no sign to test, so the whole comparison fails instead of giving an
    // arbitrary answer for the row.
    if (order == std::partial_ordering::unordered) {
      return TarnelError::other(fmt::format("Cannot compare scalars with incompatible types: {} and {}", l.dtype(),
                                            r.dtype()));
    }
    bits[i] = compare_holds(op, order < 0 ? -1 : (order > 0 ? 1 : 0));
  }
  BitBufferMut out = BitBufferMut::with_capacity(bits.size());
  for (const bool b : bits) out.append(b);
  return std::move(out).freeze();
}

// Decimal arrays by their storage integers, both brought to the wider of
// their two widths (or of the constant's): rows of two widths never go to
// the row comparator, whose values of a lazy validity are each computed.
TarnelResult<std::optional<BitBuffer>> compare_decimal_storage(ArrayRef lhs, ArrayRef rhs,
                                                               const std::optional<Scalar>& constant,
                                                               CompareOperator op) {
  using Answer = std::optional<BitBuffer>;
  // An empty answer is not a failure: compare_values_of then falls through to compare_rows. It is
  // given when an operand is not stored as a decimal array.
  if (!lhs.is<Decimal>() || (!constant && !rhs.is<Decimal>())) return Answer();
  DecimalType width = lhs.data<Decimal>().values_type;
  const std::optional<DecimalValue> value = constant ? constant->as_decimal().value() : std::nullopt;
  if (constant && !value) return Answer();
  // The wider type wins, so neither side is narrowed: 32-bit values against 128-bit ones are
  // compared at 128 bits.
  width = std::max(width, value ? value->decimal_type() : rhs.data<Decimal>().values_type);
  TN_ASSIGN_OR_RETURN(lhs, DecimalArray::upcast_to(lhs, width));
  if (!constant) {
    TN_ASSIGN_OR_RETURN(rhs, DecimalArray::upcast_to(rhs, width));
  }
  const DecimalData& l = lhs.data<Decimal>();
  return match_each_decimal_type(width, [&]<class T>() -> Answer {
    const Buffer<T> values = DecimalArray::buffer<T>(l);
    // A buffer holding fewer values than the array has rows could not supply the span taken next,
    // so the rows are left to the other path.
    if (values.len() < lhs.len()) return Answer();
    const std::span<const T> lv = values.as_slice().first(lhs.len());
    if (constant) {
      const std::optional<T> c = value->template to_native<T>();
      // A constant that has no representation in T cannot be handed to the typed kernel.
      if (!c) return Answer();
      return compare_decimals_scalar<T>(lv, *c, op);
    }
    const Buffer<T> right = DecimalArray::buffer<T>(rhs.data<Decimal>());
    if (right.len() < lhs.len()) return Answer();
    return compare_decimals<T>(lv, right.as_slice().first(lhs.len()), op);
  });
}

// The value bits of two columnar operands of one flat or nested type, rhs
// possibly a non-null constant.
TarnelResult<BitBuffer> compare_values_of(const ArrayRef& lhs, const ArrayRef& rhs, const Mask& valid,
                                          CompareOperator op, ExecutionCtx& ctx) {
  const std::optional<Scalar> constant = as_constant(rhs);
  // An operand that reads as one null value leaves every row null: no value bits to compute.
  if (constant && constant->is_null()) return BitBuffer::new_unset(lhs.len());
  // One dtype speaks for both operands, as execute_compare has already required equality apart
  // from nullability.
  const DType& dtype = lhs.dtype();
  if (dtype.is_boolean() && !is_nested(dtype)) {
    const BitBuffer l = BoolArray::from_array(lhs)->bit_buffer();
    // Safe to dereference here because a null constant returned at the top; the same holds for the
    // other constant branches.
    if (constant) return compare_bits_scalar(l, *constant->as_bool().value(), op);
    return compare_bits(l, BoolArray::from_array(rhs)->bit_buffer(), op);
  }
  if (dtype.is_primitive()) {
    const PrimitiveArray l = *PrimitiveArray::from_array(lhs);
    return match_each_ptype(dtype.as_ptype(), [&]<class T>() -> BitBuffer {
      // These kernels are not given the mask, so they also compare whatever lies in null slots.
      // Those bits do not matter, since the result's validity hides them.
      if (constant) return compare_values_scalar<T>(l.as_slice<T>(), *constant->as_primitive().typed_value<T>(), op);
      return compare_values<T>(l.as_slice<T>(), PrimitiveArray::from_array(rhs)->as_slice<T>(), op);
    });
  }
  if (dtype.is_decimal()) {
    TN_ASSIGN_OR_RETURN(std::optional<BitBuffer> bits, compare_decimal_storage(lhs, rhs, constant, op));
    // Without an answer from the storage comparison, decimals continue to compare_rows at the end.
    if (bits) return std::move(*bits);
  }
  if (dtype.is_utf8() || dtype.is_binary()) {
    const VarBinViewArray l = *VarBinViewArray::from_array(lhs);
    const std::vector<std::span<const uint8_t>> l_data = data_spans(l);
    if (constant) {
      // Held in a local because the slice passed to the kernel borrows its bytes.
      const ByteBuffer needle = scalar_bytes(*constant);
      return compare_views_scalar(l.views(), l_data, needle.as_slice(), valid, op);
    }
    const VarBinViewArray r = *VarBinViewArray::from_array(rhs);
    const std::vector<std::span<const uint8_t>> r_data = data_spans(r);
    return compare_views(l.views(), l_data, r.views(), r_data, valid, op);
  }
  // Reached by nested types and by decimals the storage path declined.
  return compare_rows(lhs, rhs, valid, op, ctx);
}

}  // namespace

// Shared with the And/Or code, so both kinds of operator derive result nullability by the same
// rule.
Nullability binary_result_nullability(const DType& lhs, const DType& rhs) {
  return lhs.is_nullable() || rhs.is_nullable() ? Nullability::Nullable : Nullability::NonNullable;
}

TarnelResult<ArrayRef> execute_compare(ArrayRef lhs, ArrayRef rhs, CompareOperator op, ExecutionCtx& ctx) {
  const Nullability n = binary_result_nullability(lhs.dtype(), rhs.dtype());
  const uint64_t len = lhs.len();
  if (len == 0) {
    TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(bool_dtype(n)));
    return std::move(empty).into_array();
  }
  // Comes before the type check, so a null constant gives null rows whatever the other operand's
  // type.
  if (is_null_constant(rhs) || is_null_constant(lhs)) return null_result(len);
  // Two constants need a single scalar comparison, and the result stays a constant of the same
  // length.
  if (lhs.is<Constant>() && rhs.is<Constant>()) {
    TN_ASSIGN_OR_RETURN(Scalar result,
                        compare_scalars(lhs.data<Constant>().scalar, rhs.data<Constant>().scalar, op));
    return ConstantArray::make(std::move(result), len);
  }
  // Row-wise work starts below and indexes both operands by the length of lhs.
  TN_ASSERT(rhs.len() == len, "lhs.len() == rhs.len()");

  TN_ASSIGN_OR_RETURN(lhs, execute_until_columnar(std::move(lhs), ctx));
  TN_ASSIGN_OR_RETURN(rhs, execute_until_columnar(std::move(rhs), ctx));
  // Lazy operands (literals among them) may only now have become constants.
  if ((lhs.is<Constant>() && rhs.is<Constant>()) || is_null_constant(lhs) || is_null_constant(rhs)) {
    // This recursion ends at once: either both operands are constants or one is null, and the
    // early returns above answer both cases.
    return execute_compare(std::move(lhs), std::move(rhs), op, ctx);
  }
  // One extension operand suffices, so an extension can be compared with a plain array of its
  // storage type.
  if (lhs.dtype().is_extension() || rhs.dtype().is_extension()) {
    ArrayRef l = storage_of(lhs);
    ArrayRef r = storage_of(rhs);
    // The message names the operands' own types rather than the storage types that failed to
    // match.
    if (!l.dtype().eq_ignore_nullability(r.dtype())) return different_dtypes(lhs.dtype(), rhs.dtype());
    // Starting over on the storage applies the constant, null and type rules again to the
    // unwrapped operands.
    return execute_compare(std::move(l), std::move(r), op, ctx);
  }
  if (!lhs.dtype().eq_ignore_nullability(rhs.dtype())) return different_dtypes(lhs.dtype(), rhs.dtype());
  // Both operands have the null type here, so there are no values to compare.
  if (lhs.dtype().is_null()) return null_result(len);
  // At most one operand is constant by now. The kernels look for it on the right, so the sides are
  // swapped and the operator mirrored: 5 < x becomes x > 5. Swapping without mirroring would
  // reverse the answer.
  if (lhs.is<Constant>()) {
    std::swap(lhs, rhs);
    op = mirror(op);
  }

  TN_ASSIGN_OR_RETURN(Validity lhs_validity, lhs.validity());
  TN_ASSIGN_OR_RETURN(Validity rhs_validity, rhs.validity());
  TN_ASSIGN_OR_RETURN(Mask lhs_mask, lhs_validity.to_logical(len, ctx));
  TN_ASSIGN_OR_RETURN(Mask rhs_mask, rhs_validity.to_logical(len, ctx));
  // A row is valid only where both sides are: masks 1, 1, 0 and 1, 0, 1 leave 1, 0, 0.
  Mask valid = std::move(lhs_mask) & rhs_mask;
  // The mask is lent to the kernels first and moved into the result afterwards; the order cannot
  // be exchanged.
  TN_ASSIGN_OR_RETURN(BitBuffer bits, compare_values_of(lhs, rhs, valid, op, ctx));
  TN_ASSIGN_OR_RETURN(BoolArray result, BoolArray::try_new(std::move(bits), Validity::from_mask(std::move(valid), n)));
  return std::move(result).into_array();
}

TarnelResult<Scalar> compare_scalars(const Scalar& lhs, const Scalar& rhs, CompareOperator op) {
  // Null wins over a type mismatch: with a null on either side, the types are not compared.
  if (lhs.is_null() || rhs.is_null()) return Scalar::null(bool_dtype(Nullability::Nullable));
  const Nullability n = binary_result_nullability(lhs.dtype(), rhs.dtype());
  // Differing types are turned into the unordered case, so they share the error below with values
  // that have no order.
  const std::partial_ordering order =
      lhs.dtype().eq_ignore_nullability(rhs.dtype()) ? lhs.partial_cmp(rhs) : std::partial_ordering::unordered;
  if (order == std::partial_ordering::unordered) {
    return TarnelError::other(
        fmt::format("Cannot compare scalars with incompatible types: {} and {}", lhs.dtype(), rhs.dtype()));
  }
  const bool holds = compare_holds(op, order < 0 ? -1 : (order > 0 ? 1 : 0));
  // The type follows the operands, so a non-null answer is still nullable if either operand's type
  // is.
  return Scalar::boolean(holds, n);
}

// Answers the cases of a range test that need no row work. An empty optional means nothing was
// settled and the caller must evaluate the bounds itself.
TarnelResult<std::optional<ArrayRef>> between_precondition(const ArrayRef& array, const ArrayRef& lower,
                                                           const ArrayRef& upper) {
  // Three operands contribute here, so the two-operand nullability helper does not fit.
  const Nullability n = array.dtype().is_nullable() || lower.dtype().is_nullable() || upper.dtype().is_nullable()
                            ? Nullability::Nullable
                            : Nullability::NonNullable;
  if (array.len() == 0) {
    TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(bool_dtype(n)));
    return std::optional<ArrayRef>(std::move(empty).into_array());
  }
  // Looks at the bounds alone, and only in constant form; nulls in the tested array or in a bound
  // given as a column are left to the caller.
  if (is_null_constant(lower) || is_null_constant(upper)) {
    return std::optional<ArrayRef>(ConstantArray::make(Scalar::null(bool_dtype(n)), array.len()));
  }
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
