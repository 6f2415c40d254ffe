// Expansion of a constant into the canonical array of its type, in one step.
// Nested types keep constants inside (struct fields, an extension's storage
// until it is executed), so the expansion does not grow with nesting. The
// row count may come from a file, where no bytes bound it: every buffer
// sized by it is allocated fallibly.
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

namespace {

// The validity of every row: the type's nullability and whether the scalar is null.
Validity constant_validity(const Scalar& scalar, const DType& dtype) {
  if (!dtype.is_nullable()) return Validity::non_nullable();
  return scalar.is_null() ? Validity::all_invalid() : Validity::all_valid();
}

// A null scalar has no value, so the bits are filled with false and the validity marks the rows
// null.
TarnelResult<ArrayRef> expand_bool(const Scalar& scalar, uint64_t n, Validity validity) {
  const bool value = scalar.as_bool().value().value_or(false);
  TN_ASSIGN_OR_RETURN(BitBufferMut bits, BitBufferMut::try_full(value, n));
  return BoolArray::make(std::move(bits).freeze(), std::move(validity)).into_array();
}

// An absent value gives n zeroed elements, since null rows still take up space in the buffer. Both
// ways of filling report a failed allocation as an error.
template <BufferElement T>
TarnelResult<Buffer<T>> try_fill(std::optional<T> value, uint64_t n) {
  if (!value) {
    TN_ASSIGN_OR_RETURN(BufferMut<T> zeros, BufferMut<T>::try_zeroed(n));
    return std::move(zeros).freeze();
  }
  TN_ASSIGN_OR_RETURN(BufferMut<T> out, BufferMut<T>::try_full(*value, n));
  return std::move(out).freeze();
}

TarnelResult<ArrayRef> expand_primitive(const Scalar& scalar, const DType& dtype, uint64_t n,
                                        const Validity& validity) {
  const PType ptype = dtype.as_ptype();
  TN_ASSIGN_OR_RETURN(ByteBuffer values, match_each_ptype(ptype, [&]<class T>() -> TarnelResult<ByteBuffer> {
    std::optional<T> value;
    // For a null the optional stays empty and try_fill writes zeros. A non-null scalar that does
    // not convert to the array's own type is a broken invariant, not an input error.
    if (!scalar.is_null()) value = tarnel_expect(scalar.try_into<T>(), "Couldn't unwrap scalar to primitive");
    TN_ASSIGN_OR_RETURN(Buffer<T> filled, try_fill<T>(value, n));
    return std::move(filled).into_byte_buffer();
  }));
  ArraySlots slots;
  // The validity is stored as a child slot and needs the row count for that.
  slots.push_back(validity.to_slot(n));
  return into_array(ArrayParts<Primitive>{PrimitiveData{BufferHandle(std::move(values)), ptype}, dtype, n,
                                          std::move(slots), std::nullopt});
}

// A value keeps the width it is held in, even when a narrower one would
// hold the precision; a null fills zeros in the width of the precision.
TarnelResult<ArrayRef> expand_decimal(const Scalar& scalar, const DType& dtype, uint64_t n, const Validity& validity) {
  const DecimalDType decimal = dtype.as_decimal();
  const std::optional<DecimalValue> value = scalar.as_decimal().value();
  if (!value) {
    // A null has no width of its own, so the type is chosen from the precision.
    return match_each_decimal_type(decimal_type_for_precision(decimal.precision()), [&]<class T>() -> TarnelResult<ArrayRef> {
      TN_ASSIGN_OR_RETURN(Buffer<T> zeros, try_fill<T>(std::nullopt, n));
      return DecimalArray::new_unchecked(std::move(zeros), decimal, validity);
    });
  }
  // The visit picks T from the width the value is held in: one held as i256 fills 32 bytes per row
  // even at precision 5.
  return value->visit([&]<class T>(T native) -> TarnelResult<ArrayRef> {
    TN_ASSIGN_OR_RETURN(Buffer<T> filled, try_fill<T>(native, n));
    return DecimalArray::new_unchecked(std::move(filled), decimal, validity);
  });
}

// Makes one constant column of n rows for each field value and does not expand it, so the cost
// depends on the number of fields and not on n.
ArrayRef expand_struct(const Scalar& scalar, const DType& dtype, uint64_t n, Validity validity) {
  const StructScalar view = scalar.as_struct();
  if (!dtype.is_struct()) tarnel_panic(TarnelError::assertion_failed("StructScalar always has struct dtype"));
  const StructFields& fields = dtype.as_struct_fields();
  std::vector<ArrayRef> columns;
  columns.reserve(fields.size());
  if (const ScalarValue::Tuple* values = view.field_values()) {
    const size_t count = std::min(fields.size(), values->size());
    for (size_t i = 0; i < count; ++i) {
      DType field = tarnel_expect(fields.dtypes()[i].value(), "field DType must be valid");
      columns.push_back(ConstantArray::make(
          tarnel_expect(Scalar::try_new(std::move(field), (*values)[i]), "struct field value fits its dtype"), n));
    }
  } else {
    // Missing field values mean that the struct itself is null, which the validity must already
    // say. A null scalar under a non-nullable type would fail here.
    TN_ASSERT(validity.kind() == Validity::Kind::AllInvalid, "a null struct constant is all invalid");
    for (size_t i = 0; i < fields.size(); ++i) {
      DType field = tarnel_expect(fields.dtypes()[i].value(), "field DType must be valid");
      // Columns under a null struct still need n rows of the right type, so they hold the field
      // type's default.
      columns.push_back(ConstantArray::make(Scalar::default_value(field), n));
    }
  }
  return StructArray::new_unchecked_with_fields_vec(std::move(columns), fields, n, std::move(validity));
}

// The elements of a list value, in a builder of the element type; `times`
// repeats them (fixed-size lists hold their values once per row).
TarnelResult<ArrayRef> build_elements(const std::vector<Scalar>& elements, const DType& element_dtype, uint64_t times) {
  // The product is checked before the builder is sized, as a wrapped total would ask for far too
  // little room.
  uint64_t total = 0;
  if (__builtin_mul_overflow(uint64_t{elements.size()}, times, &total)) {
    return TarnelError::other(fmt::format("{} elements repeated {} times overflow", elements.size(), times));
  }
  TN_ASSIGN_OR_RETURN(std::unique_ptr<ArrayBuilder> builder, try_builder_with_capacity(element_dtype, total));
  // The whole list is written once per round, keeping each row's elements together: [a, b]
  // repeated 3 times gives a, b, a, b, a, b.
  for (uint64_t row = 0; row < times; ++row) {
    for (const Scalar& element : elements) {
      TN_TRY(builder->append_scalar(element));
    }
  }
  return builder->finish();
}

// Every row views the value's elements, stored once.
TarnelResult<ArrayRef> expand_list(const Scalar& scalar, const DType& dtype, uint64_t n, Validity validity) {
  // List views may share elements, so all rows get offset 0 and the same size. The value [4, 5]
  // over 1000 rows stores two elements, with offsets and sizes that are themselves constants.
  const std::optional<std::vector<Scalar>> elements = scalar.as_list().elements();
  ArrayRef values;
  if (elements) {
    TN_ASSIGN_OR_RETURN(values, build_elements(*elements, dtype.element_type(), 1));
  } else {
    // A null list has no elements to view: it gets an empty child of the element type, and its
    // rows have size 0.
    TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(dtype.element_type()));
    values = empty.array();
  }
  const uint64_t k = elements ? elements->size() : 0;
  return ListViewArray::new_unchecked(std::move(values), ConstantArray::new_u64(0, n), ConstantArray::new_u64(k, n),
                                      std::move(validity))
      .into_array();
}

