// A compare on a dictionary whose codes are bit-packed answers each row
// from the packed codes; the same dictionary over decoded codes takes the
// unfused road. Both must give the same rows, validity and errors over
// every code width, ragged lengths and offsets, null codes, patches, and
// dictionaries whose answers are one run of codes or scattered.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/validity/mask_execute.hpp>

#include "bitpacked_cases.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;
using cases::ValidityForm;

struct Shape {
  uint64_t total, start, len;
};
constexpr Shape kShapes[] = {{1, 0, 1}, {1000, 0, 1000}, {3000, 10, 2500}, {5000, 64, 3001}, {2100, 1000, 1100}};

// `total` codes below `values` (one in `stray_every` in [values, values +
// stray_span) instead), packed at `width` with the wider ones as patches,
// cut to rows [start, start + len).
template <class C>
ArrayRef packed_codes(std::mt19937_64& rng, const Shape& shape, unsigned width, uint64_t values, ValidityForm form,
                      uint64_t stray_every = 0, uint64_t stray_span = 1) {
  const uint64_t low_mask = (uint64_t{1} << width) - 1;
  std::vector<C> stored(shape.total);
  std::vector<bool> valid(shape.total);
  std::vector<uint64_t> patch_rows;
  std::vector<C> patch_values;
  for (uint64_t i = 0; i < shape.total; ++i) {
    uint64_t code = rng() % values;
    if (stray_every != 0 && rng() % stray_every == 0) code = values + rng() % stray_span;
    if (code > low_mask) {
      patch_rows.push_back(i);
      patch_values.push_back(static_cast<C>(code));
    }
    stored[i] = static_cast<C>(code & low_mask);
    valid[i] = form == ValidityForm::AllInvalid ? false : form != ValidityForm::Array || rng() % 4 != 0;
  }
  const ArrayRef encoded = *bitpack_encode_unchecked(
      PrimitiveArray::from_values(std::span<const C>(stored), Validity::non_nullable()), static_cast<uint8_t>(width));
  std::optional<Patches> patches;
  if (!patch_rows.empty()) {
    std::vector<uint32_t> at(patch_rows.begin(), patch_rows.end());
    patches = *Patches::try_new(
        shape.total, 0, PrimitiveArray::from_values(std::span<const uint32_t>(at), Validity::non_nullable()).into_array(),
        PrimitiveArray::from_values(std::span<const C>(patch_values), Validity::non_nullable()).into_array(),
        std::nullopt);
  }
  const ArrayRef whole =
      *BitPackedArray::try_new(BitPackedArray::from_array(encoded)->packed(), ptype_of<C>,
                               cases::make_validity(form, valid), patches, width, shape.total, 0);
  ExecutionCtx ctx(session());
  return *bitpacked_slice(*BitPackedArray::from_array(whole), shape.start, shape.start + shape.len, ctx);
}

// The dictionary's values 0..n-1 in order (answers of a compare are one
// run) or shuffled (scattered).
ArrayRef dictionary(uint64_t n, bool shuffled, std::mt19937_64& rng) {
  std::vector<int32_t> values(n);
  std::iota(values.begin(), values.end(), 0);
  if (shuffled) std::shuffle(values.begin(), values.end(), rng);
  return PrimitiveArray::from_values(std::span<const int32_t>(values), Validity::non_nullable()).into_array();
}

struct Outcome {
  std::string error;
  uint64_t len = 0;
  std::vector<bool> rows;  // true where the row is valid and the answer true
  Validity::Kind validity = Validity::Kind::NonNullable;
  DType dtype = DType::boolean(Nullability::NonNullable);
};

Outcome compare(const ArrayRef& codes, const ArrayRef& values, CompareOperator op, int32_t constant) {
  ExecutionCtx ctx(session());
  Outcome out;
  const auto failed = [](const TarnelError& error) {
    Outcome o;
    o.error = error.to_string();
    return o;
  };
  TarnelResult<ArrayRef> dict = DictArray::try_new(codes, values);
  if (!dict.ok()) return failed(dict.error());
  const ArrayRef rhs = ConstantArray::make(Scalar::primitive(constant, Nullability::NonNullable), codes.len());
  TarnelResult<ArrayRef> compared = binary_array(*dict, rhs, to_operator(op));
  if (compared.ok()) compared = execute_until_canonical(std::move(*compared), ctx);
  if (!compared.ok()) return failed(compared.error());
  out.len = compared->len();
  out.dtype = compared->dtype();
  out.validity = compared->validity()->kind();
  const Mask mask = *execute_mask_nullable(*compared, ctx);
  for (uint64_t i = 0; i < out.len; ++i) out.rows.push_back(cases::mask_bit(mask, i));
  return out;
}

// Whether the packed codes answer the dictionary themselves.
bool answered_from_packed_codes(const ArrayRef& codes, const ArrayRef& answers) {
  ExecutionCtx ctx(session());
  const ArrayRef dict = *DictArray::try_new(codes, answers);
  return KernelSession::lookup_execute_parent(dict, codes, 0, ctx.kernels(), ctx)->has_value();
}

