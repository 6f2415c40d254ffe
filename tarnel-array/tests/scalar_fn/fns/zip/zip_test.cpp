// Zip: the result type, the generic run copy, the primitive kernel and the
// validity of a zip.
#include <gtest/gtest.h>

#include <random>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/primitive/primitive_zip.hpp"
#include "tarnel/array/executor/mask_array.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/testing/bools.hpp"
#include "value_columns.hpp"

namespace tarnel {
namespace {

using test::Vals;

// The two types differ in nullability alone, which a zip accepts and settles by taking the
// nullable one.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI32Null = DType::primitive(PType::I32, Nullability::Nullable);

// std::vector<bool> packs its bits and has no bool storage that a span could view, so the values
// are first copied into a plain array.
Mask mask_of(std::initializer_list<bool> bits) {
  const std::vector<bool> v(bits);
  std::unique_ptr<bool[]> raw(new bool[v.size()]);
  for (size_t i = 0; i < v.size(); ++i) raw[i] = v[i];
  return Mask::from_buffer(BitBuffer::from_bools(std::span<const bool>(raw.get(), v.size())));
}

// GoogleTest builds a new fixture for each test, so no test sees a context that another one has
// used.
class Zip : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};
};

// One nullable branch makes the result nullable, while a different base type is an error. The
// arguments of return_dtype stand in child order, if_true, if_false, mask, so it is the third i32
// that is refused as a mask.
TEST_F(Zip, ResultTypeIsTheCommonType) {
  EXPECT_EQ(zip_return_dtype(kI32, kI32Null).value(), kI32Null);
  EXPECT_EQ(zip_return_dtype(kI32, DType::primitive(PType::I64, Nullability::NonNullable)).error().to_string(),
            "Other error: zip requires if_true and if_false to have the same base type, got i32 and i64");
  EXPECT_EQ(make_scalar_fn<ZipFn>().return_dtype(std::vector<DType>{kI32, kI32, kI32}).error().to_string(),
            "Other error: zip requires mask to be a boolean type, got i32");
  EXPECT_EQ(zip(root(), root(), root()).to_string(), "zip($, $, $)");
}

// ptr_eq shows that the chosen branch itself comes back, not a copy with equal values. With no
// rows both branches are the same array, so the last check holds whichever side is picked.
TEST_F(Zip, UniformMasksReturnOneSide) {
  const ArrayRef t = test::column<int32_t>({1, 2});
  const ArrayRef f = test::column<int32_t>({8, 9});
  EXPECT_TRUE(zip_arrays(t, f, Mask::new_true(2), ctx)->ptr_eq(t));
  EXPECT_TRUE(zip_arrays(t, f, Mask::new_false(2), ctx)->ptr_eq(f));
  const ArrayRef empty = test::column<int32_t>({});
  EXPECT_TRUE(zip_arrays(empty, empty, Mask::new_false(0), ctx)->ptr_eq(empty));
}

TEST_F(Zip, CopiesRunsOfBothSides) {
  // Three runs: row 0 from the first branch, rows 1 and 2 from the second, rows 3 and 4 from the
  // first again. The null in row 2 of the second branch falls inside a copied run and has to
  // arrive in the result.
  const Mask mask = mask_of({true, false, false, true, true});
  const ArrayRef t = test::utf8_column({"a", "b", "c", "d", "e"});
  const ArrayRef f = test::utf8_column({"v", "w", std::nullopt, "y", "z"});
  const ArrayRef zipped = zip_arrays(t, f, mask, ctx).value();
  EXPECT_EQ(zipped.dtype(), DType::utf8(Nullability::Nullable));
  EXPECT_EQ(test::strings_of(zipped), (test::Strs{"a", "w", std::nullopt, "d", "e"}));
  // This mask starts and ends with false, so the first and last runs come from the second branch.
  // Row 2 is now taken from the first branch, and the null behind it does not show.
  const Mask edges = mask_of({false, true, true, false, false});
  EXPECT_EQ(test::strings_of(zip_arrays(t, f, edges, ctx).value()), (test::Strs{"v", "b", "c", "y", "z"}));
  const ArrayRef bools = zip_arrays(test::bool_column({true, true, true, true, true}),
                                    test::bool_column({false, std::nullopt, false, false, false}), mask, ctx)
                             .value();
  EXPECT_EQ(test::bools_of(bools), (test::Bools{true, std::nullopt, false, true, true}));
  // Structs have no zip kernel of their own: the builder path.
  const ArrayRef st_t = StructArray::new_unchecked(FieldNames{"x"}, {test::column<int32_t>({1, 2, 3, 4, 5})}, 5,
                                                   Validity::non_nullable())
                            .value();
  const ArrayRef st_f = StructArray::new_unchecked(FieldNames{"x"}, {test::column<int32_t>({6, 7, 8, 9, 0})}, 5,
                                                   Validity::non_nullable())
                            .value();
  const ArrayRef st = zip_arrays(st_t, st_f, mask, ctx).value();
  EXPECT_EQ(test::values_of<int32_t>(StructArray::from_array(test::canonical(st))->field(0)),
            (Vals<int32_t>{1, 7, 8, 4, 5}));
}

