// Builders: the lazy validity part, the null, boolean and primitive builders,
// creation by type, and whole arrays appended from the array side.
#include <gtest/gtest.h>

#include <cstring>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/builders/bool_builder.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/builders/lazy_bit_buffer_builder.hpp"
#include "tarnel/array/builders/null_builder.hpp"
#include "tarnel/array/builders/primitive_builder.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using Kind = Validity::Kind;

// Unpacks a bit buffer into one bool per bit, in order, so that a test can compare it with a
// literal list.
std::vector<bool> bits_of(const BitBuffer& bits) {
  std::vector<bool> out;
  for (const bool b : bits.iter()) out.push_back(b);
  return out;
}

// Resolves a validity of whatever kind to one bool per row, true for a valid row. The two uniform
// answers are built from `len` first, so `m.values()` is dereferenced just for a mask that mixes
// valid and null rows.
std::vector<bool> rows(const Validity& v, uint64_t len) {
  ExecutionCtx ctx(array_library_session());
  Mask m = *v.to_logical(len, ctx);
  if (m.all_true()) return std::vector<bool>(len, true);
  if (m.all_false()) return std::vector<bool>(len, false);
  return bits_of(m.values()->bit_buffer());
}

// Builds a mask from literal bits. The bits go through a mutable buffer that is frozen before the
// mask takes it.
Mask mask_of(std::vector<bool> values) { return Mask::from_buffer(BitBufferMut::from_iter(values).freeze()); }

// Follows the builder through its two states: a plain count of valid rows, and materialized bits
// once a null arrives. The kind of the finished validity depends on what the rows hold, not on
// which state the builder was in.
TEST(LazyBitBufferBuilder, CountsUntilTheFirstNull) {
  LazyBitBufferBuilder valid(8);
  valid.append_non_nulls(3);
  EXPECT_FALSE(valid.is_materialized());
  EXPECT_EQ(valid.finish_validity(Nullability::Nullable).kind(), Kind::AllValid);

  // The first null forces bits to be written for the rows that were so far a mere count: three set
  // bits, then one clear, which makes length 4.
  LazyBitBufferBuilder some;
  some.append_non_nulls(3);
  some.append_null();
  ASSERT_TRUE(some.is_materialized());
  EXPECT_EQ(some.len(), 4u);
  Validity v = some.finish_validity(Nullability::Nullable);
  EXPECT_EQ(rows(v, 4), (std::vector<bool>{true, true, true, false}));
  // Finishing resets the builder to zero rows and back to counting, so it can be used again.
  EXPECT_EQ(some.len(), 0u);
  EXPECT_FALSE(some.is_materialized());

  // A run of nulls with no valid row before it finishes as AllInvalid, not as an array of clear
  // bits.
  LazyBitBufferBuilder nulls;
  nulls.append_nulls(2);
  EXPECT_EQ(nulls.finish_validity(Nullability::Nullable).kind(), Kind::AllInvalid);

  // An all-true mask after one with explicit bits has to extend those bits: 2 rows and 2 more give
  // 4.
  LazyBitBufferBuilder explicit_true;
  explicit_true.append_validity_mask(mask_of({true, false}));
  explicit_true.append_validity_mask(Mask::new_true(2));
  EXPECT_EQ(explicit_true.len(), 4u);
  // Materialized bits that turn out to be all set still collapse to AllValid at finish.
  LazyBitBufferBuilder set_bits;
  set_bits.materialize_if_needed();
  set_bits.append_non_nulls(2);
  EXPECT_EQ(set_bits.finish_validity(Nullability::Nullable).kind(), Kind::AllValid);
  // With zero rows the bits are both all set and all clear; the result expected here is AllValid.
  LazyBitBufferBuilder empty;
  empty.materialize_if_needed();
  EXPECT_EQ(empty.finish_validity(Nullability::Nullable).kind(), Kind::AllValid);
}

// The two masks add up to true, true, true, false. A non-nullable result has no place for the null
// in row 3, so finishing stops rather than dropping it.
TEST(LazyBitBufferBuilder, RecordedBitsCannotFinishNonNullable) {
  LazyBitBufferBuilder b;
  b.append_validity_mask(mask_of({true, true, false}).slice(0, 2));  // all set, yet explicit values
  b.append_validity_mask(mask_of({true, false}));
  EXPECT_STOPS((void)b.finish_validity(Nullability::NonNullable), "Invalid nullability/nulls combination");
}

