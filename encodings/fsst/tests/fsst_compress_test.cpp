// Compression and decoding round trips over the input forms, nullability
// and the shapes the decoder must handle.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/stats/stats_set.hpp>

#include "fsst_test_env.hpp"

namespace tarnel::fsst::testing {
namespace {

// Compresses small hand-written columns and looks at each result from a different side: the rows
// read back, the dtype and validity, the offsets and lengths underneath, or a single scalar. The
// refusal test goes around the shared helper and hands a primitive array straight to the trainer
// and the compressor, checking the error text of both.
TEST(FsstCompress, RoundTripsRowsOfEveryShape) {
  const std::string long_value(3000, 'z');
  // The first two cases have no bytes to train on. The 12 and 13 byte strings lie on either side
  // of the longest string an Arrow string view holds inline.
  const Rows cases[] = {
      {},
      {std::nullopt, std::nullopt},
      {std::string(), std::nullopt, std::string("a")},
      {std::string("twelve bytes"), std::string("thirteen byte"), std::string("héllo wörld ✓")},
      {std::string("https://example.com/a"), std::string("https://example.com/b"), long_value},
  };
  for (const Rows& rows : cases) {
    const ArrayRef fsst = compressed(rows);
    ASSERT_TRUE(fsst.is<FSST>());
    EXPECT_EQ(fsst.len(), rows.size());
    EXPECT_EQ(rows_of(fsst), rows);
  }
}

TEST(FsstCompress, KeepsTypeAndNullability) {
  const DType types[] = {DType::utf8(Nullability::NonNullable), DType::utf8(Nullability::Nullable),
                         DType::binary(Nullability::NonNullable), DType::binary(Nullability::Nullable)};
  for (const DType& t : types) {
    const ArrayRef fsst = compressed(Rows{std::string("ab"), std::string("abab")}, t);
    EXPECT_EQ(fsst.dtype(), t);
    const Validity v = FSSTArray::from_array(fsst)->validity();
    // Neither row is null, yet a nullable type must report AllValid and not NonNullable, or the
    // type would change on the way through.
    EXPECT_EQ(v.kind(), t.is_nullable() ? Validity::Kind::AllValid : Validity::Kind::NonNullable);
    // Codes are binary even for a utf8 column, since a code stream need not be valid UTF-8: the
    // escape code 255 never occurs in it.
    EXPECT_EQ(FSSTArray::from_array(fsst)->codes().dtype(), DType::binary(t.nullability()));
  }
}

TEST(FsstCompress, NullRowsHaveEmptyCodesAndZeroLength) {
  const ArrayRef fsst = compressed(Rows{std::string("abc"), std::nullopt, std::string()});
  const FSSTArray view = *FSSTArray::from_array(fsst);
  const PrimitiveArray offsets = *PrimitiveArray::from_array(view.codes_offsets());
  const PrimitiveArray lengths = *PrimitiveArray::from_array(view.uncompressed_lengths());
  ASSERT_EQ(offsets.ptype(), PType::I32);
  ASSERT_EQ(lengths.ptype(), PType::I32);
  const auto o = offsets.as_slice<int32_t>();
  // Row i owns the codes from o[i] to o[i + 1]. Row 1 is null and row 2 is empty, and both own
  // none, so only the validity tells them apart.
  EXPECT_EQ(o[1], o[2]);
  EXPECT_EQ(o[2], o[3]);
  EXPECT_EQ(lengths.as_slice<int32_t>()[1], 0);
  EXPECT_EQ(lengths.as_slice<int32_t>()[2], 0);
  // The codes are built as an offset array, whose offsets are known sorted.
  const auto sorted = view.codes_offsets().statistics().get(Stat::IsSorted);
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->value, Scalar::from_bool(true));
}

TEST(FsstCompress, RefusesOtherEncodings) {
  ExecutionCtx ctx(session());
  const ArrayRef numbers = PrimitiveArray::from_values({1, 2, 3}, Validity::non_nullable()).into_array();
  auto trained = fsst_train_compressor(numbers, ctx);
  ASSERT_FALSE(trained.ok());
  EXPECT_NE(trained.error().to_string().find(
                "fsst_train_compressor requires VarBinView or VarBin encoding, got tarnel.primitive"),
            std::string::npos);
  // Training on nothing still gives a usable compressor, one that escapes every byte, so the
  // refusal below is about the encoding of the input.
  const FsstCompressor c = FsstCompressor::train({});
  auto coded = fsst_compress(numbers, c, ctx);
  ASSERT_FALSE(coded.ok());
  EXPECT_NE(coded.error().to_string().find("fsst_compress requires VarBinView or VarBin encoding"), std::string::npos);
}

TEST(FsstCompress, ScalarAtDecodesOneRow) {
  const ArrayRef fsst = compressed(Rows{std::string("alpha"), std::nullopt, std::string("gamma ray burst")});
  ExecutionCtx ctx(session());
  // A string scalar prints with its quotes, hence the escaped ones in the expected text.
  EXPECT_EQ(tarnel_expect(fsst.scalar_at(2, ctx), "scalar").to_string(), "\"gamma ray burst\"");
  EXPECT_TRUE(tarnel_expect(fsst.scalar_at(1, ctx), "scalar").is_null());
}

}  // namespace
}  // namespace tarnel::fsst::testing