// zip_array reports the lengths as an error while the lazy zip is being built, before anything is
// executed. Both branches have 9 rows and agree with each other, so the mask with its 10 rows is
// what sets the expected length.
TEST_F(Zip, TheLengthIsTheMasksAndTheBranchesMustHaveIt) {
  const ArrayRef nine = test::column<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9});
  const ArrayRef ten = test::bool_column({true, false, true, false, true, false, true, false, true, false});
  EXPECT_EQ(zip_array(nine, nine, ten).error().to_string(),
            "Other error: All child arrays must have the same length as the scalar function array");
  const ArrayRef two = test::column<int32_t>({1, 2});
  EXPECT_EQ(zip_array(two, two, test::bool_column({true, false})).value().len(), 2u);
}

// Constant branches have no bytes behind their rows: a result that memory
// cannot hold (here lists of a million values over 16384 rows) is an error
// before the builder is sized, not a stop.
TEST_F(Zip, BranchesOfMoreRowsThanMemoryHoldsAreAnError) {
  constexpr uint64_t kRows = uint64_t{1} << 14;
  // One row is 1024 * 1024 values of 8 bytes, which is 8 MiB; 16384 such rows come to 128 GiB. The
  // constant arrays stand for these rows without storing them, so the inputs themselves stay
  // small.
  const DType wide = DType::fixed_size_list(
      DType::fixed_size_list(DType::primitive(PType::I64, Nullability::NonNullable), 1024, Nullability::NonNullable),
      1024, Nullability::Nullable);
  const ArrayRef nulls = ConstantArray::make(Scalar::null(wide), kRows);
  // A single set bit keeps the mask mixed. A uniform mask would return one branch as it is, and
  // the allocation under test would not be tried.
  const Mask one_row = Mask::from_indices(kRows, {7});
  const TarnelResult<ArrayRef> zipped = zip_arrays(nulls, nulls, one_row, ctx);
  // An ASSERT, because the next line reads error(), which only a failed result has.
  ASSERT_FALSE(zipped.ok());
  EXPECT_NE(zipped.error().to_string().find("memory allocation of"), std::string::npos) << zipped.error().to_string();
}

// The children keep the order if_true, if_false, mask, and ptr_eq shows they are the very arrays
// passed in. The work is done only when canonical runs the node, and the true mask then gives the
// values of the first branch.
TEST_F(Zip, TheLazyZipIsLeftAsBuiltWithItsChildrenInOrder) {
  // A constant true mask the optimizer would settle at once.
  const ArrayRef t = test::column<int32_t>({1, 2});
  const ArrayRef f = test::column<int32_t>({3, 4});
  const ArrayRef mask = ConstantArray::make(Scalar::from_bool(true), 2);
  const ArrayRef zipped = zip_array(t, f, mask).value();
  ASSERT_TRUE(zipped.is<ScalarFn>());
  EXPECT_EQ(zipped.encoding_id(), ZipFn::id());
  const std::vector<ArrayRef> children = ScalarFnArray::from_array(zipped)->children();
  ASSERT_EQ(children.size(), 3u);
  EXPECT_TRUE(children[0].ptr_eq(t));
  EXPECT_TRUE(children[1].ptr_eq(f));
  EXPECT_TRUE(children[2].ptr_eq(mask));
  EXPECT_EQ(test::values_of<int32_t>(test::canonical(zipped)), (Vals<int32_t>{1, 2}));
}

