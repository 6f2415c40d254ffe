// Validity: its four forms, masks and bits, casts, and the reshaping
// operations that kernels derive their results' validity with.
#include <array>
#include <span>

#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using Kind = Validity::Kind;

// A non-nullable boolean array, which is the dtype that a validity's own array has.
ArrayRef valid_bits(std::initializer_list<bool> values) {
  return BoolArray::from_bools(values, Validity::non_nullable()).into_array();
}

// Always the Array form, even when the values are uniform: some({true, true}) does not turn into
// AllValid, and the cast tests rely on that.
Validity some(std::initializer_list<bool> values) { return Validity::from_array(valid_bits(values)); }

// The rows' validity as booleans.
std::vector<bool> rows(const Validity& v, uint64_t len) {
  ExecutionCtx ctx(array_library_session());
  // Uniform masks are answered from len alone, so values() is read only for a mask that mixes true
  // and false.
  Mask m = *v.to_logical(len, ctx);
  if (m.all_true()) return std::vector<bool>(len, true);
  if (m.all_false()) return std::vector<bool>(len, false);
  std::vector<bool> out;
  for (const bool b : m.values()->bit_buffer().iter()) out.push_back(b);
  return out;
}

class ValidityTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no execution state passes from one
  // test to the next.
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(ValidityTest, ToLogical) {
  // At length 0 no row can tell the forms apart, yet the mask still answers by form: all_true for
  // non-nullable here, all_false for all-invalid below.
  EXPECT_TRUE(Validity::non_nullable().to_logical(0, ctx)->all_true());
  EXPECT_TRUE(Validity::all_valid().to_logical(3, ctx)->all_true());
  EXPECT_TRUE(Validity::all_invalid().to_logical(0, ctx)->all_false());
  EXPECT_EQ(rows(some({true, false, true}), 3), (std::vector<bool>{true, false, true}));
  // The uniform forms take their length from the argument, but the array form brings its own. Ten
  // bits asked for as nine rows is a caller's mistake, so it stops the program instead of cutting
  // the bits short.
  Validity ten = Validity::from_array(BoolArray::from_bit_buffer(BitBuffer::new_set(10)).into_array());
  EXPECT_STOPS((void)ten.to_logical(9, ctx), "Validity::Array length must equal to_logical's argument: 10, 9.");
}

TEST_F(ValidityTest, FromBitsAndMasksKeepUniformFormsCompact) {
  // An empty buffer counts as all set, not all unset, so nullability alone picks between
  // NonNullable and AllValid.
  EXPECT_EQ(Validity::from_bit_buffer(BitBuffer::empty(), Nullability::NonNullable).kind(), Kind::NonNullable);
  EXPECT_EQ(Validity::from_bit_buffer(BitBuffer::empty(), Nullability::Nullable).kind(), Kind::AllValid);
  // Unset bits win over the nullability argument: a non-nullable request with three unset bits
  // gives AllInvalid. from_mask is stricter and stops on the same combination, as the end of this
  // test shows.
  EXPECT_EQ(Validity::from_bit_buffer(BitBuffer::new_unset(3), Nullability::NonNullable).kind(), Kind::AllInvalid);
  Validity mixed = Validity::from_bit_buffer(BitBufferMut::from_iter(std::vector<bool>{true, false}).freeze(),
                                             Nullability::NonNullable);
  EXPECT_EQ(mixed.kind(), Kind::Array);
  EXPECT_EQ(mixed.array().dtype(), DType::boolean(Nullability::NonNullable));

  EXPECT_EQ(Validity::from_mask(Mask::new_true(2), Nullability::NonNullable).kind(), Kind::NonNullable);
  EXPECT_EQ(Validity::from_mask(Mask::new_true(2), Nullability::Nullable).kind(), Kind::AllValid);
  EXPECT_EQ(Validity::from_mask(Mask::new_false(2), Nullability::Nullable).kind(), Kind::AllInvalid);
  BitBuffer bits = BitBufferMut::from_iter(std::vector<bool>{false, true}).freeze();
  Validity from_values = Validity::from_mask(Mask::from_buffer(bits), Nullability::Nullable);
  ASSERT_EQ(from_values.kind(), Kind::Array);
  // Equal data pointers prove that the validity shares the mask's bytes and does not copy them.
  EXPECT_EQ(BoolArray::from_array(from_values.array())->data().bits.expect_host().data(), bits.buffer().data());
  EXPECT_STOPS((void)Validity::from_mask(Mask::new_false(2), Nullability::NonNullable),
               "NonNullable validity must be AllValid");
}

