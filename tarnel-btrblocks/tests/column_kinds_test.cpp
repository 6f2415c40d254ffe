// The trees both scheme lists choose for the column kinds whose sizes are
// compared with Parquet (bench/size_vs_parquet.sh): which children go back
// to the compressor and which stay as the encoder made them. Each tree must
// also read back the rows it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tarnel/alp/alp.hpp"
#include "tarnel/alp/alp_compress.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/btrblocks/builder.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/encodings/builtin_session.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/for.hpp"
#include "tarnel/fsst/fsst.hpp"
#include "tarnel/pco/pco.hpp"
#include "tarnel/sequence/sequence.hpp"
#include "tarnel/sparse/sparse.hpp"
#include "tarnel/sparse/sparse_compress.hpp"

namespace tarnel::btrblocks {
namespace {

constexpr uint64_t kRows = 16384;

std::shared_ptr<const CascadingCompressor> default_list() { return default_scheme_list().build(); }
std::shared_ptr<const CascadingCompressor> compact_list() {
  return with_compact_schemes(default_scheme_list()).build();
}

Validity validity_of(const std::vector<bool>& valid) {
  std::unique_ptr<bool[]> flags(new bool[valid.size()]);
  for (size_t i = 0; i < valid.size(); ++i) flags[i] = valid[i];
  return Validity::from_array(
      BoolArray::from_bools(std::span<const bool>(flags.get(), valid.size()), Validity::non_nullable()).into_array());
}

ArrayRef compress(const CascadingCompressor& compressor, const ArrayRef& input, ExecutionCtx& exec) {
  auto compressed = compressor.compress(input, exec);
  EXPECT_TRUE(compressed.ok()) << compressed.error().to_string();
  if (!compressed.ok()) return input;
  auto canonical = execute_until_canonical(*compressed, exec);
  EXPECT_TRUE(canonical.ok()) << canonical.error().to_string();
  if (canonical.ok()) {
    EXPECT_EQ(canonical->len(), input.len());
    for (uint64_t i = 0; i < input.len(); ++i) {
      auto want = input.scalar_at(i, exec);
      auto got = canonical->scalar_at(i, exec);
      if (!want.ok() || !got.ok() || *want != *got) {
        ADD_FAILURE() << "row " << i << " reads back differently";
        break;
      }
    }
  }
  return *compressed;
}

// One row in a hundred valid, two decimals below 50, nulls holding 0.0 as
// the Parquet reader leaves them: the 99%-null column, as long as one of its
// chunks, so that its positions fill more than one bit-packed block.
ArrayRef mostly_null_floats() {
  constexpr uint64_t rows = 131072;
  std::mt19937_64 rng(20);
  std::vector<double> values(rows, 0.0);
  std::vector<bool> valid(rows, false);
  for (uint64_t i = 0; i < rows; ++i) {
    if (rng() % 100 != 0) continue;
    valid[i] = true;
    values[i] = static_cast<double>(rng() % 5000) / 100.0;
  }
  return PrimitiveArray::from_values<double>(std::span<const double>(values), validity_of(valid)).into_array();
}

// The positions cascade (compressed, narrowed); the valid values stay the
// plain floats the sparse encoder gathered, on both lists.
TEST(ColumnKinds, MostlyNullFloatsKeepTheirValuesAndCascadeThePositions) {
  ExecutionCtx exec(builtin_session());
  const ArrayRef input = mostly_null_floats();
  const struct {
    std::shared_ptr<const CascadingCompressor> list;
    Id positions;
  } cases[] = {{default_list(), fastlanes::BitPackedArray::id()}, {compact_list(), pco::PcoArray::id()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.positions.as_str());
    const ArrayRef out = compress(*c.list, input, exec);
    const std::optional<SparseArray> sparse = SparseArray::from_array(out);
    ASSERT_TRUE(sparse.has_value()) << out.encoding_id().as_str();
    EXPECT_TRUE(sparse->fill_value().is_null());
    const Patches patches = sparse->patches();
    EXPECT_EQ(patches.indices().encoding_id(), c.positions);
    const std::optional<PrimitiveArray> values = PrimitiveArray::from_array(patches.values());
    ASSERT_TRUE(values.has_value()) << patches.values().encoding_id().as_str();
    EXPECT_EQ(values->ptype(), PType::F64);
    EXPECT_GE(values->array().nbytes(), 8 * patches.values().len());
    EXPECT_LT(out.nbytes(), 12 * patches.values().len());
  }
}

// Why ALP does not take that column: its exponent search samples every row,
// nulls included, and over the nulls' zeros every pair costs nothing, so it
// settles on one that leaves nearly every two-decimal value an exception. The
// same values without their nulls encode with no exception at all.
TEST(ColumnKinds, AlpOverMostlyNullFloatsPatchesNearlyEveryValidValue) {
  ExecutionCtx exec(builtin_session());
  const PrimitiveArray input = *PrimitiveArray::from_array(mostly_null_floats());
  auto with_nulls = alp::alp_encode(input, std::nullopt, exec);
  ASSERT_TRUE(with_nulls.ok()) << with_nulls.error().to_string();
  const std::optional<Patches> patches = alp::ALPArray::patches(*with_nulls);
  ASSERT_TRUE(patches.has_value());
  auto encoded = sparse_encode(input.array(), std::nullopt, exec);
  ASSERT_TRUE(encoded.ok()) << encoded.error().to_string();
  const std::optional<SparseArray> sparse = SparseArray::from_array(*encoded);
  ASSERT_TRUE(sparse.has_value());
  const ArrayRef valid_values = sparse->patches().values();
  EXPECT_GT(patches->indices().len(), valid_values.len() * 9 / 10);

  auto dense = alp::alp_encode(*PrimitiveArray::from_array(valid_values), std::nullopt, exec);
  ASSERT_TRUE(dense.ok()) << dense.error().to_string();
  EXPECT_FALSE(alp::ALPArray::patches(*dense).has_value());
}

// E-mail addresses as the benchmark makes them.
ArrayRef emails() {
  static const char* const domains[] = {"gmail.com", "yahoo.com", "outlook.com", "example.org", "company.co.uk",
                                        "mail.ru"};
  std::mt19937_64 rng(11);
  std::vector<std::string> texts;
  for (uint64_t i = 0; i < kRows; ++i) {
    texts.push_back("user" + std::to_string(rng() % 200000) + "@" + domains[rng() % 6]);
  }
  std::vector<std::optional<std::string_view>> rows(texts.begin(), texts.end());
  return VarBinViewArray::from_values(rows, DType::utf8(Nullability::Nullable)).into_array();
}

// Both integer children of the FSST array go back to the compressor: the
// lengths (narrowed to bytes, then frame of reference over bit-packing) and
// the codes' offsets (bit-packed by default; Pcodec, which follows the
// offsets' steps, once the compact schemes are there).
TEST(ColumnKinds, FsstHandsLengthsAndCodeOffsetsToTheIntegerSchemes) {
  ExecutionCtx exec(builtin_session());
  const ArrayRef input = emails();
  const std::shared_ptr<const CascadingCompressor> compact_without_zstd =
      with_compact_schemes(default_scheme_list()).without_scheme("tarnel.string.zstd").build();
  const struct {
    std::shared_ptr<const CascadingCompressor> list;
    Id offsets;
  } cases[] = {{default_list(), fastlanes::BitPackedArray::id()}, {compact_without_zstd, pco::PcoArray::id()}};
  uint64_t offsets_bytes[2] = {};
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(cases[k].offsets.as_str());
    const ArrayRef out = compress(*cases[k].list, input, exec);
    const std::optional<fsst::FSSTArray> fsst = fsst::FSSTArray::from_array(out);
    ASSERT_TRUE(fsst.has_value()) << out.encoding_id().as_str();
    const ArrayRef& lengths = fsst->uncompressed_lengths();
    EXPECT_EQ(lengths.dtype().as_ptype(), PType::U8);
    EXPECT_EQ(lengths.encoding_id(), fastlanes::FoRArray::id());
    EXPECT_EQ(fsst->codes_offsets().encoding_id(), cases[k].offsets);
    offsets_bytes[k] = fsst->codes_offsets().nbytes();
  }
  // Bit-packed offsets keep the bits of the largest offset for every row.
  EXPECT_GT(offsets_bytes[0], kRows * 2);
  EXPECT_LT(offsets_bytes[1], offsets_bytes[0] / 4);
}

// A sample measures FSST with a table trained on the sample itself, the
// same table the sample would train were it the whole column; the column
// here changes its strings halfway, so the whole's table would differ.
TEST(ColumnKinds, FsstTrainsOnTheSampleItMeasures) {
  ExecutionCtx exec(builtin_session());
  std::vector<std::string> texts;
  for (uint64_t i = 0; i < 4096; ++i) {
    texts.push_back(i < 2048 ? "alpha-" + std::to_string(i % 97) : "zulu/omega/" + std::to_string(i % 89));
  }
  std::vector<std::optional<std::string_view>> rows(texts.begin(), texts.end());
  const ArrayRef whole = VarBinViewArray::from_values(rows, DType::utf8(Nullability::NonNullable)).into_array();
  const ArrayRef part = *whole.slice(0, 512);
  const CompressorBuilder list = default_scheme_list();
  const compressor::CompressorScheme* fsst_scheme = nullptr;
  for (SchemeRef scheme : list.schemes()) {
    if (scheme->id().name == "tarnel.string.fsst") fsst_scheme = scheme;
  }
  ASSERT_NE(fsst_scheme, nullptr);
  const auto compressor = list.build();
  compressor::CompressorContext leaf;
  leaf.remaining_depth = 0;
  const compressor::ArrayAndStats of_whole(whole, compressor::DistinctCounting::None);
  const compressor::ArrayAndStats sampled = of_whole.sample(part, compressor::DistinctCounting::None);
  const compressor::ArrayAndStats alone(part, compressor::DistinctCounting::None);
  const auto symbols_of = [&](const compressor::ArrayAndStats& data) {
    TarnelResult<ArrayRef> out = fsst_scheme->compress(*compressor, data, leaf, exec);
    EXPECT_TRUE(out.ok()) << out.error().to_string();
    const fsst::FSSTArray view = *fsst::FSSTArray::from_array(*out);
    const std::span<const uint64_t> words = view.table()->symbols().as_slice();
    return std::vector<uint64_t>(words.begin(), words.end());
  };
  EXPECT_EQ(symbols_of(sampled), symbols_of(alone));
  EXPECT_NE(symbols_of(of_whole), symbols_of(alone));
}

// Multiples of 7 as doubles: ALP's integers are a progression. A column of
// at most a sample's rows is measured like a sample, where no progression is
// taken (its zero bytes would give no ratio), so ALP wins as it does on a
// longer column, and its compression outside the sample takes the progression.
TEST(ColumnKinds, AlpOverAProgressionWhateverTheColumnsLength) {
  ExecutionCtx exec(builtin_session());
  for (const uint64_t rows : {uint64_t{1000}, uint64_t{4000}}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    std::vector<double> values(rows);
    for (uint64_t i = 0; i < rows; ++i) values[i] = static_cast<double>(i * 7);
    const ArrayRef input =
        PrimitiveArray::from_values<double>(std::span<const double>(values), Validity::non_nullable()).into_array();
    const ArrayRef out = compress(*default_list(), input, exec);
    ASSERT_EQ(out.encoding_id(), alp::ALPArray::id());
    EXPECT_EQ(alp::ALPArray::encoded(out).encoding_id(), sequence::Sequence::id());
  }
}

// A sorted id with gaps: the default list has nothing that follows the steps
// and keeps the width of the range; Pcodec in the compact list does.
TEST(ColumnKinds, SortedIdsKeepTheRangeWidthUnlessCompact) {
  ExecutionCtx exec(builtin_session());
  std::vector<int64_t> ids;
  std::mt19937_64 rng(3);
  for (uint64_t i = 0; i < kRows; ++i) {
    ids.push_back(1000 + static_cast<int64_t>(i) * 3 + static_cast<int64_t>(rng() % 3));
  }
  const ArrayRef input =
      PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(ids), Validity::all_valid()).into_array();
  const ArrayRef by_default = compress(*default_list(), input, exec);
  EXPECT_EQ(by_default.encoding_id(), fastlanes::BitPackedArray::id());
  EXPECT_EQ(by_default.nbytes(), kRows * 16 / 8);  // 1000 + 3 * 16383 + 2 needs 16 bits
  const ArrayRef compact = compress(*compact_list(), input, exec);
  EXPECT_EQ(compact.encoding_id(), pco::PcoArray::id());
  EXPECT_LT(compact.nbytes(), by_default.nbytes() / 4);
}