// The elements are written once per row; a null fills defaults.
TarnelResult<ArrayRef> expand_fixed_size_list(const Scalar& scalar, const DType& dtype, uint64_t n,
                                              Validity validity) {
  const uint32_t size = dtype.list_size();
  const std::optional<std::vector<Scalar>> elements = scalar.as_list().elements();
  // Rows of a fixed-size list have no offsets and are found by multiplying, so even null rows must
  // be backed by size elements each. For 4 null rows of size 3 the builder appends 12 defaults.
  if (!elements) {
    uint64_t total = 0;
    if (__builtin_mul_overflow(uint64_t{size}, n, &total)) {
      return TarnelError::other(fmt::format("{} rows of {} elements overflow", n, size));
    }
    TN_ASSIGN_OR_RETURN(std::unique_ptr<ArrayBuilder> builder, try_builder_with_capacity(dtype.element_type(), total));
    builder->append_defaults(total);
    return FixedSizeListArray::new_unchecked(builder->finish(), size, std::move(validity), n);
  }
  // Each row must fill exactly size elements; a different count would shift all rows after the
  // first.
  if (elements->size() != size) {
    return TarnelError::other(fmt::format("fixed-size list constant holds {} elements, its type {}", elements->size(),
                                          size));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef values, build_elements(*elements, dtype.element_type(), n));
  // The row count is passed on its own because it cannot be derived from the elements when size is
  // 0.
  return FixedSizeListArray::new_unchecked(std::move(values), size, std::move(validity), n);
}

}  // namespace

