/*
 * Computes the length in bytes of each string or binary value as an unsigned 64-bit integer, null
 * where the input is null. A constant input is answered with another constant, without expanding
 * its rows; any other input is brought to view form and the lengths are read from the views. Type,
 * validity and execution have to agree on nullability, which is taken from the input throughout.
 */
#include "tarnel/array/scalar_fn/fns/byte_length/byte_length.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/binary_scalar.hpp"
#include "tarnel/array/scalar/utf8_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

TarnelError type_error(const DType& dtype) {
  return TarnelError::other(fmt::format("byte_length() requires Utf8 or Binary, got {}", dtype));
}

bool is_string_like(const DType& dtype) { return dtype.is_utf8() || dtype.is_binary(); }

TarnelResult<ArrayRef> constant_length(const Scalar& scalar, uint64_t rows) {
  // Must come first: the branches below dereference the scalar's value, which a null does not
  // have.
  if (scalar.is_null()) return ConstantArray::make(Scalar::null(DType::primitive(PType::U64, Nullability::Nullable)), rows);
  uint64_t count = 0;
  if (scalar.dtype().is_utf8()) {
    count = scalar.as_utf8().value()->len();
  } else if (scalar.dtype().is_binary()) {
    count = scalar.as_binary().value()->len();
  } else {
    return type_error(scalar.dtype());
  }
  // Keeps the nullability of the input, so a constant result has the type that `return_dtype`
  // announces.
  return ConstantArray::make(Scalar::primitive(count, scalar.dtype().nullability()), rows);
}

}  // namespace

Id ByteLengthFn::id() {
  static constinit IdCell cell{"tarnel.byte_length"};
  return Id::intern_static(cell);
}

ChildName ByteLengthFn::child_name(const Options&, size_t index) {
  if (index == 0) return "input";
  TN_UNREACHABLE("Invalid child index {} for byte_length()", index);
}

TarnelResult<DType> ByteLengthFn::return_dtype(const Options&, std::span<const DType> args) {
  TN_ASSERT(!args.empty(), "byte_length() takes one argument type");
  if (!is_string_like(args[0])) return type_error(args[0]);
  return DType::primitive(PType::U64, args[0].nullability());
}

TarnelResult<ArrayRef> ByteLengthFn::execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef input, args.input(0));
  const uint64_t rows = args.row_count();
  // Precedes the type check because `constant_length` inspects the type of a non-null scalar
  // itself.
  if (std::optional<Scalar> constant = as_constant(input)) return constant_length(*constant, rows);
  if (!is_string_like(input.dtype())) return type_error(input.dtype());
  // Read now because `input` is moved away on the next line.
  const Nullability nullability = input.dtype().nullability();
  TN_ASSIGN_OR_RETURN(VarBinViewArray strings, to_varbinview(std::move(input), ctx));
  Validity validity = strings.validity();
  // The view form may report no validity of its own even though the input type is nullable.
  // Switching to all-valid keeps the result nullable, as `return_dtype` promises, without marking
  // any row null.
  if (nullability == Nullability::Nullable && validity.kind() == Validity::Kind::NonNullable) {
    validity = Validity::all_valid();
  }
  // Every view starts with its value's length (views on a device stop: "expected host buffer").
  const std::span<const BinaryView> views = strings.views();
  BufferMut<uint64_t> lengths = BufferMut<uint64_t>::with_capacity(views.size());
  // Null rows get a length too, whatever their view holds; the validity attached below hides it.
  // The string bytes themselves are not read.
  for (const BinaryView& view : views) lengths.push(view.len());
  return PrimitiveArray::from_buffer_mut(std::move(lengths), std::move(validity)).into_array();
}

TarnelResult<std::optional<Expression>> ByteLengthFn::validity(const Options&, const Expression& expr) {
  // A length is null exactly when its argument is, so the validity of the argument serves for the
  // result.
  return arguments_validity(expr);
}

Expression byte_length_expr(Expression child) {
  return tarnel_expect(Expression::try_new_unary(make_scalar_fn<ByteLengthFn>(), std::move(child)),
                       "Failed to create expression");
}

}  // namespace tarnel