TEST_F(ValidityTest, SlotsAndArrays) {
  // A slot is the stored child of an array. AllValid needs no child and leaves it empty, while
  // AllInvalid must be written out as a constant false, or it would read back as valid.
  EXPECT_FALSE(static_cast<bool>(Validity::all_valid().to_slot(3)));
  EXPECT_EQ(as_constant(Validity::all_invalid().to_slot(3)), Scalar::from_bool(false));
  EXPECT_EQ(Validity::from_slot(ConstantArray::new_bool(true, 3), Nullability::Nullable).kind(), Kind::AllValid);
  // An empty slot cannot say which uniform form it was, so the nullability passed in decides.
  EXPECT_EQ(Validity::from_slot(ArrayRef(), Nullability::NonNullable).kind(), Kind::NonNullable);
  // A null constant is neither true nor false, so it is not folded into a uniform form and stays
  // an array.
  ArrayRef null_constant = ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), 3);
  EXPECT_EQ(Validity::from_slot(null_constant, Nullability::Nullable).kind(), Kind::Array);

  // Unlike to_slot, to_array gives an array for the valid forms too: a constant true of the
  // requested length.
  EXPECT_EQ(as_constant(Validity::non_nullable().to_array(4)), Scalar::from_bool(true));
  EXPECT_EQ(as_constant(Validity::all_invalid().to_array(4)), Scalar::from_bool(false));
  ArrayRef bits = valid_bits({true});
  // The array form ignores the requested length: asking for 99 rows hands back the same one-row
  // array.
  EXPECT_TRUE(Validity::from_array(bits).to_array(99).ptr_eq(bits));
  EXPECT_EQ(Validity::from_array(bits).to_string(), "SomeValid([true])");
  // Past 16 values: the first 13, "...", the last three.
  std::array<bool, 20> twenty;
  twenty.fill(true);
  twenty[0] = twenty[19] = false;
  // std::vector<bool> packs its values into bits and cannot back a std::span<const bool>, hence
  // the std::array. With false at both ends, the text shows that rows 0 to 12 and 17 to 19 are
  // printed and rows 13 to 16 are dropped.
  const ArrayRef twenty_bits = BoolArray::from_bools(std::span<const bool>(twenty), Validity::non_nullable()).into_array();
  EXPECT_EQ(Validity::from_array(twenty_bits).to_string(),
            "SomeValid([false, true, true, true, true, true, true, true, true, true, true, true, true, ..., true, true, "
            "false])");
  EXPECT_EQ(Validity::all_invalid().to_string(), "AllInvalid");
}