// Shared by strings and binary values. An absent value means null: the views are zeroed, there is
// no data buffer and all rows are invalid.
TarnelResult<ArrayRef> ConstantArray::expand_views(std::optional<ByteBuffer> value, const DType& dtype, uint64_t n) {
  if (!value) {
    TN_ASSIGN_OR_RETURN(Buffer<BinaryView> views, try_fill<BinaryView>(std::nullopt, n));
    return VarBinViewArray::new_unchecked(std::move(views), {}, dtype, Validity::all_invalid()).into_array();
  }
  std::vector<ByteBuffer> buffers;
  // A long value is stored once; every row's view points at it.
  if (value->len() > BinaryView::MAX_INLINED_SIZE) buffers.push_back(ByteBuffer::copy_from(value->as_slice()));
  // The zeros name buffer 0 and offset 0, where a long value was just stored. A short value lies
  // inside the view itself, and buffers stays empty.
  const BinaryView view = BinaryView::make_view(value->as_slice(), 0, 0);
  TN_ASSIGN_OR_RETURN(Buffer<BinaryView> views, try_fill<BinaryView>(view, n));
  return VarBinViewArray::new_unchecked(std::move(views), std::move(buffers), dtype,
                                        Validity::from_nullability(dtype.nullability()))
      .into_array();
}

namespace {

// Expands the storage value as a constant of its own and wraps the result in the extension type.
// No validity is passed, since a null is carried by the storage scalar.
TarnelResult<ArrayRef> expand_extension(const Scalar& scalar, const DType& dtype, uint64_t n, ExecutionCtx& ctx) {
  Scalar storage = scalar.as_extension().to_storage_scalar();
  TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(ConstantArray::make(std::move(storage), n), ctx));
  return ExtensionArray::make(dtype.as_extension(), std::move(canonical));
}

}  // namespace

TarnelResult<ArrayRef> ConstantArray::canonicalize(const ArrayRef& array, ExecutionCtx& ctx) {
  const Scalar& scalar = array.data<Constant>().scalar;
  const DType& dtype = array.dtype();
  const uint64_t n = array.len();
  // Views and extensions work out their validity themselves, so those cases leave this one unused.
  Validity validity = constant_validity(scalar, dtype);
  switch (dtype.kind()) {
    case DTypeKind::Null:
      return NullArray::make(n);
    case DTypeKind::Bool:
      return expand_bool(scalar, n, std::move(validity));
    case DTypeKind::Primitive:
      return expand_primitive(scalar, dtype, n, validity);
    case DTypeKind::Decimal:
      return expand_decimal(scalar, dtype, n, validity);
    case DTypeKind::Utf8: {
      std::optional<ByteBuffer> bytes;
      // A null string has no text, which leaves bytes empty and so reaches expand_views as a null.
      // An empty string is different: it is present with length 0.
      if (const BufferString* text = scalar.as_utf8().value()) bytes = text->inner();
      return expand_views(std::move(bytes), dtype, n);
    }
    case DTypeKind::Binary: {
      std::optional<ByteBuffer> bytes;
      if (const ByteBuffer* b = scalar.as_binary().value()) bytes = *b;
      return expand_views(std::move(bytes), dtype, n);
    }
    case DTypeKind::List:
      return expand_list(scalar, dtype, n, std::move(validity));
    case DTypeKind::FixedSizeList:
      return expand_fixed_size_list(scalar, dtype, n, std::move(validity));
    case DTypeKind::Struct:
      return expand_struct(scalar, dtype, n, std::move(validity));
    case DTypeKind::Extension:
      return expand_extension(scalar, dtype, n, ctx);
    // Reported as an error and not a stop, so a caller can handle a type that cannot be expanded.
    case DTypeKind::Union:
      return TarnelError::other(fmt::format("ConstantArray of {} has no canonical form", dtype));
    case DTypeKind::Variant:
      return VariantArray::try_new(array);  // the constant is the core storage
    default:
      return TarnelError::not_implemented("ConstantArray::canonicalize", dtype.to_string());
  }
}

}  // namespace tarnel
