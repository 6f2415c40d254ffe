// A dictionary of Bool values over bit-packed codes, answered on the packed
// codes: every pattern of answers (one value, one run, all but a run,
// scattered, none, all) over codes of several widths with patches, nulls
// and first rows anywhere in a block, against each row's answer read
// directly; and the codes no value stands behind, which the kernel leaves
// to the dictionary's own take.
#include <gtest/gtest.h>

#include <functional>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/mask/mask.hpp>

#include "bitpacked_cases.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;

// A test column packs total codes first and then cuts out rows start to start + len, so the cut
// can begin anywhere in a 1024-row block: start 1030 leaves the first row 6 rows into the second
// block.
struct CodesShape {
  const char* name;
  uint64_t total, start, len;
  unsigned width;
  uint64_t values;  // the dictionary's size, at most len (as a comparison leaves it); codes at or past 2^width are patches
  cases::ValidityForm validity;
};

// Width 9 holds codes up to 511, so 300 values need no patches; width 4 stops at 15, so codes 16
// to 39 of the 40 values become patches. Rows 1000 to 1399 cross the block boundary at 1024, rows
// 1030 to 1099 do not. A new shape needs len at or above values, or the kernel declines it.
const CodesShape kCodeShapes[] = {
    {"300 values at width 9", 5000, 10, 4000, 9, 300, cases::ValidityForm::NonNullable},
    {"300 values at width 9, nulls, cut inside blocks", 3000, 1000, 400, 9, 300, cases::ValidityForm::Array},
    {"20 values at width 9, cut inside one block", 3000, 1030, 70, 9, 20, cases::ValidityForm::AllValid},
    {"every code of width 3", 2048, 0, 2048, 3, 8, cases::ValidityForm::AllValid},
    {"40 values at width 4 with patches", 3000, 64, 2900, 4, 40, cases::ValidityForm::Array},
    {"one row", 1, 0, 1, 2, 1, cases::ValidityForm::NonNullable},
};

struct Answers {
  const char* name;
  std::function<bool(uint64_t code, uint64_t values)> holds;
};

// With 300 values the run is codes 1 to 149; with 8 values it is codes 1 to 3, and the scattered
// pattern picks 1, 4, 5 and 7. In the one-value dictionary n / 2 is 0, so the run holds nowhere
// and its complement everywhere.
const Answers kAnswers[] = {
    {"one value", [](uint64_t c, uint64_t) { return c == 2; }},
    {"a run", [](uint64_t c, uint64_t n) { return c >= 1 && c < n / 2; }},
    {"all but a run", [](uint64_t c, uint64_t n) { return c < 1 || c >= n / 2; }},
    {"scattered", [](uint64_t c, uint64_t) { return c % 3 == 1 || c == 5; }},
    {"none", [](uint64_t, uint64_t) { return false; }},
    {"all", [](uint64_t, uint64_t) { return true; }},
};

// Entry i of rows and of valid describes row i of codes. A null row still has a plain code in
// rows, which must not be compared.
struct DictCodes {
  ArrayRef codes;
  std::vector<uint16_t> rows;
  std::vector<bool> valid;
};

DictCodes dict_codes(const CodesShape& shape, uint64_t seed, ExecutionCtx& ctx) {
  std::mt19937_64 rng(seed);
  std::vector<uint16_t> codes(shape.total);
  std::vector<bool> valid(shape.total);
  // Ordinary draws stay below both the dictionary's size and 2^width, so they fit the packed
  // width: min(40, 16) = 16 at width 4.
  const uint64_t packed = std::min<uint64_t>(shape.values, uint64_t{1} << shape.width);
  for (uint64_t i = 0; i < shape.total; ++i) {
    // About one row in 13 draws from the whole dictionary, which at width 4 gives a sparse
    // scattering of patched codes.
    codes[i] = static_cast<uint16_t>(rng() % 13 == 0 ? rng() % shape.values : rng() % packed);
    valid[i] = shape.validity != cases::ValidityForm::Array || rng() % 4 != 0;
  }
  const ArrayRef whole =
      *bitpack_encode(test::primitive<uint16_t>(codes, cases::make_validity(shape.validity, valid)),
                      static_cast<uint8_t>(shape.width), std::nullopt, ctx);
  // Cutting after packing puts the first row inside a block; packing the cut rows afresh would
  // start them at offset 0.
  const ArrayRef cut = *bitpacked_slice(*BitPackedArray::from_array(whole), shape.start, shape.start + shape.len, ctx);
  const auto from = static_cast<int64_t>(shape.start);
  const auto to = static_cast<int64_t>(shape.start + shape.len);
  return {cut, std::vector<uint16_t>(codes.begin() + from, codes.begin() + to),
          std::vector<bool>(valid.begin() + from, valid.begin() + to)};
}

ArrayRef bool_values(uint64_t n, const std::function<bool(uint64_t)>& holds) {
  // std::vector<bool> stores bits, so it has no bool elements for a span to view.
  std::unique_ptr<bool[]> bits(new bool[n]);
  for (uint64_t c = 0; c < n; ++c) bits[c] = holds(c);
  return BoolArray::from_bools(std::span<const bool>(bits.get(), n), Validity::non_nullable()).into_array();
}

// An error means the kernel failed, an empty optional that it declined, and a filled one holds its
// answer.
TarnelResult<std::optional<ArrayRef>> kernel_answer(const ArrayRef& dict, ExecutionCtx& ctx) {
  return KernelSession::lookup_execute_parent(dict, dict.slots()[0], 0, ctx.kernels(), ctx);
}

