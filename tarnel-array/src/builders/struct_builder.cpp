/*
 * Builds struct arrays from one child builder per field and a validity builder for the struct
 * rows. Each appended row, null or not, must add one entry to every child and one to validity_, so
 * that all of them keep the same length. Scalars are checked against the struct's fields, split
 * into field values and passed to the children in field order. finish() finishes the children,
 * compares their lengths and joins them with the validity.
 */
#include "tarnel/array/builders/struct_builder.hpp"

#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// A field dtype that cannot be obtained counts as a broken invariant here, while same_fields
// merely treats it as a mismatch.
DType field_dtype(const StructFields& fields, size_t index) {
  return tarnel_expect(fields.dtypes()[index].value(), "field DType must be valid");
}

// The same shared fields, or the same names and field types in order.
bool same_fields(const StructFields& a, const StructFields& b) {
  if (a.shares_with(b)) return true;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a.names()[i] == b.names()[i])) return false;
    auto x = a.dtypes()[i].value();
    auto y = b.dtypes()[i].value();
    if (!x.ok() || !y.ok() || !(*x == *y)) return false;
  }
  return true;
}

}  // namespace

// The capacity counts rows, so each child gets the same one.
std::unique_ptr<StructBuilder> StructBuilder::with_capacity(const DType& dtype, uint64_t capacity) {
  const StructFields& fields = dtype.as_struct_fields();
  std::vector<std::unique_ptr<ArrayBuilder>> builders;
  builders.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) builders.push_back(builder_with_capacity(field_dtype(fields, i), capacity));
  return std::make_unique<StructBuilder>(dtype, std::move(builders), capacity);
}

StructBuilder::StructBuilder(DType dtype, std::vector<std::unique_ptr<ArrayBuilder>> fields, uint64_t capacity)
    : dtype_(std::move(dtype)), fields_(std::move(fields)), validity_(capacity) {}

const StructFields& StructBuilder::struct_fields() const {
  if (!dtype_.is_struct()) tarnel_panic(TarnelError::other(fmt::format("`StructBuilder` somehow had dtype {}", dtype_)));
  return dtype_.as_struct_fields();
}

void StructBuilder::append_zeros(uint64_t n) {
  for (auto& f : fields_) f->append_zeros(n);
  validity_.append_non_nulls(n);
}

void StructBuilder::append_nulls_unchecked(uint64_t n) {
  // Children get default rows rather than forced nulls, since a field may be non-nullable inside a
  // nullable struct. The null itself is recorded only in validity_.
  for (auto& f : fields_) f->append_defaults(n);
  validity_.append_nulls(n);
}

TarnelResult<void> StructBuilder::append_scalar(const Scalar& scalar) {
  if (!(scalar.dtype() == dtype_)) {
    return TarnelError::other(fmt::format("StructBuilder expected scalar with dtype {}, got {}", dtype_, scalar.dtype()));
  }
  return append_struct_scalar(scalar.as_struct());
}

// Compares only the fields, not the whole dtype, so the scalar's struct may differ from the
// builder's in nullability. A null scalar is therefore tested on its own first.
TarnelResult<void> StructBuilder::append_struct_scalar(const StructScalar& scalar) {
  if (scalar.is_null() && !dtype_.is_nullable()) {
    return TarnelError::other("Tried to append a null `StructScalar` to a non-nullable struct builder");
  }
  if (!scalar.dtype().is_struct()) tarnel_panic(TarnelError::assertion_failed("StructScalar always has struct dtype"));
  const StructFields& fields = struct_fields();
  if (!same_fields(scalar.dtype().as_struct_fields(), fields)) {
    std::string theirs, ours;
    scalar.dtype().as_struct_fields().fmt_display(theirs);
    fields.fmt_display(ours);
    return TarnelError::other(fmt::format(
        "Tried to append a `StructScalar` with fields {} to a struct builder with fields {}", theirs, ours));
  }
  const ScalarValue::Tuple* values = scalar.field_values();
  // No field values means a null struct, which still adds a row to each child.
  if (values == nullptr) {
    append_nulls(1);
    return ok();
  }
  const size_t count = std::min(fields_.size(), values->size());
  for (size_t i = 0; i < count; ++i) {
    // The raw value is paired with the builder's own field dtype, which gives the child a full
    // scalar to check.
    TN_ASSIGN_OR_RETURN(Scalar value, Scalar::try_new(field_dtype(fields, i), (*values)[i]));
    TN_TRY(fields_[i]->append_scalar(value));
  }
  validity_.append_non_null();
  return ok();
}

void StructBuilder::reserve(uint64_t additional) {
  for (auto& f : fields_) f->reserve(additional);
  validity_.reserve(additional);
}

void StructBuilder::set_validity_unchecked(const Mask& validity) {
  validity_ = LazyBitBufferBuilder::from_mask(validity);
}

ArrayRef StructBuilder::finish() {
  // The row count comes from validity_ because a struct without fields has no child to take it
  // from.
  const uint64_t len = validity_.len();
  std::vector<ArrayRef> fields;
  fields.reserve(fields_.size());
  for (auto& f : fields_) fields.push_back(f->finish());
  // Compares each child with the first; zero or one field passes with nothing to compare.
  for (size_t i = 1; i < fields.size(); ++i) {
    if (fields[i].len() != fields[0].len()) {
      tarnel_stop(fmt::format("assertion failed: Field {} does not have expected length {}", i, fields[0].len()));
    }
  }
  Validity validity = validity_.finish_validity(dtype_.nullability());
  return tarnel_expect(StructArray::try_new_with_fields(std::move(fields), struct_fields(), len, std::move(validity)),
                       "Fields must all have same length.");
}

}  // namespace tarnel