// An all-true mask can stay a count of 5, while an all-false one must be materialized, since the
// counting state stands for valid rows.
TEST(LazyBitBufferBuilder, FromMask) {
  LazyBitBufferBuilder all = LazyBitBufferBuilder::from_mask(Mask::new_true(5));
  EXPECT_FALSE(all.is_materialized());
  EXPECT_EQ(all.len(), 5u);
  LazyBitBufferBuilder none = LazyBitBufferBuilder::from_mask(Mask::new_false(5));
  ASSERT_TRUE(none.is_materialized());
  std::vector<bool> none_bits;
  for (const bool bit : none.bits()->as_view().iter()) none_bits.push_back(bit);
  EXPECT_EQ(none_bits, std::vector<bool>(5, false));
  // Shared bits are copied, never written through.
  Mask shared = mask_of({true, false, true});
  // Appending to the builder is the write that would show up in `shared` if both used the same
  // bits. The mask must keep its 3 rows and their values while the builder grows to 4.
  LazyBitBufferBuilder copied = LazyBitBufferBuilder::from_mask(shared);
  copied.append_null();
  EXPECT_EQ(shared.len(), 3u);
  EXPECT_EQ(bits_of(shared.values()->bit_buffer()), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(copied.len(), 4u);
}

// The builder has no values to store, so each append just adds to the row count: 1 + 2 + 1 = 4.
TEST(NullBuilder, CountsRows) {
  NullBuilder b;
  b.append_null();
  b.append_zeros(2);
  b.append_defaults(1);
  EXPECT_EQ(b.len(), 4u);
  ArrayRef a = b.finish();
  EXPECT_EQ(a.len(), 4u);
  EXPECT_TRUE(a.dtype().is_null());
  // A null scalar of a typed nullable dtype is still refused: the dtype is compared, not whether
  // the scalar is null. The refusal adds no row.
  EXPECT_EQ(b.append_scalar(Scalar::null(DType::primitive(PType::I32, Nullability::Nullable))).error().to_string(),
            "Other error: NullBuilder expected scalar with dtype null, got i32?");
  // A default-constructed scalar has the null dtype and is accepted. The length is then 1, not 5,
  // because the earlier finish emptied the builder.
  EXPECT_TRUE(b.append_scalar(Scalar()).ok());
  EXPECT_EQ(b.len(), 1u);
  // A mask of the row count changes nothing; one of another length is a
  // caller's fault, as for every nullable builder.
  EXPECT_TRUE(b.set_validity(Mask::new_true(1)).ok());
  EXPECT_EQ(b.len(), 1u);
  EXPECT_STOPS((void)b.set_validity(Mask::new_true(5)), "assertion `left == right` failed\n  left: 5\n right: 1");
  EXPECT_EQ(b.finish().len(), 1u);
}

// Appends five rows by different routes. Null rows hold false in the value bits, so rows 1, 2 and
// 4 look alike there and the validity alone tells the zero in row 2 from the nulls.
TEST(BoolBuilder, ValuesAndValidity) {
  BoolBuilder b(Nullability::Nullable, 4);
  b.append_value(true);
  b.append_null();
  b.append_zero();
  ASSERT_TRUE(b.append_scalar(Scalar::boolean(true, Nullability::Nullable)).ok());
  ASSERT_TRUE(b.append_scalar(Scalar::null(DType::boolean(Nullability::Nullable))).ok());
  // Nullability is part of the dtype comparison, so a non-null `bool` scalar is refused by a
  // `bool?` builder although its value would fit.
  EXPECT_EQ(b.append_scalar(Scalar::from_bool(true)).error().to_string(),
            "Other error: BoolBuilder expected scalar with dtype bool?, got bool");
  BoolArray a = *BoolArray::from_array(b.finish());
  EXPECT_EQ(bits_of(a.bit_buffer()), (std::vector<bool>{true, false, false, true, false}));
  EXPECT_EQ(rows(a.validity(), 5), (std::vector<bool>{true, false, true, true, false}));
  // The first finish took the rows; a second one is allowed and gives an empty array.
  EXPECT_EQ(b.len(), 0u);
  EXPECT_EQ(b.finish().len(), 0u);
}

// The unchecked append still refuses a null here, at the call itself, so the mistake doesn't wait
// until finish to surface.
TEST(BoolBuilder, NonNullableRefusesNullsWhenAppended) {
  BoolBuilder b(Nullability::NonNullable, 2);
  b.append_value(true);
  EXPECT_STOPS(b.append_nulls_unchecked(1), "cannot append null to non-nullable builder");
}

// The unchecked setter accepts a mask of the wrong length, and the mismatch is caught when the
// builder finishes. In the message, left is the validity length 3 and right is the value count 2.
TEST(BoolBuilder, MismatchedValidityStopsAtFinish) {
  BoolBuilder b(Nullability::Nullable, 0);
  b.append_zeros(2);
  b.set_validity_unchecked(Mask::new_false(3));
  EXPECT_STOPS((void)b.finish(),
               "assertion `left == right` failed: Null count and value count should match when calling "
               "BoolBuilder::finish.\n  left: 3\n right: 2");
}

// Capacity 0 is a legal start, and the appends grow the storage. The null takes a slot of its own
// holding 0, which keeps values and validity at the same row positions.
TEST(PrimitiveBuilder, ValuesAndNulls) {
  PrimitiveBuilder<int32_t> b(Nullability::Nullable, 0);
  b.append_value(5);
  b.append_null();
  b.append_value(7);
  PrimitiveArray a = *PrimitiveArray::from_array(b.finish());
  EXPECT_EQ(std::vector<int32_t>(a.as_slice<int32_t>().begin(), a.as_slice<int32_t>().end()),
            (std::vector<int32_t>{5, 0, 7}));
  EXPECT_EQ(rows(a.validity(), 3), (std::vector<bool>{true, false, true}));
  // A second finish yields an empty array.
  EXPECT_EQ(b.finish().len(), 0u);
}

// The first row is deliberately not zero, so the check covers rows written after it and past the
// initial capacity of 1.
TEST(PrimitiveBuilder, ZerosAreAllBitsClear) {
  PrimitiveBuilder<float> b(Nullability::NonNullable, 1);
  b.append_value(-1.0f);
  b.append_zero();
  // In a non-nullable builder a default is a zero; in a nullable one it is a null, as the I32
  // builder in EmptyBuildersFinishIntoEmptyArrays shows.
  b.append_defaults(2);
  PrimitiveArray a = *PrimitiveArray::from_array(b.finish());
  ASSERT_EQ(a.len(), 4u);
  for (uint64_t i = 1; i < 4; ++i) {
    uint32_t bits;
    // Compares bit patterns because `-0.0f == 0.0f` is true and a float comparison would let a set
    // sign bit through. `memcpy` reads the bits without breaking the aliasing rules.
    std::memcpy(&bits, &a.as_slice<float>()[i], 4);
    EXPECT_EQ(bits, 0u);
  }
  EXPECT_EQ(a.validity().kind(), Kind::NonNullable);
}

// A scalar must match in both type and nullability: `i64` fails on the first, `i32?` on the
// second, even though both hold the value 1. Neither refusal leaves a row behind.
TEST(PrimitiveBuilder, ScalarsMustHaveTheBuildersType) {
  PrimitiveBuilder<int32_t> b(Nullability::NonNullable, 0);
  EXPECT_EQ(b.append_scalar(Scalar::from_i64(1)).error().to_string(),
            "Other error: PrimitiveBuilder expected scalar with dtype i32, got i64");
  EXPECT_EQ(b.append_scalar(Scalar::primitive(int32_t{1}, Nullability::Nullable)).error().to_string(),
            "Other error: PrimitiveBuilder expected scalar with dtype i32, got i32?");
  EXPECT_EQ(b.len(), 0u);
  ASSERT_TRUE(b.append_scalar(Scalar::from_i32(9)).ok());
  // The values can be read while building, before any finish.
  EXPECT_EQ(b.values()[0], 9);
}

TEST(PrimitiveBuilder, NullsIntoNonNullableStop) {
  PrimitiveBuilder<uint8_t> b(Nullability::NonNullable, 0);
  EXPECT_STOPS(b.append_null(), "tried to append 1 nulls to a non-nullable array builder");
}

// Setting the validity depends on the builder's nullability: a nullable builder replaces its
// validity and requires one bit per row, a non-nullable one disregards the mask.
TEST(PrimitiveBuilder, SetValidity) {
  PrimitiveBuilder<int16_t> non(Nullability::NonNullable, 0);
  non.append_zeros(2);
  // The mask is all false and has 7 rows against the builder's 2, yet the call succeeds and the
  // result stays NonNullable.
  EXPECT_TRUE(non.set_validity(Mask::new_false(7)).ok());
  EXPECT_EQ(PrimitiveArray::from_array(non.finish())->validity().kind(), Kind::NonNullable);

  PrimitiveBuilder<int16_t> nullable(Nullability::Nullable, 0);
  nullable.append_zeros(3);
  ASSERT_TRUE(nullable.set_validity(mask_of({true, false, true})).ok());
  EXPECT_EQ(rows(PrimitiveArray::from_array(nullable.finish())->validity(), 3), (std::vector<bool>{true, false, true}));
  // The finish above emptied the builder, so these are its 3 rows, and a mask of 2 no longer
  // matches.
  nullable.append_zeros(3);
  EXPECT_STOPS((void)nullable.set_validity(Mask::new_true(2)), "assertion `left == right` failed\n  left: 2\n right: 3");
}

// A window gives direct access to slots behind the current rows. The order is reserve, take the
// window, write its slots, set their validity, finish the window, then finish the builder.
TEST(UninitRange, WindowsOfUnwrittenSlots) {
  PrimitiveBuilder<uint32_t> b(Nullability::Nullable, 0);
  EXPECT_STOPS((void)b.uninit_range(0), "cannot create an uninit range of length 0");
  b.append_value(1);
  // The capacity is read after the append, which may have grown the storage by more than one slot,
  // so the expected text uses the real figure.
  const std::string too_big = fmt::format("uninit_range of len 1000 exceeds builder with length 1 and capacity {}",
                                          b.capacity());
  EXPECT_STOPS((void)b.uninit_range(1000), too_big);
  // Taking a window doesn't grow the storage, as the stop above shows, so room for the 4 slots has
  // to be reserved first.
  b.reserve(4);
  UninitRange<uint32_t> window = b.uninit_range(4);
  // Three ways of writing fill the window without a gap: slots 0 and 1 by copy, slot 2 by index,
  // slot 3 through a one-element slice. The slots start out unwritten, so one left out would have
  // no defined value.
  window.copy_from_slice(std::vector<uint32_t>{10, 11});
  window.set_value(2, 12);
  window.slice_uninit_mut(3, 1)[0] = 13;
  // Indices count from the start of the window, not of the builder, so 4 is just past its end. The
  // slice below fails because 2 + 3 = 5 exceeds 4.
  EXPECT_STOPS(window.set_value(4, 0), "index out of bounds");
  EXPECT_STOPS((void)window.slice_uninit_mut(2, 3), "slice_uninit_mut: offset 2 + len 3 exceeds range length 4");
  EXPECT_STOPS(window.append_mask(Mask::new_true(3)),
               "assertion `left == right` failed: Tried to append a mask to an `UninitRange` that was beyond the "
               "allowed range\n  left: 3\n right: 4");
  // The false bit is slot 2 of the window, which is row 3 of the array because one row came before
  // it. That row becomes null but keeps its stored 12.
  window.append_mask(mask_of({true, true, false, true}));
  // Finishing consumes the window, hence the move. It comes before `b.finish()`, which then
  // returns the one appended row followed by the window's four.
  std::move(window).finish();
  PrimitiveArray a = *PrimitiveArray::from_array(b.finish());
  EXPECT_EQ(std::vector<uint32_t>(a.as_slice<uint32_t>().begin(), a.as_slice<uint32_t>().end()),
            (std::vector<uint32_t>{1, 10, 11, 12, 13}));
  EXPECT_EQ(rows(a.validity(), 5), (std::vector<bool>{true, true, true, false, true}));
}

// Goes through the generic builder interface, where the dtype alone selects the concrete builder.
// An empty result must still carry the exact dtype, including nullability and the element type of
// a list.
TEST(BuilderWithCapacity, EmptyBuildersFinishIntoEmptyArrays) {
  const DType types[] = {DType::null(), DType::boolean(Nullability::NonNullable), DType::boolean(Nullability::Nullable),
                         DType::primitive(PType::F16, Nullability::Nullable),
                         DType::primitive(PType::U64, Nullability::NonNullable),
                         DType::list(DType::primitive(PType::I32, Nullability::Nullable), Nullability::Nullable),
                         DType::list(DType::utf8(Nullability::NonNullable), Nullability::NonNullable)};
  for (const DType& dtype : types) {
    auto builder = builder_with_capacity(dtype, 0);
    EXPECT_EQ(builder->dtype(), dtype);
    ArrayRef a = builder->finish();
    EXPECT_EQ(a.len(), 0u);
    EXPECT_EQ(a.dtype(), dtype);
    EXPECT_TRUE(a.is_canonical());
  }
  auto i32 = builder_with_capacity(DType::primitive(PType::I32, Nullability::Nullable), 3);
  // The cast goes by the exact builder type and answers null on a mismatch. `uint32_t` is refused
  // although it is as wide as `int32_t`.
  EXPECT_NE(builder_as<PrimitiveBuilder<int32_t>>(*i32), nullptr);
  EXPECT_EQ(builder_as<PrimitiveBuilder<uint32_t>>(*i32), nullptr);
  // Defaults of a nullable builder are nulls, so three of them finish as AllInvalid.
  i32->append_defaults(3);
  EXPECT_EQ(PrimitiveArray::from_array(i32->finish())->validity().kind(), Kind::AllInvalid);
  EXPECT_STOPS((void)builder_with_capacity(DType::variant(Nullability::Nullable), 1), "not implemented");
  // Types read from files ask the checked form: a variant anywhere inside is an error, not a stop.
  const DType with_variant = DType::struct_(
      StructFields::from_dtypes(FieldNames({FieldName("v")}), {DType::variant(Nullability::Nullable)}),
      Nullability::NonNullable);
  // The variant sits in a struct field, so the check has to look inside nested types rather than
  // at the outermost one alone.
  const auto refused = try_builder_with_capacity(with_variant, 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::NotImplemented);
  EXPECT_TRUE(try_builder_with_capacity(DType::boolean(Nullability::NonNullable), 1).ok());
  // Finishing into canonical form wraps the same array with its kind, which lets a caller branch
  // on the kind without inspecting the encoding.
  auto flags = builder_with_capacity(DType::boolean(Nullability::NonNullable), 1);
  flags->append_zero();
  Canonical canonical = flags->finish_into_canonical();
  EXPECT_EQ(canonical.kind(), CanonicalKind::Bool);
  EXPECT_EQ(canonical.array().len(), 1u);
}

TEST(AppendToBuilder, ArraysRoundTripThroughBuilders) {
  ExecutionCtx ctx(array_library_session());
  BitBuffer valid = BitBufferMut::from_iter(std::vector<bool>{true, false, true}).freeze();
  ArrayRef ints = PrimitiveArray::from_values<int64_t>({1, 2, 3}, Validity::from_bit_buffer(valid, Nullability::Nullable))
                      .into_array();
  auto builder = builder_with_capacity(ints.dtype(), 0);
  // A row put in first makes the array land at offset 1, so values or validity copied to the wrong
  // position would show.
  builder->append_null();
  ASSERT_TRUE(ints.append_to_builder(*builder, ctx).ok());
  PrimitiveArray out = *PrimitiveArray::from_array(builder->finish());
  // Source row 1 is null but stores 2, and that 2 is carried over. The leading 0 belongs to the
  // null appended by hand.
  EXPECT_EQ(std::vector<int64_t>(out.as_slice<int64_t>().begin(), out.as_slice<int64_t>().end()),
            (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(rows(out.validity(), 4), (std::vector<bool>{false, true, false, true}));

  ArrayRef flags = BoolArray::from_bools({true, false, true}, Validity::from_bit_buffer(valid, Nullability::Nullable))
                       .into_array();
  auto bools = builder_with_capacity(flags.dtype(), 0);
  // One leading row puts the two copies at bit offsets 1 and 4, neither on a byte boundary. The
  // total is 1 + 3 + 3 = 7 rows.
  bools->append_zero();
  ASSERT_TRUE(flags.append_to_builder(*bools, ctx).ok());
  ASSERT_TRUE(flags.append_to_builder(*bools, ctx).ok());
  BoolArray all = *BoolArray::from_array(bools->finish());
  EXPECT_EQ(bits_of(all.bit_buffer()), (std::vector<bool>{false, true, false, true, true, false, true}));
  EXPECT_EQ(rows(all.validity(), 7), (std::vector<bool>{true, true, false, true, true, false, true}));
}

}  // namespace
}  // namespace tarnel
