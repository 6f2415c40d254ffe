// Casts, masks, slices, filters and takes of ALP arrays stay ALP arrays over
// the selected integers and patches, and give the rows of the decoded array;
// the NaN count comes from the patches.
#include <limits>

#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/fns/counts.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>

#include "alp_test_env.hpp"
#include "tarnel/alp/alp_compute.hpp"

namespace tarnel::alp {
namespace {

using namespace testing;
using Rows = std::vector<std::optional<uint64_t>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 3000 prices with NaN, -0.0 and an infinity scattered as patches over three chunks.
ArrayRef patched_prices() {
  std::vector<double> values;
  for (int i = 0; i < 3000; ++i) values.push_back(static_cast<double>(i * 37 % 10000) / 100.0);
  // Even positions become NaN (40, 1024, 1500) and odd ones -0.0. An encoded integer 0 has no
  // sign, so -0.0 needs a patch too. Rows 1023 and 1024 lie on both sides of a 1024-row boundary.
  for (const int at : {3, 40, 1023, 1024, 1500, 2047, 2999}) values[at] = at % 2 == 0 ? kNaN : -0.0;
  values[2500] = std::numeric_limits<double>::infinity();
  return encode(prim<double>(values));
}

// Keeps the rows whose remainder is 1, so n = 3 gives 1, 4, 7 and so on, and n = 1 would keep
// none. With n = 3 the special rows 40, 1024, 2047 and 2500 stay, and 3, 1023, 1500 and 2999 go.
std::vector<bool> every_nth(size_t len, size_t n) {
  std::vector<bool> out;
  for (size_t i = 0; i < len; ++i) out.push_back(i % n == 1);
  return out;
}

using test::bools;
using test::mask_of;

TEST(AlpRules, SlicesKeepThePatchesOfTheirRows) {
  ExecutionCtx ctx(session());
  const ArrayRef alp = patched_prices();
  const Rows rows = decoded_bits<double>(alp);
  // The ranges cover no patch at all, a crossing of both chunk boundaries, a start on a patch, a
  // single patched row, and an end just before the patch at 2999. Starting at 476 puts row 1500 at
  // offset 1024 of the slice.
  const struct {
    uint64_t start, end;
  } ranges[] = {{10, 20}, {0, 1}, {1000, 2100}, {1500, 3000}, {2047, 2048}, {476, 2999}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(::testing::Message() << r.start << ".." << r.end);
    // The outer result carries errors; an empty optional inside it means the rule declined. The
    // star only unwraps the result, so the optional is checked next.
    const std::optional<ArrayRef> sliced = *alp_slice(alp, r.start, r.end, ctx);
    ASSERT_TRUE(sliced && sliced->is<ALP>());
    EXPECT_EQ(decoded_bits<double>(*sliced), Rows(rows.begin() + r.start, rows.begin() + r.end));
    // A slice of the slice, through the executor.
    if (sliced->len() > 4) {
      EXPECT_EQ(decoded_bits<double>(*sliced->slice(1, sliced->len() - 2)),
                Rows(rows.begin() + r.start + 1, rows.begin() + r.end - 2));
    }
  }
  // Rows 10 to 19 lie between the patches at 3 and 40. The slice must then have no patches at all,
  // not an empty set.
  EXPECT_FALSE(ALPArray::patches(**alp_slice(alp, 10, 20, ctx)).has_value());
}

TEST(AlpRules, FilterTakeAndMaskGiveTheDecodedRows) {
  ExecutionCtx ctx(session());
  const ArrayRef alp = patched_prices();
  const Rows rows = decoded_bits<double>(alp);
  const std::vector<bool> keep = every_nth(alp.len(), 3);
  Rows kept;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (keep[i]) kept.push_back(rows[i]);
  }
  const std::optional<ArrayRef> filtered = *alp_filter(alp, mask_of(keep), ctx);
  ASSERT_TRUE(filtered && filtered->is<ALP>());
  EXPECT_EQ(decoded_bits<double>(*filtered), kept);
  // The same selection through the general entry point, which must agree with calling the rule
  // directly.
  EXPECT_EQ(decoded_bits<double>(*alp.filter(mask_of(keep))), kept);