// The four compact schemes: which of them the compressor offers a column of
// each kind, and their verdicts there, at full depth and at depth 0. Pcodec
// declines the 8-bit integers, which it cannot encode.
TEST(ColumnKinds, CompactSchemesOfferedAndTheirVerdicts) {
  ExecutionCtx exec(builtin_session());
  const auto compact = compact_list();
  const std::vector<std::optional<std::string_view>> texts = {"a", "bb", std::nullopt};
  const struct {
    const char* name;
    ArrayRef array;
    std::vector<std::pair<std::string_view, bool>> offered;  // scheme, sampled
  } cases[] = {
      {"u8", PrimitiveArray::from_values<uint8_t>({1, 2, 3}, Validity::non_nullable()).into_array(),
       {{"tarnel.int.pco", false}}},
      {"i8", PrimitiveArray::from_values<int8_t>({-1, 2, 3}, Validity::all_valid()).into_array(),
       {{"tarnel.int.pco", false}}},
      {"u16", PrimitiveArray::from_values<uint16_t>({1, 2, 3}, Validity::non_nullable()).into_array(),
       {{"tarnel.int.pco", true}}},
      {"i64", PrimitiveArray::from_values<int64_t>({1, 2, 3}, Validity::all_valid()).into_array(),
       {{"tarnel.int.pco", true}}},
      {"f16", PrimitiveArray::from_values<f16>({f16::from_bits(0x3c00)}, Validity::non_nullable()).into_array(),
       {{"tarnel.float.pco", true}}},
      {"f64", PrimitiveArray::from_values<double>({1.5, 2.5}, Validity::all_valid()).into_array(),
       {{"tarnel.float.pco", true}}},
      {"utf8", VarBinViewArray::from_values(texts, DType::utf8(Nullability::Nullable)).into_array(),
       {{"tarnel.string.zstd", true}}},
      {"binary", VarBinViewArray::from_values(texts, DType::binary(Nullability::Nullable)).into_array(),
       {{"tarnel.binary.zstd", true}}},
  };
  const std::vector<std::string_view> compact_ids = {"tarnel.string.zstd", "tarnel.binary.zstd", "tarnel.int.pco",
                                                     "tarnel.float.pco"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const uint64_t depth : {uint64_t{3}, uint64_t{0}}) {
      compressor::CompressorContext ctx;
      ctx.remaining_depth = depth;
      std::vector<std::pair<std::string_view, bool>> got;
      for (SchemeRef scheme : compact->eligible_schemes(*Canonical::try_from_array(c.array), ctx)) {
        if (std::find(compact_ids.begin(), compact_ids.end(), scheme->id().name) == compact_ids.end()) continue;
        const compressor::ArrayAndStats data(c.array, scheme->needs_distinct_values());
        TarnelResult<compressor::SchemeEstimate> verdict = scheme->estimate_ratio(data, ctx, exec);
        ASSERT_TRUE(verdict.ok()) << verdict.error().to_string();
        const auto kind = verdict->kind;
        EXPECT_TRUE(kind == compressor::SchemeEstimate::Kind::Sample || kind == compressor::SchemeEstimate::Kind::Skip);
        got.emplace_back(scheme->id().name, kind == compressor::SchemeEstimate::Kind::Sample);
      }
      EXPECT_EQ(got, c.offered) << "depth " << depth;
    }
  }
}