template <class C>
void check_codes(unsigned max_width) {
  std::mt19937_64 rng(max_width);
  size_t turn = 0;
  for (unsigned width = 0; width <= max_width; ++width) {
    for (const Shape& shape : kShapes) {
      ++turn;
      const ValidityForm form = cases::kValidityForms[turn % 4];
      // Every value the width holds, or fewer, so that some codes could lie past the end.
      const uint64_t n = std::max<uint64_t>(1, (uint64_t{1} << width) - (turn % 2) * (width / 2));
      const ArrayRef codes = packed_codes<C>(rng, shape, width, n, form);
      ExecutionCtx ctx(session());
      const ArrayRef decoded = *execute_until_canonical(codes, ctx);
      for (const bool shuffled : {false, true}) {
        const ArrayRef values = dictionary(n, shuffled, rng);
        const int32_t pick = static_cast<int32_t>(rng() % n);
        for (const auto& [op, constant] : {std::pair{CompareOperator::Eq, pick}, std::pair{CompareOperator::Lt, pick},
                                           std::pair{CompareOperator::NotEq, pick},
                                           std::pair{CompareOperator::Eq, static_cast<int32_t>(n)},
                                           std::pair{CompareOperator::Gte, 0}}) {
          SCOPED_TRACE(fmt::format("{} codes at width {}, rows [{}, {}) of {}, {}, {} values{}, x {} {}", ptype_of<C>,
                                   width, shape.start, shape.start + shape.len, shape.total, cases::form_name(form), n,
                                   shuffled ? " shuffled" : "", compare_symbol(op), constant));
          const Outcome fused = compare(codes, values, op, constant);
          const Outcome plain = compare(decoded, values, op, constant);
          ASSERT_EQ(fused.error, "");
          ASSERT_EQ(plain.error, "");
          EXPECT_EQ(fused.dtype, plain.dtype);
          EXPECT_EQ(fused.rows, plain.rows);
          if (form != ValidityForm::AllInvalid) {
            EXPECT_EQ(fused.validity, plain.validity);
            const ArrayRef rhs = ConstantArray::make(Scalar::primitive(constant, Nullability::NonNullable), n);
            const ArrayRef answers = *execute_until_canonical(*binary_array(values, rhs, to_operator(op)), ctx);
            // A dictionary larger than its rows is left to the take.
            EXPECT_EQ(answered_from_packed_codes(codes, answers), n <= shape.len);
          }
        }
      }
    }
  }
}

TEST(BitPackedCodesLookup, AgreesWithTheDecodedCodesOverEveryWidth) {
  check_codes<uint8_t>(8);
  check_codes<uint16_t>(16);
  check_codes<uint32_t>(11);
  check_codes<int16_t>(15);
}

// Codes past the dictionary (packed, or kept as patches) give the take's
// own error; on a null row they give nothing at all.
TEST(BitPackedCodesLookup, CodesPastTheDictionaryAnswerAsTheTakeDoes) {
  std::mt19937_64 rng(7);
  for (const unsigned width : {2U, 4U, 9U}) {
    const uint64_t all = uint64_t{1} << width;
    // Past the end within the width, and past the width (patches).
    for (const auto& [n, span] : {std::pair{all - 2, uint64_t{2}}, std::pair{all, uint64_t{3}}}) {
      for (const ValidityForm form : cases::kValidityForms) {
        const ArrayRef codes = packed_codes<uint16_t>(rng, {3000, 5, 2990}, width, n, form, 200, span);
        ExecutionCtx ctx(session());
        const ArrayRef decoded = *execute_until_canonical(codes, ctx);
        for (const bool shuffled : {false, true}) {
          SCOPED_TRACE(fmt::format("width {}, {} values, {}{}", width, n, cases::form_name(form),
                                   shuffled ? ", shuffled" : ""));
          const ArrayRef values = dictionary(n, shuffled, rng);
          const Outcome fused = compare(codes, values, CompareOperator::Lt, 1);
          const Outcome plain = compare(decoded, values, CompareOperator::Lt, 1);
          EXPECT_EQ(fused.error, plain.error);
          EXPECT_EQ(fused.rows, plain.rows);
          if (form == ValidityForm::NonNullable) {
            EXPECT_NE(fused.error, "");
          }
        }
      }
    }
  }
  // Patched codes within the dictionary answer as the decoded ones.
  const ArrayRef codes = packed_codes<uint16_t>(rng, {2500, 3, 2400}, 3, 8, ValidityForm::Array, 20, 32);
  ExecutionCtx ctx(session());
  const ArrayRef values = dictionary(40, true, rng);
  const Outcome fused = compare(codes, values, CompareOperator::Gt, 30);
  EXPECT_EQ(fused.error, "");
  EXPECT_EQ(fused.rows, compare(*execute_until_canonical(codes, ctx), values, CompareOperator::Gt, 30).rows);
}

}  // namespace
}  // namespace tarnel::fastlanes
