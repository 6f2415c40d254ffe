// Boolean algebra of masks: the results by form, record sharing, combining
// explicit bits (in place and not), and the length check.
#include <gtest/gtest.h>

#include <functional>

#include "mask_test_util.hpp"

namespace tarnel {
namespace {

using test::bools_of;
using test::mask_of;
using Kind = Mask::Kind;

// The first four rows cover the four pairs of bits: (1,1), (1,0), (0,1) and (0,0). Of the ten
// rows, "and" keeps 3 (rows 0, 6, 9), "or" keeps 8 and "and not" keeps 3 (rows 1, 4, 8), so none
// of these combinations collapses to a uniform form.
const std::vector<bool> kLeft{true, true, false, false, true, false, true, false, true, true};
const std::vector<bool> kRight{true, false, true, false, false, false, true, true, false, true};

// The uniform kinds use only the length of `bits`, so one list can stand for an operand in each of
// the three forms; `offset` matters for Values alone.
Mask make(Kind kind, const std::vector<bool>& bits, uint64_t offset = 0) {
  switch (kind) {
    case Kind::AllTrue: return Mask::new_true(bits.size());
    case Kind::AllFalse: return Mask::new_false(bits.size());
    case Kind::Values: return mask_of(bits, offset);
  }
  return Mask::new_false(0);
}

std::vector<bool> rows(Kind kind, const std::vector<bool>& bits) { return bools_of(make(kind, bits)); }

using Op = std::function<Mask(Mask, const Mask&)>;
using RowOp = std::function<bool(bool, bool)>;

struct OpCase {
  const char* name;
  Op op;
  RowOp row;
};

// The left operand arrives by value, so each lambda decides whether to give it up: std::move
// offers its record for reuse, while the cast to a const reference keeps the operator from taking
// it.
const OpCase kOps[] = {
    {"and consumed", [](Mask x, const Mask& y) { return std::move(x) & y; }, std::logical_and<>()},
    {"and borrowed", [](Mask x, const Mask& y) { return static_cast<const Mask&>(x) & y; }, std::logical_and<>()},
    {"or", [](Mask x, const Mask& y) { return std::move(x) | y; }, std::logical_or<>()},
    {"and not", [](Mask x, const Mask& y) { return bitand_not(std::move(x), y); },
     [](bool a, bool b) { return a && !b; }},
};

TEST(MaskBitops, EveryFormPairGivesTheRowwiseResult) {
  const Kind kinds[] = {Kind::AllTrue, Kind::AllFalse, Kind::Values};
  for (const OpCase& op : kOps) {
    for (Kind kx : kinds) {
      for (Kind ky : kinds) {
        for (uint64_t offset : {0u, 3u}) {
          SCOPED_TRACE(testing::Message() << op.name << " " << int(kx) << " " << int(ky) << " offset " << offset);
          // Only the left operand is shifted. At offset 3 two explicit operands therefore begin at
          // different bit positions within their bytes, which a plain byte-by-byte combination
          // would get wrong.
          const Mask result = op.op(make(kx, kLeft, offset), make(ky, kRight));
          // The rows come from newly built masks, because the operation may have consumed its left
          // operand, and from offset 0, because the offset must not change the answer.
          const std::vector<bool> x = rows(kx, kLeft), y = rows(ky, kRight);
          std::vector<bool> expected(x.size());
          for (size_t i = 0; i < x.size(); ++i) expected[i] = op.row(x[i], y[i]);
          EXPECT_EQ(result.len(), kLeft.size());
          EXPECT_EQ(bools_of(result), expected);
          // Results are classified: an explicit result is never uniform.
          if (result.kind() == Kind::Values) {
            EXPECT_GT(result.true_count(), 0u);
            EXPECT_LT(result.true_count(), result.len());
          }
        }
      }
    }
  }
}

TEST(MaskBitops, UniformOperandsShareTheOtherRecord) {
  const Mask v = mask_of({true, false, true, false, false});
  (void)v.values()->indices();
  // These comparisons are on the record itself, not on its bits: a result holding an equal copy of
  // the bits would fail.
  EXPECT_EQ((Mask::new_true(5) & v).values(), v.values());
  EXPECT_EQ((Mask::new_false(5) | v).values(), v.values());
  EXPECT_EQ((v & Mask::new_true(5)).values(), v.values());
  // The consumed left operand comes back unchanged, positions included.
  const Mask same = Mask(v) & Mask::new_true(5);
  EXPECT_EQ(same.values(), v.values());
  EXPECT_TRUE(same.values()->has_indices());
  EXPECT_EQ((Mask(v) | Mask::new_false(5)).values(), v.values());
  EXPECT_EQ(bitand_not(Mask(v), Mask::new_false(5)).values(), v.values());

  EXPECT_TRUE((Mask(v) | Mask::new_true(5)).all_true());
  EXPECT_TRUE(bitand_not(Mask(v), Mask::new_true(5)).all_false());
  EXPECT_EQ(bools_of(bitand_not(Mask::new_true(5), v)), (std::vector<bool>{false, true, false, true, true}));
}

// Rows 1010 and 0101 have no row in common and together cover all four, so the counts are 0 and 4.
// Both operands are explicit, so the uniform form has to come from counting the result.
TEST(MaskBitops, CombinedResultsAreClassifiedByCount) {
  const Mask a = mask_of({true, false, true, false});
  const Mask b = mask_of({false, true, false, true});
  EXPECT_TRUE((a & b).all_false());
  EXPECT_TRUE((Mask(a) | b).all_true());
  EXPECT_TRUE(bitand_not(Mask(a), a).all_false());
}

TEST(MaskBitops, UniquelyHeldLeftOperandIsCombinedInPlace) {
  Mask left = mask_of(kLeft);
  const uint8_t* bytes = left.values()->bit_buffer().buffer().data();
  // The address was read before the move and is only compared afterwards. The result keeps 3 of 10
  // rows, so it stays explicit and has bytes to compare.
  const Mask result = std::move(left) & mask_of(kRight);
  ASSERT_EQ(result.kind(), Kind::Values);
  EXPECT_EQ(result.values()->bit_buffer().buffer().data(), bytes);

  // A shared left operand is left untouched.
  const Mask held = mask_of(kLeft);
  // The temporary copy shares its record with `held`, so writing in place would change `held` too.
  // The union has to go to other bytes.
  const Mask combined = Mask(held) | mask_of(kRight);
  EXPECT_NE(combined.values()->bit_buffer().buffer().data(), held.values()->bit_buffer().buffer().data());
  EXPECT_EQ(bools_of(held), kLeft);
}

TEST(MaskNot, FlipsEveryRow) {
  EXPECT_TRUE((~Mask::new_true(0)).all_false());
  EXPECT_EQ((~Mask::new_true(0)).len(), 0u);
  EXPECT_TRUE((~Mask::new_false(3)).all_true());
  const Mask v = mask_of(kLeft, 5);
  const Mask flipped = ~v;
  // Six of the ten rows are set, so four remain after the flip.
  EXPECT_EQ(flipped.true_count(), v.len() - v.true_count());
  std::vector<bool> expected = kLeft;
  expected.flip();
  EXPECT_EQ(bools_of(flipped), expected);
  // Here the operand is a temporary, yet `v` still holds the same record; the next check would
  // catch a flip done in place.
  EXPECT_EQ(bools_of(~Mask(v)), expected);
  EXPECT_EQ(bools_of(v), kLeft);
}

class MaskBitopsDeathTest : public test::MaskDeathTest {};

TEST_F(MaskBitopsDeathTest, DifferentLengthsStop) {
  const char* report = "Other error: Masks must have the same length";
  // The check applies to uniform operands too, even where the form alone would settle the rows, as
  // with an all-false left side of "and".
  for (Kind kind : {Kind::AllTrue, Kind::AllFalse, Kind::Values}) {
    const Mask ten = make(kind, kLeft);
    const Mask eleven = Mask::new_true(11);
    EXPECT_STOPS(Mask(ten) & eleven, report);
    EXPECT_STOPS(ten & eleven, report);
    EXPECT_STOPS(Mask(ten) | eleven, report);
    EXPECT_STOPS(bitand_not(Mask(ten), eleven), report);
  }
}

}  // namespace
}  // namespace tarnel
