// Constant arrays: validity, the serialized scalar buffer and its rebuild,
// equality and hashing, and the table entries that refuse.
#include <gtest/gtest.h>

#include "tarnel/testing/tag_extension.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/constant/constant_plugin.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Checks the constant encoding itself: one scalar plus a length, from which validity, row access,
// hashing and the serialized form are derived. Serialization puts the scalar in a single buffer
// with empty metadata, so a rebuild has to be given the dtype and length from outside and check
// the buffer against them. The reduce functions fold cast, not and fill-null straight on the
// scalar, returning an error, an empty option for a decline, or a new constant. Misuse by a
// caller, such as a bad index or a mismatched builder, stops the process instead of returning an
// error.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI32N = DType::primitive(PType::I32, Nullability::Nullable);

Validity::Kind validity_kind(const ArrayRef& a) { return a.validity().value().kind(); }

// Two questions decide the kind: a null scalar gives AllInvalid, and otherwise the type's
// nullability chooses between AllValid and NonNullable. For an extension the nullability comes
// from its storage type.
TEST(ConstantArray, ValidityFollowsTheScalarAndTheType) {
  struct Case {
    const char* name;
    Scalar scalar;
    Validity::Kind expected;
  };
  const Case cases[] = {
      {"null of a nullable type", Scalar::null(kI32N), Validity::Kind::AllInvalid},
      {"value of a nullable type", Scalar::primitive<int32_t>(5, Nullability::Nullable), Validity::Kind::AllValid},
      {"value of a non-nullable type", Scalar::from_i32(5), Validity::Kind::NonNullable},
      {"the Null type", Scalar(), Validity::Kind::AllInvalid},
      {"null extension over nullable storage", Scalar::null(serde_test::tag(kI32N, "t")), Validity::Kind::AllInvalid},
      {"extension value over nullable storage",
       Scalar::extension(serde_test::tag(kI32N, "t").as_extension(), Scalar::primitive<int32_t>(1, Nullability::Nullable)),
       Validity::Kind::AllValid},
  };
  for (const Case& c : cases) {
    // Length 0 must give the same answer as length 4, since validity is derived from the scalar
    // and its type and not from any rows.
    for (uint64_t len : {0u, 4u}) {
      EXPECT_EQ(validity_kind(ConstantArray::make(c.scalar, len)), c.expected) << c.name << ", len " << len;
    }
  }
}

// With three rows, index 2 is the last valid one and index 3 the first refused. The bounds check
// matters because the scalar could answer for any index.
TEST(ConstantArray, ScalarAtAnswersTheScalarAndChecksBounds) {
  ArrayRef a = ConstantArray::make(Scalar::from_i32(9), 3);
  EXPECT_EQ(a.scalar_at(2, test::LibraryCtx()).value(), Scalar::from_i32(9));
  EXPECT_EQ(a.scalar_at(3, test::LibraryCtx()).error().kind(), ErrorKind::OutOfBounds);
  EXPECT_TRUE(ConstantArray::make(Scalar::null(kI32N), 2).scalar_at(1, test::LibraryCtx())->is_null());
}

Scalar list_scalar(std::vector<int32_t> values, Nullability n) {
  std::vector<Scalar> children;
  for (int32_t v : values) children.push_back(Scalar::from_i32(v));
  return Scalar::list(kI32, std::move(children), n);
}

// A present struct with a null inside it, so the round trip has to keep the two levels of nullness
// apart.
Scalar struct_scalar() {
  DType dtype = DType::struct_(StructFields::from_dtypes(FieldNames{"a", "b"}, {kI32, DType::utf8(Nullability::Nullable)}),
                               Nullability::Nullable);
  return Scalar::struct_(dtype, {Scalar::from_i32(1), Scalar::null(DType::utf8(Nullability::Nullable))});
}

