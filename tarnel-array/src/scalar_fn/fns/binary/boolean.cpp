// And / Or in three-valued logic. Constants that decide the result are never
// expanded; arrays without nulls take one bitwise operation; otherwise the
// values and validity are computed 64 rows per step with branch-free word
// formulas.
#include "tarnel/array/scalar_fn/fns/binary/boolean.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/bool_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/buffer/bit_ops.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

TarnelError not_boolean_operator(Operator op) {
  return TarnelError::other(fmt::format("Not a boolean operator: {}", operator_symbol(op)));
}

// An empty optional means a null boolean, whereas a scalar of another type is an error; callers
// rely on telling these apart.
TarnelResult<std::optional<bool>> constant_bool_value(const Scalar& scalar) {
  if (!scalar.dtype().is_boolean()) return TarnelError::other("expected boolean scalar");
  return scalar.as_bool().value();
}

// The value that decides the operator alone: false for And, true for Or.
bool deciding_value(Operator op) { return op == Operator::Or; }

// Judged by kind alone, without reading a mask. Validity held as an array that happens to contain
// no null answers false here and takes the slower word loop, with the same result.
bool no_nulls(const Validity& v) {
  return v.kind() == Validity::Kind::NonNullable || v.kind() == Validity::Kind::AllValid;
}

// A boolean operand given as the other side of a neutral constant, with
// the result's nullability: handed back, or lazily cast, never expanded.
// Operands of another type are refused here: executing them as booleans
// would stop the program.
TarnelResult<ArrayRef> as_result_dtype(const ArrayRef& array, Nullability n) {
  if (!array.dtype().is_boolean()) {
    return TarnelError::other(fmt::format("Boolean operators need boolean operands, got {}", array.dtype()));
  }
  if (array.dtype() == DType::boolean(n)) return array;
  // Since n is nullable whenever either operand is, this cast can only go from non-nullable to
  // nullable and meets no null that it would have to reject.
  return array.cast(DType::boolean(n));
}

// Settles a constant against an array where possible. An empty answer means the constant is null,
// and the caller has to compute the rows.
TarnelResult<std::optional<ArrayRef>> boolean_constant_array(const Scalar& constant, const ArrayRef& array, Operator op,
                                                             Nullability n) {
  TN_ASSIGN_OR_RETURN(std::optional<bool> value, constant_bool_value(constant));
  if (!is_boolean(op)) return not_boolean_operator(op);
  // A null constant leaves the result to the operand's rows: null And false is false, but null And
  // true is null.
  if (!value) return std::optional<ArrayRef>();
  // The operand's values and nulls no longer matter, so x And false becomes one constant of the
  // operand's length.
  if (*value == deciding_value(op)) return std::optional<ArrayRef>(bool_constant_result(*value, array.len(), n));
  TN_ASSIGN_OR_RETURN(ArrayRef same, as_result_dtype(array, n));
  return std::optional<ArrayRef>(std::move(same));
}

// One 64-row word of a validity mask: all ones, zero, or the mask's bits.
class MaskWords {
 public:
  explicit MaskWords(const Mask& mask)
      : constant_(mask.all_true() ? ~uint64_t{0} : 0),
        chunks_(mask.values() != nullptr ? std::optional<BitChunks>(mask.values()->bit_buffer().chunks())
                                         : std::nullopt) {}
  // The all-ones word also covers positions past the mask's length in the last word; words_to_bits
  // drops them through its bit length.
  uint64_t word(uint64_t k) const { return chunks_ ? chunks_->word(k) : constant_; }

 private:
  uint64_t constant_;
  std::optional<BitChunks> chunks_;
};

BitBuffer words_to_bits(BufferMut<uint64_t> words, uint64_t n) {
  ByteBuffer bytes = std::move(words).freeze().into_byte_buffer();
  // Cuts the whole words down to the bytes needed: 70 rows fill 2 words or 16 bytes, of which (70
  // + 7) / 8 = 9 are kept. The length of 70 hides the 2 spare bits in the last byte.
  return BitBuffer(bytes.slice(0, (n + 7) / 8), n);
}

