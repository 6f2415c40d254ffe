// Appending a constant to a builder: the value is written n times straight
// into the builder for the null, boolean, primitive, decimal, string and
// binary kinds, without building a canonical array (a long string is stored
// once, its view repeated); nested kinds go through their canonical
// expansion.
#include "tarnel/array/array/adapter_impl.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/builders/bool_builder.hpp"
#include "tarnel/array/builders/decimal_builder.hpp"
#include "tarnel/array/builders/varbinview_builder.hpp"
#include "tarnel/array/builders/primitive_builder.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

namespace {

// A builder is made for the dtype of the array that it collects: one of
// another kind is the caller's bug.
template <class B>
B& builder_of_kind(ArrayBuilder& builder) {
  B* typed = builder_as<B>(builder);
  if (typed == nullptr) tarnel_expect_failed("builder dtype must match array dtype");
  return *typed;
}

// The row count may come from a file with no bytes behind it: a count the
// builder cannot hold is an error before the builder grows.
TarnelResult<void> append_constant_bool(ArrayBuilder& builder, const Scalar& scalar, uint64_t n) {
  auto& b = builder_of_kind<BoolBuilder>(builder);
  TN_TRY(check_allocation(n / 8 + 1, 2));  // value bits and validity bits
  if (scalar.is_null()) {
    b.append_nulls(n);
    return ok();
  }
  const std::optional<bool> value = scalar.as_bool().value();
  if (!value) tarnel_stop("non-null bool scalar must have a value");
  b.reserve(n);
  TN_ASSIGN_OR_RETURN(BitBufferMut bits, BitBufferMut::try_full(*value, n));
  b.append_value_bits(std::move(bits).freeze());
  b.validity().append_non_nulls(n);
  return ok();
}

template <NativePType T>
TarnelResult<void> append_constant_primitive(ArrayBuilder& builder, const Scalar& scalar, uint64_t n) {
  auto& b = builder_of_kind<PrimitiveBuilder<T>>(builder);
  TN_TRY(check_allocation(n, sizeof(T)));
  if (scalar.is_null()) {
    b.append_nulls(n);
    return ok();
  }
  auto value = scalar.try_into<T>();
  if (!value.ok()) {
    tarnel_stop(fmt::format("Couldn't unwrap constant scalar to primitive: {}", value.error().to_string()));
  }
  if (n == 0) return ok();
  b.reserve(n);
  UninitRange<T> range = b.uninit_range(n);
  std::span<T> slots = range.slice_uninit_mut(0, n);
  std::fill(slots.begin(), slots.end(), *value);
  std::move(range).finish();
  b.validity().append_non_nulls(n);
  return ok();
}

// In the builder's storage width: a wider one sign-extends, a narrower one
// must hold the value (a scalar's value always fits its precision, so it
// fits; should one not, that is an error, never a stop).
TarnelResult<void> append_constant_decimal(ArrayBuilder& builder, const Scalar& scalar, uint64_t n) {
  auto& b = builder_of_kind<DecimalBuilder>(builder);
  TN_TRY(check_allocation(n, sizeof(i256)));
  if (scalar.is_null()) {
    b.append_nulls(n);
    return ok();
  }
  const std::optional<DecimalValue> value = scalar.as_decimal().value();
  if (!value) tarnel_stop("non-null decimal scalar must have a value");
  if (n == 0) return ok();
  b.reserve(n);
  return b.append_value_repeated(*value, n);
}

// A long value goes into the builder's data once; its view is repeated.
TarnelResult<void> append_constant_views(ArrayBuilder& builder, const Scalar& scalar, uint64_t n) {
  auto& b = builder_of_kind<VarBinViewBuilder>(builder);
  TN_TRY(check_allocation(n, sizeof(BinaryView)));
  if (scalar.is_null()) {
    b.append_nulls(n);
    return ok();
  }
  const ByteBuffer* bytes = nullptr;
  if (scalar.dtype().is_utf8()) {
    const BufferString* text = scalar.as_utf8().value();
    if (text == nullptr) tarnel_stop("non-null utf8 scalar must have a value");
    bytes = &text->inner();
  } else {
    bytes = scalar.as_binary().value();
    if (bytes == nullptr) tarnel_stop("non-null binary scalar must have a value");
  }
  b.append_value_repeated(bytes->as_slice(), n);
  return ok();
}

}  // namespace

TarnelResult<void> Constant::append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                               ExecutionCtx& ctx) {
  const uint64_t n = array.len();
  switch (array.dtype().kind()) {
    case DTypeKind::Null:
      builder.append_nulls(n);
      return ok();
    case DTypeKind::Bool:
      return append_constant_bool(builder, data.scalar, n);
    case DTypeKind::Primitive:
      return match_each_ptype(array.dtype().as_ptype(), [&]<class T>() -> TarnelResult<void> {
        return append_constant_primitive<T>(builder, data.scalar, n);
      });
    case DTypeKind::Decimal:
      return append_constant_decimal(builder, data.scalar, n);
    case DTypeKind::Utf8:
    case DTypeKind::Binary:
      return append_constant_views(builder, data.scalar, n);
    default:
      return array_detail::append_via_canonical(array, builder, ctx);
  }
}

}  // namespace tarnel