// cast_nullability may run the validity's array to find an answer. reduce_cast_nullability gets no
// execution context, so it has three outcomes: a validity, an error, or an empty optional when the
// form and length do not settle the question.
TEST_F(ValidityTest, CastNullability) {
  const Nullability non = Nullability::NonNullable, nullable = Nullability::Nullable;
  EXPECT_EQ(Validity::non_nullable().cast_nullability(nullable, 3, ctx)->kind(), Kind::AllValid);
  EXPECT_EQ(Validity::all_invalid().cast_nullability(nullable, 3, ctx)->kind(), Kind::AllInvalid);
  // With no rows there is nothing invalid, so even AllInvalid casts to non-nullable at length 0.
  // Each call works on its own copy of v.
  for (Validity v : {Validity::all_invalid(), some({true, false})}) {
    EXPECT_EQ(Validity(v).cast_nullability(non, 0, ctx)->kind(), Kind::NonNullable);
    EXPECT_EQ((*Validity(v).reduce_cast_nullability(non, 0))->kind(), Kind::NonNullable);
  }
  EXPECT_EQ(Validity::all_valid().cast_nullability(non, 2, ctx)->kind(), Kind::NonNullable);
  EXPECT_EQ(Validity::all_invalid().cast_nullability(non, 2, ctx).error().to_string(),
            "Invalid argument error: Cannot cast array with invalid values to non-nullable type.");
  EXPECT_EQ(Validity::all_invalid().reduce_cast_nullability(non, 2).error().to_string(),
            "Invalid argument error: Cannot cast AllInvalid to NonNullable");

  // For the array form the cast has to look at the values: a minimum of true means no row is
  // false. The statistic is read back through all_true, which shares the array with the validity.
  ArrayRef all_true = valid_bits({true, true});
  EXPECT_EQ(Validity::from_array(all_true).cast_nullability(non, 2, ctx)->kind(), Kind::NonNullable);
  EXPECT_TRUE(all_true.statistics().get(Stat::Min).has_value());  // the computed minimum is kept
  EXPECT_EQ(some({true, false}).cast_nullability(non, 2, ctx).error().to_string(),
            "Invalid argument error: Cannot cast array with invalid values to non-nullable type.");
  // All bits are true, but finding that out takes execution, so the result is ok and holds an
  // empty optional.
  EXPECT_FALSE(some({true, true}).reduce_cast_nullability(non, 2)->has_value());
}

// A validity child read from a damaged file may fail when it runs (here a
// code past its dictionary): casting its array to non-nullable reports that
// failure instead of stopping.
TEST_F(ValidityTest, ACastToNonNullableReportsAValidityThatFailsToRun) {
  // Code 5 has no entry in a two-value dictionary. new_unchecked accepts it, so the fault only
  // shows when the array is run.
  const ArrayRef codes = PrimitiveArray::from_values<uint32_t>({0, 5}, Validity::non_nullable()).into_array();
  const ArrayRef broken = DictArray::new_unchecked(codes, valid_bits({true, true}));
  const ArrayRef values = PrimitiveArray::from_values<int32_t>({1, 2}, Validity::from_array(broken)).into_array();
  auto cast = values.cast(DType::primitive(PType::I32, Nullability::NonNullable));
  // The cast is lazy and succeeds here; the error has to come from the execution below.
  ASSERT_TRUE(cast.ok()) << cast.error().to_string();
  auto executed = execute_until_canonical(*cast, ctx);
  ASSERT_FALSE(executed.ok());
  EXPECT_TRUE(executed.error().to_string().starts_with("validity array must support min:\n  ")) << executed.error().to_string();
}