// Writes each scalar to its buffer and rebuilds the array from that buffer alone. The list pairs
// values with nulls of the same type, because a null has to survive as a null and not return as a
// zero or an empty value.
TEST(ConstantArray, BufferRoundTripsThroughTheRebuild) {
  const DecimalDType dec(10, 2);
  const Scalar scalars[] = {
      Scalar::from_bool(true),
      Scalar::null(DType::boolean(Nullability::Nullable)),
      Scalar::from_i64(-7),
      Scalar::null(kI32N),
      Scalar::decimal(DecimalValue(int64_t{12345}), dec, Nullability::NonNullable),
      Scalar::null(DType::decimal(dec, Nullability::Nullable)),
      Scalar::from_str("hello constant"),
      Scalar::null(DType::utf8(Nullability::Nullable)),
      tarnel_expect(Scalar::try_new(DType::binary(Nullability::NonNullable),
                                    ScalarValue::binary(ByteBuffer::copy_from({1, 2, 3}))),
                    "binary"),
      list_scalar({1, 2, 3}, Nullability::NonNullable),
      Scalar::null(DType::list(kI32, Nullability::Nullable)),
      struct_scalar(),
      Scalar::null(struct_scalar().dtype()),
  };
  for (const Scalar& s : scalars) {
    ArrayRef a = ConstantArray::make(s, 6);
    ASSERT_EQ(a.vtable().nbuffers(a), 1u) << s.to_string();
    // Nothing about the constant goes into metadata, which is why the rebuild below is passed an
    // empty one.
    EXPECT_TRUE(array_plugin<ConstantPlugin>().serialize_metadata(a)->empty());
    std::vector<BufferHandle> buffers = a.vtable().buffer_handles(a);
    ArrayChildrenVec no_children({});
    auto rebuilt = array_plugin<ConstantPlugin>().deserialize(s.dtype(), 6, {}, buffers, no_children,
                                                              array_library_session());
    ASSERT_TRUE(rebuilt.ok()) << s.to_string() << ": " << rebuilt.error().to_string();
    // The type is an input to the rebuild and is not read from the buffer, so this shows the
    // rebuilt array takes on the type it was given.
    EXPECT_EQ(rebuilt->dtype(), s.dtype()) << s.to_string();
    EXPECT_EQ(rebuilt->len(), 6u);
    const Scalar& back = ConstantArray::from_array(*rebuilt)->scalar();
    EXPECT_EQ(back, s);
    EXPECT_EQ(back.is_null(), s.is_null()) << s.to_string();
  }
}

// Counts on both sides of one are refused with the same wording: no buffer leaves nothing to read
// the scalar from, and a second one has no meaning for this encoding.
TEST(ConstantArray, RebuildNeedsExactlyOneBuffer) {
  ArrayChildrenVec no_children({});
  for (size_t count : {0u, 2u}) {
    std::vector<BufferHandle> buffers(count, BufferHandle(ByteBuffer::copy_from({8, 5})));
    auto rebuilt =
        array_plugin<ConstantPlugin>().deserialize(kI32, 1, {}, buffers, no_children, array_library_session());
    ASSERT_FALSE(rebuilt.ok());
    EXPECT_EQ(rebuilt.error().to_string(), fmt::format("Other error: Expected 1 buffer, got {}", count));
  }
}

// The buffer holds a string while the caller claims i32. A rebuild that trusted the given type
// would make a constant whose scalar disagrees with its dtype.
TEST(ConstantArray, RebuildRejectsAValueOfAnotherType) {
  ArrayRef utf8 = ConstantArray::make(Scalar::from_str("x"), 1);
  ArrayChildrenVec no_children({});
  auto rebuilt = array_plugin<ConstantPlugin>().deserialize(kI32, 1, {}, utf8.vtable().buffer_handles(utf8),
                                                            no_children, array_library_session());
  EXPECT_FALSE(rebuilt.ok());
}

// The scalar is a non-nullable i32 and the outer type a nullable i32. Nullability alone is enough
// of a difference to be refused, since validity is worked out from both together.
TEST(ConstantArray, PartsMustAgreeOnTheType) {
  auto wrapped = ConstantArray::try_into_array(
      ArrayParts<Constant>{ConstantData{Scalar::from_i32(1)}, kI32N, 1, {}, std::nullopt});
  ASSERT_FALSE(wrapped.ok());
  EXPECT_EQ(wrapped.error().to_string(), "Other error: ConstantArray scalar dtype does not match outer dtype");
}