  // Out of order on purpose of the check: patched rows 40, 3 and 2500, the unpatched row 7 and a
  // null, so patches must follow the index order.
  const ArrayRef indices = nullable<uint32_t>({40, std::nullopt, 3, 2500, 7});
  const std::optional<ArrayRef> taken = *alp_take(alp, indices, ctx);
  ASSERT_TRUE(taken && taken->is<ALP>());
  const Rows expected_take = {rows[40], std::nullopt, rows[3], rows[2500], rows[7]};
  EXPECT_EQ(decoded_bits<double>(*taken), expected_take);
  EXPECT_EQ(decoded_bits<double>(*alp.take(indices)), expected_take);
  // As many rows as values or more (a dictionary's codes): left to the
  // dictionary, which decodes the values once.
  std::vector<std::optional<uint32_t>> codes;
  Rows repeated;
  for (uint32_t i = 0; i < alp.len() + 5; ++i) {
    codes.push_back((i * 7) % 50);
    repeated.push_back(rows[(i * 7) % 50]);
  }
  const ArrayRef many = nullable<uint32_t>(codes);
  // 3005 indices against 3000 values: the rule returns an empty optional, and the general take
  // below still has to give the rows.
  EXPECT_FALSE(alp_take(alp, many, ctx)->has_value());
  EXPECT_EQ(decoded_bits<double>(*alp.take(many)), repeated);

  const std::optional<ArrayRef> masked = *alp_mask(alp, bools(keep), ctx);
  ASSERT_TRUE(masked && masked->is<ALP>());
  Rows expected_mask;
  for (size_t i = 0; i < rows.size(); ++i) expected_mask.push_back(keep[i] ? rows[i] : std::nullopt);
  EXPECT_EQ(decoded_bits<double>(*masked), expected_mask);
  EXPECT_EQ(decoded_bits<double>(*mask_array(alp, bools(keep), &session())), expected_mask);
  // The reduce-time form applies only without patches.
  EXPECT_FALSE(alp_reduce_mask(alp, bools(keep))->has_value());
  const ArrayRef plain = encode(prim<double>({1.5, 2.5, 3.5}));
  const std::optional<ArrayRef> reduced = *alp_reduce_mask(plain, bools({true, false, true}));
  ASSERT_TRUE(reduced && reduced->is<ALP>());
  EXPECT_EQ(decoded_bits<double>(*reduced),
            (Rows{std::bit_cast<uint64_t>(1.5), std::nullopt, std::bit_cast<uint64_t>(3.5)}));
}

TEST(AlpRules, CastsChangeOnlyNullability) {
  const ArrayRef alp = patched_prices();
  const std::optional<ArrayRef> nullable_cast = *alp_cast(alp, alp.dtype().as_nullable());
  ASSERT_TRUE(nullable_cast && nullable_cast->is<ALP>());
  EXPECT_TRUE(nullable_cast->dtype().is_nullable());
  // With unchanged exponents the encoded integers keep their meaning, so only the validity type
  // differs. The patches must become nullable along with them.
  EXPECT_EQ(ALPArray::exponents(*nullable_cast), ALPArray::exponents(alp));
  EXPECT_TRUE(ALPArray::patches(*nullable_cast)->dtype().is_nullable());
  EXPECT_EQ(decoded_bits<double>(*nullable_cast), decoded_bits<double>(alp));
  // Another float width or an integer type would need new values, so the rule declines with an
  // empty optional instead of an error.
  EXPECT_FALSE(alp_cast(alp, DType::primitive(PType::F32, Nullability::NonNullable))->has_value());
  EXPECT_FALSE(alp_cast(alp, DType::primitive(PType::I64, Nullability::NonNullable))->has_value());
  // The same type is the array itself.
  const ArrayRef same = *alp.cast(alp.dtype());
  EXPECT_TRUE(same.ptr_eq(alp));
}

TEST(AlpRules, NanCountComesFromThePatches) {
  ExecutionCtx ctx(session());
  // The -0.0 rows and the infinity are patches as well, so counting patches instead of testing
  // their values would give 8.
  EXPECT_EQ(*nan_count(patched_prices(), ctx), 3u);  // rows 40, 1024 and 1500
  EXPECT_EQ(*nan_count(encode(prim<double>({1.5, 2.5})), ctx), 0u);
}

}  // namespace
}  // namespace tarnel::alp