TarnelResult<ArrayRef> bool_result(BitBuffer bits, Validity validity) {
  TN_ASSIGN_OR_RETURN(BoolArray result, BoolArray::try_new(std::move(bits), std::move(validity)));
  return std::move(result).into_array();
}

}  // namespace

ArrayRef bool_constant_result(std::optional<bool> value, uint64_t len, Nullability n) {
  if (value) return ConstantArray::make(Scalar::boolean(*value, n), len);
  // A null result needs a nullable type. The return type carries no error, so a mismatch stops the
  // program.
  if (n == Nullability::NonNullable) {
    tarnel_stop(fmt::format("Cannot create null scalar with non-nullable dtype {}", DType::boolean(n)));
  }
  return ConstantArray::make(Scalar::null(DType::boolean(n)), len);
}

TarnelResult<ArrayRef> execute_boolean(ArrayRef lhs, ArrayRef rhs, Operator op, ExecutionCtx& ctx) {
  const Nullability n = binary_result_nullability(lhs.dtype(), rhs.dtype());
  // Empty input is answered before the type and length checks, so those do not apply to it.
  if (lhs.len() == 0) {
    TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(DType::boolean(n)));
    return std::move(empty).into_array();
  }
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> shortcut, execute_boolean_constant(lhs, rhs, op));
  if (shortcut) return std::move(*shortcut);
  // These checks must come before to_bool, which may only be given boolean operands.
  for (const ArrayRef* operand : {&lhs, &rhs}) {
    if (!operand->dtype().is_boolean()) {
      return TarnelError::other(fmt::format("Boolean operators need boolean operands, got {}", operand->dtype()));
    }
  }
  TN_ASSERT(lhs.len() == rhs.len(), "lhs.len() == rhs.len()");
  TN_ASSIGN_OR_RETURN(BoolArray left, to_bool(std::move(lhs), ctx));
  // After the shortcut, a constant still found here is typically the null one. It is used as a
  // value instead of being expanded; a null constant on the left is expanded by to_bool and goes
  // through the general path.
  if (std::optional<Scalar> constant = as_constant(rhs)) {
    TN_ASSIGN_OR_RETURN(std::optional<bool> value, constant_bool_value(*constant));
    return boolean_array_constant(left.bit_buffer(), left.validity(), value, op, n, ctx);
  }
  TN_ASSIGN_OR_RETURN(BoolArray right, to_bool(std::move(rhs), ctx));
  return boolean_array_array(left.bit_buffer(), left.validity(), right.bit_buffer(), right.validity(), op, n, ctx);
}

TarnelResult<std::optional<ArrayRef>> execute_boolean_constant(const ArrayRef& lhs, const ArrayRef& rhs, Operator op) {
  const Nullability n = binary_result_nullability(lhs.dtype(), rhs.dtype());
  const bool lc = lhs.is<Constant>();
  const bool rc = rhs.is<Constant>();
  if (!lc && !rc) return std::optional<ArrayRef>();
  if (lc != rc) {
    // And/Or give the same answer with their operands exchanged, so a constant on either side can
    // share one helper.
    return lc ? boolean_constant_array(lhs.data<Constant>().scalar, rhs, op, n)
              : boolean_constant_array(rhs.data<Constant>().scalar, lhs, op, n);
  }
  TN_ASSIGN_OR_RETURN(std::optional<bool> l, constant_bool_value(lhs.data<Constant>().scalar));
  TN_ASSIGN_OR_RETURN(std::optional<bool> r, constant_bool_value(rhs.data<Constant>().scalar));
  if (!is_boolean(op)) return not_boolean_operator(op);
  const bool d = deciding_value(op);
  std::optional<bool> value;
  // An empty optional never equals a plain bool, so a null side cannot count as deciding: null Or
  // true is true through r alone.
  if (l == d || r == d) {
    value = d;
  } else if (l && r) {
    // Both are non-null and neither decides, so both are neutral: true And true is true. In the
    // remaining case a null is involved and value stays empty.
    value = !d;
  }
  return std::optional<ArrayRef>(bool_constant_result(value, lhs.len(), n));
}