TEST(ConstantArray, BuffersAndSlotNames) {
  ArrayRef a = ConstantArray::make(Scalar::from_i32(1), 2);
  // Asking for a name past the end is an ordinary question answered with nothing, while fetching
  // the buffer itself at that index stops.
  EXPECT_EQ(ConstantArray::buffer_name(0), std::optional<std::string_view>("scalar"));
  EXPECT_EQ(ConstantArray::buffer_name(1), std::nullopt);
  EXPECT_EQ(a.vtable().buffer_names(a), std::vector<std::string>{"scalar"});
  EXPECT_EQ(a.nchildren(), 0u);
  EXPECT_TRUE(a.vtable().children_names(a).empty());
  EXPECT_STOPS((void)ConstantArray::buffer(a.data<Constant>(), 1),
               "Other error: ConstantArray buffer index 1 out of bounds");
  // A constant has no children, so even slot 0 is out of range.
  EXPECT_STOPS((void)a.vtable().slot_name(a, 0), "Other error: ConstantArray slot_name index 0 out of bounds");
}

TEST(ConstantArray, BuffersCannotBeReplaced) {
  ArrayRef a = ConstantArray::make(Scalar::from_i32(1), 2);
  auto replaced = a.vtable().with_buffers(a, {});
  // Replacement is reported as an error result, unlike the out-of-range indexes, so callers can
  // handle an encoding without support for it.
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().to_string(),
            "Other error: Array tarnel.constant does not support in-memory buffer replacement");
}

// Hashes through the encoding's entry only, so the result covers the encoding's data and leaves
// out dtype and length. A new Hasher for each call keeps results comparable.
uint64_t array_hash(const ArrayRef& a) {
  Hasher h;
  a.vtable().array_hash(a, h, EqPrecision::Value);
  return h.finish();
}

