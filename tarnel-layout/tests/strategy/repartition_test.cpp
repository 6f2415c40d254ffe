// The repartition strategy: blocks of whole row multiples released at the byte
// threshold, ids descending from the triggering chunk; the rest at the end, in
// the place kept for it inside the eof.
#include <gtest/gtest.h>

#include "strategy/strategy_test_support.hpp"
#include "tarnel/layout/strategy/repartition.hpp"

#include <tarnel/array/stats/stats_set.hpp>

#include <algorithm>

namespace tarnel::testing {
namespace {

struct BlockOut {
  std::string id;
  uint64_t len;
};

struct RepartitionCase {
  const char* name;
  std::vector<size_t> input_lengths;  // chunks [0], [1], ...; SIZE_MAX for an error item
  uint64_t row_multiple;
  uint64_t min_block_bytes;
  std::vector<BlockOut> blocks;
  bool error_last = false;
};

void PrintTo(const RepartitionCase& c, std::ostream* os) { *os << c.name; }

class RepartitionCases : public ::testing::TestWithParam<RepartitionCase> {};

TEST_P(RepartitionCases, ReleasesBlocks) {
  const RepartitionCase& c = GetParam();
  auto recording = std::make_shared<Recording>();
  auto strategy = RepartitionStrategy::try_new(std::make_shared<RecordingStrategy>(recording),
                                               {std::nullopt, c.min_block_bytes, c.row_multiple, false});
  ASSERT_TRUE(strategy.ok());

  SequenceId counter = SequenceId::root();
  std::vector<std::optional<ArrayRef>> arrays;
  std::vector<int32_t> expected_rows;
  int32_t next = 0;
  for (size_t len : c.input_lengths) {
    if (len == SIZE_MAX) {
      arrays.emplace_back(std::nullopt);
      continue;
    }
    arrays.emplace_back(i32_range(next, len));
    for (size_t i = 0; i < len; ++i) expected_rows.push_back(next++);
  }
  auto result = write_through(**strategy, numbered_stream(i32_type(), std::move(arrays), counter), eof_after(counter));
  EXPECT_EQ(result.ok(), !c.error_last);
  EXPECT_EQ(recording->error.has_value(), c.error_last);

  ASSERT_EQ(recording->chunks.size(), c.blocks.size());
  std::vector<int32_t> rows;
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    EXPECT_EQ(recording->chunks[i].id, c.blocks[i].id) << "block " << i;
    EXPECT_EQ(recording->chunks[i].len, c.blocks[i].len) << "block " << i;
    EXPECT_TRUE(recording->chunks[i].canonical) << "block " << i;
    for (int32_t v : i32_values(recording->chunks[i].array)) rows.push_back(v);
  }
  // Rows keep their order; without an error every row arrives exactly once.
  if (!c.error_last) {
    EXPECT_EQ(rows, expected_rows);
  }
}

// i32 rows are 4 bytes each.
INSTANTIATE_TEST_SUITE_P(
    Table, RepartitionCases,
    ::testing::Values(
        RepartitionCase{"CutsAndCarriesTheTriggeringId", {10, 3}, 4, 0,
                        {{"[0, 0]", 4}, {"[0, 1]", 4}, {"[1, 0]", 4}, {"[2, 0, 0]", 1}}},
        RepartitionCase{"NoInput", {}, 4, 0, {}},
        RepartitionCase{"ThresholdAboveEverythingGivesOneBlock", {5, 7, 2}, 4, 1000, {{"[3, 0, 0]", 14}}},
        RepartitionCase{"ExactlyUsedUpLeavesNoFinalBlock", {8}, 4, 0, {{"[0, 0]", 4}, {"[0, 1]", 4}}},
        RepartitionCase{"EmptyLastChunkLeavesTheRestToTheEnd", {6, 0}, 4, 0, {{"[0, 0]", 4}, {"[2, 0, 0]", 2}}},
        RepartitionCase{"ErrorAfterTwoBlocks", {8, 2, SIZE_MAX, 5}, 4, 0, {{"[0, 0]", 4}, {"[0, 1]", 4}}, true},
        // Whole chunks of 8 bytes: the 24-byte threshold is reached by the third.
        RepartitionCase{"ByteThresholdHoldsRows", {2, 2, 2, 2}, 4, 24, {{"[2, 0]", 4}, {"[4, 0, 0]", 4}}},
        RepartitionCase{"MultipleAlreadyReachedSplitsNothing", {4, 4}, 4, 32, {{"[1, 0]", 8}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A block of several pieces takes its extremes from the pieces' exact cached
// ones when every piece has both, and otherwise leaves them to be computed.
struct CarriedCase {
  const char* name;
  std::vector<int32_t> firsts;                  // piece i holds firsts[i] .. firsts[i] + 3
  std::vector<std::optional<int32_t>> max_of;   // the exact maximum cached on each piece, if any
  std::vector<std::optional<int32_t>> min_of;
  std::optional<int32_t> block_max;             // what the block carries
  std::optional<int32_t> block_min;
};

void PrintTo(const CarriedCase& c, std::ostream* os) { *os << c.name; }

class CarriedExtremes : public ::testing::TestWithParam<CarriedCase> {};

std::optional<int32_t> cached_i32(const ArrayRef& array, Stat stat) {
  std::optional<StatValue> value = array.statistics().get(stat);
  if (!value || !value->is_exact()) return std::nullopt;
  return static_cast<int32_t>(*value->value.try_into_i64());
}

TEST_P(CarriedExtremes, FromEveryPieceOrNone) {
  const CarriedCase& c = GetParam();
  auto recording = std::make_shared<Recording>();
  // One block of all the pieces, released at the end.
  auto strategy = RepartitionStrategy::try_new(std::make_shared<RecordingStrategy>(recording),
                                               {std::nullopt, 1000, 4, false});
  ASSERT_TRUE(strategy.ok());
  std::vector<std::optional<ArrayRef>> pieces;
  for (size_t i = 0; i < c.firsts.size(); ++i) {
    ArrayRef piece = i32_range(c.firsts[i], 4);
    if (c.max_of[i]) piece.statistics().set(Stat::Max, StatValue::exact(Scalar::from(*c.max_of[i])));
    if (c.min_of[i]) piece.statistics().set(Stat::Min, StatValue::exact(Scalar::from(*c.min_of[i])));
    pieces.emplace_back(std::move(piece));
  }
  SequenceId counter = SequenceId::root();
  auto result = write_through(**strategy, numbered_stream(i32_type(), std::move(pieces), counter), eof_after(counter));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  ASSERT_EQ(recording->chunks.size(), 1u);
  const ArrayRef& block = recording->chunks[0].array;
  EXPECT_EQ(cached_i32(block, Stat::Max), c.block_max);
  EXPECT_EQ(cached_i32(block, Stat::Min), c.block_min);
  // What the block carries is what it holds.
  const std::vector<int32_t> held = i32_values(block);
  ASSERT_FALSE(held.empty());
  if (const std::optional<int32_t> max = cached_i32(block, Stat::Max)) {
    EXPECT_EQ(*max, *std::max_element(held.begin(), held.end()));
  }
  if (const std::optional<int32_t> min = cached_i32(block, Stat::Min)) {
    EXPECT_EQ(*min, *std::min_element(held.begin(), held.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CarriedExtremes,
    ::testing::Values(
        // The largest maximum is the first piece's, the smallest minimum the last's.
        CarriedCase{"MergedFromEveryPiece", {8, 0, 4}, {11, 3, 7}, {8, 0, 4}, 11, 0},
        // The cached values are taken as they are, in whatever order the pieces hold them.
        CarriedCase{"TakenFromTheCache", {-4, -12}, {-1, -9}, {-4, -12}, -1, -12},
        CarriedCase{"OnePieceWithoutMaximum", {0, 4}, {3, std::nullopt}, {0, 4}, std::nullopt, 0},
        CarriedCase{"NoPieceCached", {0, 4}, {std::nullopt, std::nullopt}, {std::nullopt, std::nullopt},
                    std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RepartitionStrategy, RowMultipleZeroIsRefused) {
  auto strategy = RepartitionStrategy::try_new(std::make_shared<RecordingStrategy>(std::make_shared<Recording>()),
                                               {std::nullopt, 0, 0, false});
  ASSERT_FALSE(strategy.ok());
  EXPECT_NE(strategy.error().to_string().find("row multiple must be at least 1"), std::string::npos);
}

TEST(RepartitionStrategy, TargetBytesBoundTheRowMultipleForFixedWidths) {
  // ceil(10 / 4) = 3 rows of i32; never above the configured multiple, never below 1.
  EXPECT_EQ(repartition_row_multiple({10, 0, 8192, false}, i32_type()), 3u);
  EXPECT_EQ(repartition_row_multiple({1 << 20, 0, 8192, false}, i32_type()), 8192u);
  EXPECT_EQ(repartition_row_multiple({0, 0, 8192, false}, i32_type()), 1u);
  EXPECT_EQ(repartition_row_multiple({std::nullopt, 0, 8192, false}, i32_type()), 8192u);
  EXPECT_EQ(repartition_row_multiple({10, 0, 8192, false}, DType::utf8(Nullability::NonNullable)), 8192u);
}

TEST(RepartitionStrategy, CanonicalizesEncodedInput) {
  auto recording = std::make_shared<Recording>();
  auto strategy = RepartitionStrategy::try_new(std::make_shared<RecordingStrategy>(recording),
                                               {std::nullopt, 0, 4, true});
  ASSERT_TRUE(strategy.ok());
  SequenceId counter = SequenceId::root();
  ArrayRef sliced = *i32_range(0, 20).slice(3, 9);  // a slice array, not canonical
  auto result = write_through(**strategy, numbered_stream(i32_type(), {sliced}, counter), eof_after(counter));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  ASSERT_EQ(recording->chunks.size(), 2u);
  EXPECT_EQ(i32_values(recording->chunks[0].array), (std::vector<int32_t>{3, 4, 5, 6}));
  EXPECT_EQ(i32_values(recording->chunks[1].array), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ((*result)->row_count(), 6u);
}

}  // namespace
}  // namespace tarnel::testing