TEST_F(Zip, OneStepOfTheFunctionFollowsTheMaskAndTheBranches) {
  const ArrayRef sevens = ConstantArray::make(Scalar::from_i32(7), 3);  // not canonical
  const ArrayRef plain = test::column<int32_t>({1, 2, 3});
  const ArrayRef nullable = test::column<int32_t>({1, std::nullopt, 3});
  // Calls execute on the vtable once, not in a loop up to canonical form, so the array between two
  // steps can be looked at. The text after << is evaluated only if the check fails, so error() is
  // not read on a good step.
  auto step_of = [this](const ArrayRef& zipped) {
    auto step = zipped.vtable().execute(zipped, ctx);
    EXPECT_TRUE(step.ok()) << step.error().to_string();
    return step->array;
  };
  // A mixed mask over a branch that is not canonical: each branch takes one
  // step and the zip is built again over them.
  const ArrayRef mixed = test::bool_column({true, false, true});
  const ArrayRef again = step_of(zip_array(sevens, plain, mixed).value());
  ASSERT_TRUE(again.is<ScalarFn>());
  EXPECT_EQ(again.encoding_id(), ZipFn::id());
  const std::vector<ArrayRef> children = ScalarFnArray::from_array(again)->children();
  ASSERT_EQ(children.size(), 3u);
  EXPECT_TRUE(children[0].is_canonical());
  EXPECT_TRUE(children[1].is_canonical());
  // Rows 0 and 2 come from the constant and row 1 from the plain column, so the zip built again
  // still chooses as the first one would.
  EXPECT_EQ(test::values_of<int32_t>(test::canonical(again)), (Vals<int32_t>{7, 2, 7}));
  // Two canonical branches are zipped at once.
  const ArrayRef direct = step_of(zip_array(plain, nullable, test::bool_column({false, true, true})).value());
  EXPECT_TRUE(direct.is_canonical());
  // Row 0 comes from the nullable branch and rows 1 and 2 from the plain one, so the null in row 1
  // is passed over.
  EXPECT_EQ(test::values_of<int32_t>(direct), (Vals<int32_t>{1, 2, 3}));
  // A uniform mask takes the chosen branch in the common type.
  const ArrayRef all_true = step_of(zip_array(plain, nullable, test::bool_column({true, true, true})).value());
  // The chosen branch is not nullable, but the other one is. The step has to return the type the
  // zip declared, not that of the branch it took.
  EXPECT_EQ(all_true.dtype(), kI32Null);
  EXPECT_EQ(test::values_of<int32_t>(test::canonical(all_true)), (Vals<int32_t>{1, 2, 3}));
  const ArrayRef all_false = step_of(zip_array(sevens, nullable, test::bool_column({false, false, false})).value());
  EXPECT_EQ(test::values_of<int32_t>(test::canonical(all_false)), (Vals<int32_t>{1, std::nullopt, 3}));
}

// Each row has a different mask state: true takes 1 from the first branch, null takes the null of
// the second, and false takes its 9.
TEST_F(Zip, ZipFunctionReadsNullMaskRowsAsFalse) {
  const ArrayRef t = test::column<int32_t>({1, 2, 3});
  const ArrayRef f = test::column<int32_t>({7, std::nullopt, 9});
  const ArrayRef mask = test::bool_column({true, std::nullopt, false});
  const ArrayRef zipped = test::canonical(zip_array(t, f, mask).value());
  EXPECT_EQ(zipped.dtype(), kI32Null);
  EXPECT_EQ(test::values_of<int32_t>(zipped), (Vals<int32_t>{1, std::nullopt, 9}));
}