// An 8-bit column under the compact list is never handed to Pcodec.
TEST(ColumnKinds, EightBitIntegersAreNeverPcodec) {
  ExecutionCtx exec(builtin_session());
  std::mt19937_64 rng(5);
  std::vector<uint8_t> bytes;
  std::vector<int8_t> signed_bytes;
  for (uint64_t i = 0; i < kRows; ++i) {
    bytes.push_back(static_cast<uint8_t>(rng()));
    signed_bytes.push_back(static_cast<int8_t>(rng()));
  }
  const ArrayRef inputs[] = {
      PrimitiveArray::from_values<uint8_t>(std::span<const uint8_t>(bytes), Validity::non_nullable()).into_array(),
      PrimitiveArray::from_values<int8_t>(std::span<const int8_t>(signed_bytes), Validity::all_valid()).into_array()};
  for (const ArrayRef& input : inputs) {
    const ArrayRef out = compress(*compact_list(), input, exec);
    EXPECT_NE(out.encoding_id(), pco::PcoArray::id());
  }
}

// No scheme takes booleans: 30% true at random stays one bit a row.
TEST(ColumnKinds, BooleansStayPlainBits) {
  ExecutionCtx exec(builtin_session());
  std::mt19937_64 rng(19);
  std::unique_ptr<bool[]> flags(new bool[kRows]);
  for (uint64_t i = 0; i < kRows; ++i) flags[i] = rng() % 10 < 3;
  const ArrayRef input =
      BoolArray::from_bools(std::span<const bool>(flags.get(), kRows), Validity::all_valid()).into_array();
  for (const auto& list : {default_list(), compact_list()}) {
    const ArrayRef out = compress(*list, input, exec);
    EXPECT_EQ(out.encoding_id(), Bool::id());
    EXPECT_EQ(out.nbytes(), kRows / 8);
  }
}

}  // namespace
}  // namespace tarnel::btrblocks
