#pragma once
// Constant arrays: one scalar standing for every row. This is how uniform
// data is expressed everywhere (all-invalid validities, literals, fill
// values, repeated offsets); it costs the same whatever the length, and the
// executor counts it as columnar.

#include <optional>
#include <span>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

class TarnelSession;

struct ConstantData {
  Scalar scalar;

  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct Constant {
  using Data = ConstantData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::constant::vtable::Constant";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // A constant has no slots: asking for a name is a programming error.
  static std::string slot_name(const Data& data, size_t slot);
  // Slices and filters fold in (constant_parents.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  static BufferHandle buffer(const Data& data, size_t index);
  static std::optional<std::string> buffer_name(const Data& data, size_t index);
  // Counted without serializing the scalar.
  static size_t nbuffers(const Data&) { return 1; }
  static TarnelResult<Data> with_buffers(const Data& data, const ArrayRef& array, std::vector<BufferHandle> buffers);
  static void fmt_metadata(const Data& data, std::string& out);
  // Equality and hash look at the scalar only (not the length), ignoring nullability.
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Expansion into canonical form, in one step (constant_canonical.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
  // Writes the value straight into the builder for the flat kinds (constant_append.cpp).
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
};

// A typed handle over a constant array.
class ConstantArray {
 public:
  // The constructors wrap without validation: the dtype is the scalar's.
  static ArrayRef make(Scalar scalar, uint64_t len);
  static ArrayRef new_bool(bool value, uint64_t len);
  static ArrayRef new_u64(uint64_t value, uint64_t len);
  static ArrayRef new_u8(uint8_t value, uint64_t len);
  // Validating wrap of constant parts (after a rebuild from a file).
  static TarnelResult<ArrayRef> try_into_array(ArrayParts<Constant> parts);
  static Id id() { return Constant::id(); }

  // The handle viewed as a constant array, if it is one.
  static std::optional<ConstantArray> from_array(ArrayRef array);

  // The rebuild from a serialized node: one buffer holding the scalar's
  // value message; metadata and children are not looked at.
  static TarnelResult<ArrayParts<Constant>> deserialize(const DType& dtype, uint64_t len,
                                                        std::span<const BufferHandle> buffers,
                                                        const TarnelSession& session);
  // The serialized scalar (index 0); any other index is a programming error.
  static ByteBuffer buffer(const ConstantData& data, size_t index);
  static std::optional<std::string_view> buffer_name(size_t index);

  // The canonical form of a constant (one execute step).
  static TarnelResult<ArrayRef> canonicalize(const ArrayRef& array, ExecutionCtx& ctx);

  // The Utf8 and Binary expansion: one view repeated, a long value stored once (none: all null).
  static TarnelResult<ArrayRef> expand_views(std::optional<ByteBuffer> value, const DType& dtype, uint64_t n);

  // Folds of lazy functions over a constant, computed on the scalar alone
  // (constant_folds.cpp); none where the fold does not apply.
  // A cast: none when the scalar does not cast.
  static TarnelResult<std::optional<ArrayRef>> cast_reduce(const ArrayRef& array, const DType& target);
  // Boolean negation; a null stays null.
  static TarnelResult<std::optional<ArrayRef>> not_reduce(const ArrayRef& array);
  // Nulls replaced by `fill` (non-null): a null constant becomes `fill`, a
  // value is cast to the fill's type.
  static TarnelResult<std::optional<ArrayRef>> fill_null_reduce(const ArrayRef& array, const Scalar& fill);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  const Scalar& scalar() const { return array_.data<Constant>().scalar; }
  uint64_t len() const { return array_.len(); }

 private:
  explicit ConstantArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// The scalar of a constant array; none for any other encoding.
std::optional<Scalar> as_constant(const ArrayRef& array);

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Constant>::table;