// The fixed seed gives the same bits on each run. The lengths 63, 64 and 65 lie on both sides of a
// 64-bit word, and 200 is three full words with 8 bits left over.
TEST_F(Zip, PrimitiveKernelMatchesAPerRowChoice) {
  std::mt19937_64 rng(7);
  for (uint64_t n : {3u, 63u, 64u, 65u, 200u}) {
    // Three bits more than there are rows: the slice from 3 to n + 3 drops them again, so row i of
    // the mask is bits[i + 3].
    const std::vector<bool> bits = test::random_bools(rng, n + 3, 0.5);
    std::unique_ptr<bool[]> raw(new bool[n + 3]);
    for (uint64_t i = 0; i < n + 3; ++i) raw[i] = bits[i];
    // Bits that start at an offset, as a sliced boolean array has them.
    const BitBuffer shifted = BitBuffer::from_bools(std::span<const bool>(raw.get(), n + 3)).slice(3, n + 3);
    const ArrayRef mask = BoolArray::from_bit_buffer(shifted).into_array();
    std::vector<uint16_t> t(n), f(n);
    for (uint64_t i = 0; i < n; ++i) {
      // The branches share no value, 0 to 199 on one side and 1000 to 1199 on the other, so an
      // output tells both its side and its row.
      t[i] = static_cast<uint16_t>(i);
      f[i] = static_cast<uint16_t>(1000 + i);
    }
    const PrimitiveArray pt = PrimitiveArray::from_values<uint16_t>(std::span<const uint16_t>(t), Validity::non_nullable());
    const ArrayRef pf = PrimitiveArray::from_values<uint16_t>(std::span<const uint16_t>(f), Validity::non_nullable()).into_array();
    const std::optional<ArrayRef> zipped = primitive_zip(pt, pf, mask, ctx).value();
    const uint64_t ones = shifted.true_count();
    // Random bits can come out all equal, most easily at n = 3. The kernel then answers with an
    // empty optional and leaves the zip to its caller, so there is no output to compare.
    if (ones == 0 || ones == n) {
      EXPECT_FALSE(zipped.has_value());
      continue;
    }
    ASSERT_TRUE(zipped.has_value()) << n;
    EXPECT_EQ(zipped->dtype(), DType::primitive(PType::U16, Nullability::NonNullable));
    const std::span<const uint16_t> out = PrimitiveArray::from_array(*zipped)->as_slice<uint16_t>();
    // The expected side is read from the bits before slicing, hence the shift: row 0 follows
    // bits[3].
    for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(out[i], bits[i + 3] ? t[i] : f[i]) << n << " row " << i;
  }
}

// Declining and failing are different answers. A constant if_false or a constant true mask gives a
// good result that holds an empty optional, while branches of different primitive types give an
// error.
TEST_F(Zip, PrimitiveKernelDeclinesAndRejects) {
  const PrimitiveArray t = PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::non_nullable());
  const ArrayRef mask = test::bool_column({true, false, true});
  EXPECT_FALSE(primitive_zip(t, ConstantArray::make(Scalar::from_i32(0), 3), mask, ctx).value().has_value());
  EXPECT_FALSE(primitive_zip(t, t.array(), test::bool_constant(true, 3), ctx).value().has_value());
  EXPECT_EQ(primitive_zip(t, test::column<int64_t>({1, 2, 3}), mask, ctx).error().to_string(),
            "Other error: zip requires if_true and if_false to share a primitive type, got i32 and i64");
  // A null in if_false's validity travels with the rows taken from it.
  const ArrayRef f = PrimitiveArray::from_values<int32_t>({7, 8, 9}, Validity::all_valid()).into_array();
  // No row of f is null, yet all_valid() makes its type nullable, unlike non_nullable(). That
  // alone makes the type of the result nullable.
  const ArrayRef zipped = primitive_zip(t, f, mask, ctx).value().value();
  EXPECT_EQ(zipped.dtype(), kI32Null);
  EXPECT_EQ(test::values_of<int32_t>(zipped), (Vals<int32_t>{1, 8, 3}));
}

// Two sides that are both all_valid or both non_nullable keep that kind, and no array is built.
// Sides of different kinds give a boolean array chosen by the mask, row by row.
TEST_F(Zip, ValidityOfAZip) {
  const Mask mask = mask_of({true, false, true});
  EXPECT_EQ(zip_validity(Validity::all_valid(), Validity::all_valid(), mask)->kind(), Validity::Kind::AllValid);
  EXPECT_EQ(zip_validity(Validity::non_nullable(), Validity::non_nullable(), mask)->kind(),
            Validity::Kind::NonNullable);
  // Rows 0 and 2 take the all-invalid side and are false; row 1 takes the array and finds its
  // true.
  const Validity mixed =
      zip_validity(Validity::all_invalid(), Validity::from_array(test::bool_column({false, true, false})), mask).value();
  ASSERT_TRUE(mixed.is_array());
  EXPECT_EQ(test::bools_of(test::canonical(mixed.array())), (test::Bools{false, true, false}));
  // Neither side has a null here, but the kinds differ, so the answer is still an array, true in
  // all three rows.
  const Validity valid = zip_validity(Validity::non_nullable(), Validity::all_valid(), mask).value();
  ASSERT_TRUE(valid.is_array());
  EXPECT_EQ(test::bools_of(test::canonical(valid.array())), (test::Bools{true, true, true}));
}

}  // namespace
}  // namespace tarnel