// The encoding's own data is compared as the scalar is: nullability plays no
// part (the array core compares the arrays' dtypes around it), a null and a
// value differ, and the length is the record's, not the data's.
TEST(ConstantArray, EqualityAndHashOfTheDataIgnoreNullability) {
  const ArrayRef five = ConstantArray::make(Scalar::from_i32(5), 10);
  // Backs the one-element span that the primitive case is built from. That array holds the same
  // number in another encoding, which must not compare equal.
  int32_t raw = 5;
  const struct {
    const char* name;
    ArrayRef other;
    bool equal;
  } cases[] = {
      {"same value, fewer rows", ConstantArray::make(Scalar::from_i32(5), 2), true},
      {"same value, nullable type", ConstantArray::make(Scalar::primitive<int32_t>(5, Nullability::Nullable), 3), true},
      {"null of the nullable type", ConstantArray::make(Scalar::null(kI32N), 10), false},
      {"another value", ConstantArray::make(Scalar::from_i32(6), 10), false},
      {"another type", ConstantArray::make(Scalar::from_i64(5), 10), false},
      {"a primitive array holding 5",
       PrimitiveArray::from_values<int32_t>({&raw, 1}, Validity::non_nullable()).array(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(five.vtable().array_eq(five, c.other, EqPrecision::Value), c.equal);
    // Equal data must hash alike, or lookups by hash would miss it. Unequal hashes are not a
    // general guarantee of hashing, but these few values are expected to differ. The primitive
    // array is left out of the second check because the constant encoding's hash entry is not
    // meant for another encoding's data.
    if (c.equal) {
      EXPECT_EQ(array_hash(five), array_hash(c.other));
    } else if (c.other.is<Constant>()) {
      EXPECT_NE(array_hash(five), array_hash(c.other));
    }
  }
  // Whole arrays still differ in their dtype and length.
  EXPECT_FALSE(five.array_eq(cases[1].other, EqPrecision::Value));
}

// The metadata text is appended to a string the caller provides, and it shows the value without
// its type.
TEST(ConstantArray, MetadataShowsTheScalar) {
  ArrayRef null = ConstantArray::make(Scalar::null(kI32N), 1);
  std::string text;
  null.vtable().fmt_metadata(null, text);
  EXPECT_EQ(text, "scalar: null");
}

TEST(ConstantArray, TypedConstructors) {
  EXPECT_EQ(as_constant(ConstantArray::new_bool(false, 2)), Scalar::from_bool(false));
  EXPECT_EQ(as_constant(ConstantArray::new_u64(7, 2)), Scalar::from_u64(7));
  EXPECT_EQ(ConstantArray::new_u8(3, 4).dtype(), DType::primitive(PType::U8, Nullability::NonNullable));
  int32_t raw = 1;
  // Recognition goes by encoding and not by content: a primitive array with a single row holds
  // just one value, yet it is not reported as a constant.
  EXPECT_FALSE(as_constant(PrimitiveArray::from_values<int32_t>({&raw, 1}, Validity::non_nullable()).array()));
}

// The result has two layers. The outer one carries errors and the inner one says whether the fold
// applies, so a null cast to a non-nullable type is ok on the outside and empty inside, which
// leaves the decision to the lazy cast.
TEST(ConstantArray, CastReduceFoldsTheScalar) {
  ArrayRef five = ConstantArray::make(Scalar::from_i32(5), 4);
  auto wide = ConstantArray::cast_reduce(five, DType::primitive(PType::I64, Nullability::NonNullable));
  ASSERT_TRUE(wide.ok() && wide->has_value());
  EXPECT_EQ(as_constant(**wide), Scalar::from_i64(5));
  EXPECT_EQ((*wide)->len(), 4u);
  auto refused = ConstantArray::cast_reduce(ConstantArray::make(Scalar::null(kI32N), 4), kI32);
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(refused->has_value());
}

TEST(ConstantArray, NotFoldsTheScalar) {
  auto negated = ConstantArray::not_reduce(ConstantArray::make(Scalar::boolean(true, Nullability::Nullable), 3));
  ASSERT_TRUE(negated.ok() && negated->has_value());
  EXPECT_EQ((*negated)->dtype(), DType::boolean(Nullability::Nullable));
  // The inner optional is false, a present value. An empty optional would mean null, which the
  // second half covers.
  EXPECT_EQ(as_constant(**negated)->as_bool().value(), std::optional<bool>(false));
  const DType nullable_bool = DType::boolean(Nullability::Nullable);
  auto null = ConstantArray::not_reduce(ConstantArray::make(Scalar::null(nullable_bool), 3));
  EXPECT_TRUE(as_constant(**null)->is_null());
}

// Three outcomes are covered: a null becomes the fill value, a present 4 is kept instead of being
// replaced by 0, and a null fill value is an error. In the first two the result type is
// non-nullable, so the kept 4 changes its type although its value stays the same.
TEST(ConstantArray, FillNullFoldsTheScalar) {
  auto filled = ConstantArray::fill_null_reduce(ConstantArray::make(Scalar::null(kI32N), 5), Scalar::from_i32(0));
  ASSERT_TRUE(filled.ok() && filled->has_value());
  EXPECT_EQ((*filled)->dtype(), kI32);
  EXPECT_EQ((*filled)->len(), 5u);
  EXPECT_EQ(as_constant(**filled), Scalar::from_i32(0));
  auto kept = ConstantArray::fill_null_reduce(ConstantArray::make(Scalar::primitive<int32_t>(4, Nullability::Nullable), 2),
                                              Scalar::from_i32(0));
  EXPECT_EQ(as_constant(**kept), Scalar::from_i32(4));
  EXPECT_EQ((*kept)->dtype(), kI32);
  EXPECT_EQ(ConstantArray::fill_null_reduce(ConstantArray::make(Scalar::null(kI32N), 5), Scalar::null(kI32N))
                .error()
                .to_string(),
            "Other error: fill_null requires a non-null fill value");
}

// A builder of another kind than the constant's type is the caller's bug.
// The table stops on any dtype mismatch before the encoding is asked; the
// encoding's own append, reached directly, stops too.
TEST(ConstantArray, AppendingToABuilderOfAnotherKindStops) {
  // The mismatches include one within the same kind, i32 into an i64 builder, since a builder of
  // another width cannot take the values either. A string into a u8 builder is there because both
  // deal in bytes but store them differently.
  const struct {
    Scalar value;
    DType builder;
  } cases[] = {
      {Scalar::from_i32(7), DType::boolean(Nullability::NonNullable)},
      {Scalar::from_bool(true), DType::primitive(PType::I32, Nullability::NonNullable)},
      {Scalar::from_i32(7), DType::primitive(PType::I64, Nullability::NonNullable)},
      {Scalar::from_str("x"), DType::primitive(PType::U8, Nullability::NonNullable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.builder.to_string());
    const ArrayRef constant = ConstantArray::make(c.value, 3);
    // Calls the encoding's static append and not the one on the array, so the stop seen here comes
    // from the encoding's own check.
    EXPECT_STOPS(
        {
          ExecutionCtx ctx(array_library_session());
          std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(c.builder, 3);
          (void)Constant::append_to_builder(constant.data<Constant>(), constant, *builder, ctx);
        },
        "Assertion failed error: builder dtype must match array dtype");
  }
}

}  // namespace
}  // namespace tarnel