TEST(BitPackedDictCodes, EveryRowGetsItsCodesAnswer) {
  ExecutionCtx ctx(session());
  uint64_t seed = 1;
  for (const CodesShape& shape : kCodeShapes) {
    const DictCodes column = dict_codes(shape, seed++, ctx);
    // Without this check a change to the random draws could drop the patches and leave the patched
    // path untested.
    if (shape.width == 4) {
      ASSERT_TRUE(BitPackedArray::from_array(column.codes)->patches()) << "codes past the width";
    }
    for (const Answers& answers : kAnswers) {
      SCOPED_TRACE(std::string(shape.name) + ", " + answers.name);
      const auto holds = [&](uint64_t c) { return answers.holds(c, shape.values); };
      const ArrayRef dict = *DictArray::try_new(column.codes, bool_values(shape.values, holds));
      const TarnelResult<std::optional<ArrayRef>> answer = kernel_answer(dict, ctx);
      ASSERT_TRUE(answer.ok()) << answer.error().to_string();
      // Declining would still lead to right answers through the take, so it has to be a failure of
      // its own here.
      ASSERT_TRUE(answer->has_value()) << "the codes were decoded to take the answers";
      const ArrayRef result = **answer;
      ASSERT_EQ(result.dtype(), dict.dtype());
      const BoolArray bits = *BoolArray::from_array(result);
      const Mask valid = *result.validity()->to_logical(result.len(), ctx);
      ASSERT_EQ(result.len(), column.rows.size());
      for (uint64_t i = 0; i < result.len(); ++i) {
        ASSERT_EQ(cases::mask_bit(valid, i), column.valid[i]) << "validity of row " << i;
        if (column.valid[i]) {
          ASSERT_EQ(bits.value(i), holds(column.rows[i])) << "row " << i;
        }
      }
    }
  }
}

// Codes no value stands behind come only from files: the kernel declines,
// so the take fails (or, under a null row, passes) exactly as it does on
// decoded codes; so do values with nulls, whose rows the take makes null.
TEST(BitPackedDictCodes, CodesPastTheValuesAndNullValuesAreLeftToTheTake) {
  ExecutionCtx ctx(session());
  const auto packed = [&](const std::vector<uint16_t>& codes, Validity validity, uint8_t width) {
    return *bitpack_encode(test::primitive<uint16_t>(codes, std::move(validity)), width, std::nullopt, ctx);
  };
  std::vector<uint16_t> many(3000, 1);
  // Code 12 fits in 4 bits, so it is packed and not patched, yet the ten values end at code 9. Row
  // 2500 lies in the third block, beyond the reach of a check on the first block alone.
  many[2500] = 12;
  std::vector<bool> valid(3000, true);
  valid[2500] = false;
  // More codes than values, as a comparison leaves them (the kernel declines fewer).
  std::vector<uint64_t> wide(20, 3);
  // Cut to 32 bits, 2^40 becomes 0, a code that has a value, so the bound has to be tested on all
  // 64 bits.
  wide[17] = uint64_t{1} << 40;
  const PrimitiveArray wide_codes = test::primitive<uint64_t>(wide);
  const ArrayRef ten = bool_values(10, [](uint64_t c) { return c % 2 == 0; });
  const ArrayRef with_null = BoolArray::from_bools({true, false}, test::validity_of({true, false})).into_array();
  const struct {
    const char* name;
    ArrayRef codes;
    ArrayRef values;
    bool fails;
  } cases[] = {
      {"a packed code past the values", packed(many, Validity::non_nullable(), 4), ten, true},
      {"the same under a null row", packed(many, test::validity_of(valid), 4), ten, false},
      {"a patched code past the values", packed({0, 1, 9, 3, 2, 1, 0, 3}, Validity::non_nullable(), 2),
       *ten.slice(0, 5), true},
      {"a code past the values at the full width", *bitpack_encode_unchecked(wide_codes, 64), ten, true},
      {"values with a null", packed({0, 1, 1, 0}, Validity::non_nullable(), 1), with_null, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Building the dictionary has to succeed even with a code past the values; the failure belongs
    // to execution.
    const ArrayRef dict = *DictArray::try_new(c.codes, c.values);
    const TarnelResult<std::optional<ArrayRef>> answer = kernel_answer(dict, ctx);
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
    EXPECT_FALSE(answer->has_value());
    const TarnelResult<ArrayRef> taken = execute_until_canonical(dict, ctx);
    EXPECT_EQ(!taken.ok(), c.fails);
    if (taken.ok()) {
      const Mask valid_rows = *taken->validity()->to_logical(taken->len(), ctx);
      const PrimitiveArray codes = *to_primitive(c.codes, ctx);
      const BoolArray values = *BoolArray::from_array(*execute_until_canonical(c.values, ctx));
      const Mask valid_values = *values.validity().to_logical(values.len(), ctx);
      const BoolArray bits = *BoolArray::from_array(*taken);
      const Mask valid_codes = *c.codes.validity()->to_logical(c.codes.len(), ctx);
      for (uint64_t i = 0; i < taken->len(); ++i) {
        const uint16_t code = codes.as_slice<uint16_t>()[i];
        // The order matters: row 2500 holds code 12 under a null, and the first test stops the
        // lookup before it reads past the ten values' mask.
        const bool row_valid = cases::mask_bit(valid_codes, i) && cases::mask_bit(valid_values, code);
        ASSERT_EQ(cases::mask_bit(valid_rows, i), row_valid) << "row " << i;
        if (row_valid) {
          ASSERT_EQ(bits.value(i), values.value(code)) << "row " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnel::fastlanes