TarnelResult<ArrayRef> boolean_array_constant(const BitBuffer& bits, const Validity& validity,
                                              std::optional<bool> value, Operator op, Nullability n,
                                              ExecutionCtx& ctx) {
  if (!is_boolean(op)) return not_boolean_operator(op);
  const uint64_t len = bits.len();
  if (value) {
    // A deciding constant also overrides the null rows, so the validity is not consulted.
    if (*value == deciding_value(op)) return bool_constant_result(*value, len, n);
    Validity same = validity;
    // Bits and nulls carry over from the operand; only the kind is adjusted, because a nullable
    // result cannot keep the NonNullable one.
    if (n == Nullability::Nullable && same.kind() == Validity::Kind::NonNullable) same = Validity::all_valid();
    return bool_result(bits, std::move(same));
  }
  // Against null only the rows the operand decides alone stay valid.
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(len, ctx));
  const Mask values = Mask::from_buffer(bits);
  if (op == Operator::And) {
    // Valid rows holding false stay valid, and the unset bits already spell false. The rows true,
    // false, null And null give null, false, null.
    return bool_result(BitBuffer::new_unset(len), Validity::from_mask(bitand_not(std::move(valid), values), n));
  }
  // The mirror case keeps valid rows holding true over set bits: true, false, null Or null gives
  // true, null, null.
  return bool_result(BitBuffer::new_set(len), Validity::from_mask(std::move(valid) & values, n));
}

TarnelResult<ArrayRef> boolean_array_array(const BitBuffer& lhs, const Validity& lhs_validity, const BitBuffer& rhs,
                                           const Validity& rhs_validity, Operator op, Nullability n,
                                           ExecutionCtx& ctx) {
  const uint64_t len = lhs.len();
  // Without nulls the value bits are the whole answer, and no masks have to be computed.
  if (no_nulls(lhs_validity) && no_nulls(rhs_validity)) {
    if (!is_boolean(op)) return not_boolean_operator(op);
    BitBuffer bits = op == Operator::And ? lhs & rhs : lhs | rhs;
    return bool_result(std::move(bits), Validity::from_nullability(n));
  }
  TN_ASSIGN_OR_RETURN(Mask lhs_mask, lhs_validity.to_logical(len, ctx));
  TN_ASSIGN_OR_RETURN(Mask rhs_mask, rhs_validity.to_logical(len, ctx));
  if (!is_boolean(op)) return not_boolean_operator(op);

  const BitChunks l = lhs.chunks();
  const BitChunks r = rhs.chunks();
  const MaskWords lv(lhs_mask);
  const MaskWords rv(rhs_mask);
  // Rounds up to whole words: 70 rows give (70 + 63) / 64 = 2.
  const uint64_t count = (len + 63) / 64;
  BufferMut<uint64_t> values = BufferMut<uint64_t>::with_capacity_aligned(count, Alignment(8));
  BufferMut<uint64_t> validity = BufferMut<uint64_t>::with_capacity_aligned(count, Alignment(8));
  // A row is valid when both sides are, or when one valid side decides it alone.
  if (op == Operator::And) {
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t a = l.word(k), b = r.word(k), av = lv.word(k), bv = rv.word(k);
      // Bits under null rows may be anything. Where the other side decides with 0, the product is
      // 0 regardless, and undecided rows are marked null below.
      values.push(a & b);
      // Covers three ways to be valid: both sides valid, a valid false on the left, or a valid
      // false on the right. With a null left (av = 0) and b = 0, bv = 1 the last term gives 1, so
      // the row is false; with a = 1, av = 1, bv = 0 it gives 0, so the row is null.
      validity.push((av & (~a | bv)) | (bv & ~b));
    }
  } else {
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t a = l.word(k), b = r.word(k), av = lv.word(k), bv = rv.word(k);
      // A valid 1 on one side forces the result to 1, whatever bit lies under a null on the other.
      values.push(a | b);
      // Same shape with true deciding: a = 0, av = 1, bv = 0 gives 0, a null row, while b = 1, bv
      // = 1 is valid even when av = 0.
      validity.push((av & (a | bv)) | (bv & b));
    }
  }
  const Mask valid = Mask::from_buffer(words_to_bits(std::move(validity), len));
  return bool_result(words_to_bits(std::move(values), len), Validity::from_mask(valid, n));
}

}  // namespace tarnel