// AllInvalid on either side decides the result, AllValid beside NonNullable gives the nullable
// form, and an array beside a valid form stays an array.
TEST_F(ValidityTest, And) {
  struct Case {
    Validity a, b;
    Kind expected;
  };
  const Case cases[] = {
      {Validity::all_invalid(), Validity::non_nullable(), Kind::AllInvalid},
      {Validity::non_nullable(), Validity::all_valid(), Kind::AllValid},
      {Validity::non_nullable(), Validity::non_nullable(), Kind::NonNullable},
      {Validity::all_valid(), some({true, false}), Kind::Array},
      {some({true, false}), Validity::all_invalid(), Kind::AllInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(Validity::and_(c.a, c.b)->kind(), c.expected);
  // The five rows cover all four input pairs: only rows 0 and 4, true on both sides, stay true.
  Validity both = *Validity::and_(some({true, true, false, false, true}), some({true, false, true, false, true}));
  EXPECT_EQ(rows(both, 5), (std::vector<bool>{true, false, false, false, true}));

  // The And of two arrays goes through the rewrite rules: over a dictionary
  // and a constant it is computed once per dictionary value.
  const ArrayRef codes = PrimitiveArray::from_values<uint8_t>({0, 1, 1}, Validity::non_nullable()).into_array();
  // The codes 0, 1, 1 over {true, false} read as true, false, false, and a constant true leaves
  // them so. The result must still be a dictionary, which shows that the codes were not expanded.
  const ArrayRef dict = DictArray::new_unchecked(codes, valid_bits({true, false}));
  Validity folded =
      *Validity::and_(Validity::from_array(dict), Validity::from_array(ConstantArray::new_bool(true, 3)));
  ASSERT_EQ(folded.kind(), Kind::Array);
  EXPECT_TRUE(folded.array().is<Dict>()) << folded.array().encoding_id().as_str();
  EXPECT_EQ(rows(folded, 3), (std::vector<bool>{true, false, false}));
}

TEST_F(ValidityTest, Take) {
  ArrayRef nullable_indices =
      PrimitiveArray::from_values<uint32_t>({0, 1}, some({true, false})).into_array();
  ArrayRef indices = PrimitiveArray::from_values<uint32_t>({2, 0}, Validity::non_nullable()).into_array();
  // Taking from a column without nulls leaves only the indices' own validity, so the result is the
  // very array held in slot 0 of the index array.
  EXPECT_TRUE(Validity::non_nullable().take(nullable_indices)->array().ptr_eq(nullable_indices.slots()[0]));
  EXPECT_EQ(Validity::non_nullable().take(indices)->kind(), Kind::NonNullable);
  EXPECT_EQ(Validity::all_valid().take(indices)->kind(), Kind::AllValid);
  EXPECT_EQ(Validity::all_invalid().take(nullable_indices)->kind(), Kind::AllInvalid);
  // The source gives true, true, false for indices 1, 1, 2. The second index is itself null, so
  // its row turns false and the result is true, false, false.
  Validity taken = *some({true, true, false}).take(
      PrimitiveArray::from_values<uint32_t>({1, 1, 2}, some({true, false, true})).into_array());
  EXPECT_EQ(rows(taken, 3), (std::vector<bool>{true, false, false}));
}

TEST_F(ValidityTest, Filter) {
  // Keeps rows 0 and 2, so {false, true, true} becomes {false, true}. A mask of the wrong length
  // is returned as an error here, whereas to_logical stops.
  const Mask mask = Mask::from_buffer(BitBufferMut::from_iter(std::vector<bool>{true, false, true}).freeze());
  EXPECT_EQ(Validity::all_invalid().filter(mask)->kind(), Kind::AllInvalid);
  Validity kept = *some({false, true, true}).filter(mask);
  EXPECT_EQ(rows(kept, 2), (std::vector<bool>{false, true}));
  EXPECT_EQ(some({true}).filter(mask).error().to_string(),
            "Other error: FilterArray length mismatch: array has length 1 but mask has length 3");
}

TEST_F(ValidityTest, Patch) {
  // Uniform pairs never look at the indices.
  ArrayRef bogus = PrimitiveArray::from_values<float>({1.5f}, Validity::non_nullable()).into_array();
  // One float index would fail the index check at the end of this test if it were ever examined.
  EXPECT_EQ(Validity::non_nullable().patch(8, 0, bogus, Validity::non_nullable(), ctx)->kind(), Kind::NonNullable);
  EXPECT_EQ(Validity::all_valid().patch(8, 0, bogus, Validity::all_valid(), ctx)->kind(), Kind::AllValid);
  // Both sides must agree on nullability, in either direction, and this too is decided before the
  // indices matter.
  EXPECT_EQ(Validity::non_nullable().patch(8, 0, bogus, Validity::all_valid(), ctx).error().to_string(),
            "Other error: Can't patch a non-nullable validity with nullable validity");
  EXPECT_EQ(Validity::all_valid().patch(8, 0, bogus, Validity::non_nullable(), ctx).error().to_string(),
            "Other error: Can't patch a nullable validity with non-nullable validity");

  // The offset is subtracted from each index: with offset 10, indices 12 and 15 patch rows 2 and
  // 5, just as 2 and 5 do with offset 0.
  for (const uint32_t offset : {0u, 10u}) {
    ArrayRef indices = PrimitiveArray::from_values<uint32_t>({offset + 2, offset + 5}, Validity::non_nullable()).into_array();
    Validity patched = *Validity::all_valid().patch(8, offset, indices, Validity::all_invalid(), ctx);
    EXPECT_EQ(rows(patched, 8), (std::vector<bool>{true, true, false, true, true, false, true, true})) << offset;
  }
  ArrayRef one = PrimitiveArray::from_values<uint8_t>({1}, Validity::non_nullable()).into_array();
  Validity revived = *Validity::all_invalid().patch(3, 0, one, Validity::all_valid(), ctx);
  EXPECT_EQ(rows(revived, 3), (std::vector<bool>{false, true, false}));
  // AllValid patched with AllInvalid depends on which rows are hit, so here the index dtype is
  // checked and signed integers are refused.
  ArrayRef signed_indices = PrimitiveArray::from_values<int32_t>({1}, Validity::non_nullable()).into_array();
  EXPECT_EQ(Validity::all_valid().patch(3, 0, signed_indices, Validity::all_invalid(), ctx).error().to_string(),
            "Other error: Patch indices must be non-nullable unsigned integers, got Primitive(I32, NonNullable)");
}

TEST_F(ValidityTest, FromChunks) {
  // Without chunks there is no form to choose, so the optional is empty.
  EXPECT_FALSE(Validity::from_chunks({}).has_value());
  EXPECT_EQ(Validity::from_chunks({{Validity::all_invalid(), 2}, {Validity::all_invalid(), 3}})->kind(),
            Kind::AllInvalid);
  // Chunks collapse only when they share one uniform form. These two differ in form although every
  // row is valid, so they become a chunked array of 2 + 3 = 5 rows.
  Validity mixed = *Validity::from_chunks({{Validity::non_nullable(), 2}, {Validity::all_valid(), 3}});
  ASSERT_EQ(mixed.kind(), Kind::Array);
  ASSERT_TRUE(mixed.array().is<Chunked>());
  EXPECT_EQ(mixed.array().len(), 5u);
  EXPECT_EQ(rows(mixed, 5), std::vector<bool>(5, true));
  // A single array chunk is still wrapped, giving a chunked array with one chunk.
  Validity single = *Validity::from_chunks({{some({true, false}), 2}});
  ASSERT_TRUE(single.array().is<Chunked>());
  EXPECT_EQ(ChunkedArray::from_array(single.array())->nchunks(), 1u);
  Validity parts = *Validity::from_chunks({{some({true, false}), 2}, {Validity::all_invalid(), 1}});
  EXPECT_EQ(rows(parts, 3), (std::vector<bool>{true, false, false}));
}

TEST_F(ValidityTest, Execute) {
  // Two different uniform forms give a chunked array, which is not canonical until it is executed.
  // A uniform form has nothing to run and comes back as it was.
  Validity chunked = *Validity::from_chunks({{Validity::all_valid(), 1}, {Validity::all_invalid(), 1}});
  Validity executed = *std::move(chunked).execute(ctx);
  EXPECT_TRUE(executed.array().is_canonical());
  EXPECT_EQ(Validity::all_valid().execute(ctx)->kind(), Kind::AllValid);
}

TEST_F(ValidityTest, MaskExecution) {
  // The dtype decides, not the content: a nullable array is refused even though all its rows are
  // valid.
  EXPECT_EQ(execute_mask(BoolArray::from_bools({true}, Validity::all_valid()).into_array(), ctx).error().to_string(),
            "Other error: Mask array must have boolean(NonNullable) dtype, not bool?");
  EXPECT_TRUE(execute_mask(ConstantArray::new_bool(true, 4), ctx)->all_true());
  EXPECT_EQ(execute_mask(ConstantArray::new_bool(true, 4), ctx)->len(), 4u);
  ArrayRef null_constant = ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), 3);
  // The nullable variant counts null as false, so a null constant gives an all-false mask.
  EXPECT_TRUE(execute_mask_nullable(null_constant, ctx)->all_false());
  // Row 0 holds true but is null, so only row 1 is set and the mask is mixed.
  ArrayRef nullable = BoolArray::from_bools({true, true}, some({false, true})).into_array();
  Mask m = *execute_mask_nullable(nullable, ctx);
  ASSERT_EQ(m.kind(), Mask::Kind::Values);
  EXPECT_EQ(m.true_count(), 1u);
}

}  // namespace
}  // namespace tarnel
