// Every column, encoded as sparse around each of its values (and null),
// reads back the same rows, and every kernel and aggregate of the sparse
// form answers what the generic path answers on the original column.
#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/fns/counts.hpp>
#include <tarnel/array/aggregate_fn/fns/is_constant.hpp>
#include <tarnel/array/aggregate_fn/fns/min_max.hpp>
#include <tarnel/array/aggregate_fn/fns/sum.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp>
#include <tarnel/array/scalar_fn/fns/not/not.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/testing/encoding_samples.hpp>

#include "sparse_test_env.hpp"
#include "tarnel/sparse/sparse_compress.hpp"

namespace tarnel {
namespace {

using namespace sparse_testing;

// An error becomes text as well, so when both sides of a check fail it passes only if their
// messages agree.
std::string text(const TarnelResult<Scalar>& s) { return s.ok() ? s->to_string() : "error: " + s.error().to_string(); }

std::string text(const TarnelResult<std::optional<MinMaxResult>>& r) {
  if (!r.ok()) return "error: " + r.error().to_string();
  if (!*r) return "none";
  return (*r)->min.to_string() + ".." + (*r)->max.to_string();
}

// Serves results that std::to_string can print, a bool as 1 or 0. The two overloads above are
// exact non-template matches and win over this one, which would not compile for their types.
template <class T>
std::string text(const TarnelResult<T>& r) {
  return r.ok() ? std::to_string(*r) : "error: " + r.error().to_string();
}

// Columns of every expandable type, with nulls, repeats and neighbours.
std::vector<std::pair<std::string, ArrayRef>> columns() {
  using serde_samples::bits;
  using serde_samples::values;
  std::vector<std::pair<std::string, ArrayRef>> out;
  for (const serde_samples::Sample& sample : serde_samples::samples()) {
    // Variants cannot be expanded; the other encodings are covered by their canonical forms.
    static const char* const kTaken[] = {"bool", "bool with validity", "primitive i32 with validity", "primitive f64",
                                         "decimal i32", "decimal i128", "varbinview", "listview", "fixed_size_list",
                                         "struct", "ext", "null"};
    for (const char* name : kTaken) {
      if (sample.name == name) out.emplace_back(sample.name, sample.build());
    }
  }
  out.emplace_back("i64 repeats", values<int64_t>({5, 5, 7, 5, 5, 5, -1, 5, 5, 7}));
  // Under == zero equals negative zero and NaN differs from itself, so matching rows to a fill
  // that way would lose a sign or miss the NaN row. Row 4 is null although 0.0 is stored beneath
  // it.
  out.emplace_back("f32 with nans and zeros",
                   values<float>({0.0F, -0.0F, std::nanf(""), 1.5F, 0.0F, 0.0F}, bits({true, true, true, true, false, true})));
  // The values add up to 766, which wraps to 254 in eight bits, so a sum kept in the column's own
  // width would show.
  out.emplace_back("u8 near overflow", values<uint8_t>({255, 255, 1, 255}));
  const std::optional<std::string_view> words[] = {"same", "same", std::nullopt, "a longer value than twelve", "same"};
  out.emplace_back("utf8 repeats", VarBinViewArray::from_values(words, DType::utf8(Nullability::Nullable)).into_array());
  return out;
}

// The fill values to try: each distinct row value, and null when the type allows it.
std::vector<Scalar> fills_of(const ArrayRef& column) {
  ExecutionCtx ctx(session());
  std::vector<Scalar> fills;
  for (uint64_t i = 0; i < column.len(); ++i) {
    Scalar s = *column.scalar_at(i, ctx);
    bool seen = false;
    // Values are told apart by their text, because NaN is not equal to itself and would otherwise
    // be added again for every row that holds it.
    for (const Scalar& f : fills) seen = seen || f.to_string() == s.to_string();
    if (!seen) fills.push_back(std::move(s));
  }
  if (column.dtype().is_nullable()) fills.push_back(Scalar::null(column.dtype()));
  return fills;
}

Mask every_other_row(uint64_t len) {
  // A std::vector of bool packs its flags into bits and cannot give the span of bool needed below,
  // hence a plain array.
  std::unique_ptr<bool[]> flags(new bool[len]);
  for (uint64_t i = 0; i < len; ++i) flags[i] = i % 2 == 0;
  return Mask::from_buffer(
      BoolArray::from_bools(std::span<const bool>(flags.get(), len), Validity::non_nullable()).into_bits());
}

// Puts each question to both arrays and compares the answers as text, with the original as the
// reference. EXPECT rather than ASSERT lets the later checks run after a mismatch.
void expect_same_answers(const ArrayRef& original, const ArrayRef& encoded) {
  ExecutionCtx ctx(session());
  const uint64_t len = original.len();
  EXPECT_EQ(rows_of(encoded), rows_of(original));
  // The check above reads the encoded array row by row through scalar_at; this one executes it to
  // canonical form first, so both ways of decoding are held to the same rows.
  EXPECT_EQ(canonical_rows(encoded), rows_of(original));
  if (len > 2) {
    EXPECT_EQ(canonical_rows(*encoded.slice(1, len - 1)), canonical_rows(*original.slice(1, len - 1)));
  }
  // With no rows, len - 1 would wrap to the largest uint64_t and the codes would point outside the
  // column.
  if (len > 0) {
    const Mask kept = every_other_row(len);
    EXPECT_EQ(canonical_rows(*encoded.filter(kept)), canonical_rows(*original.filter(kept)));
    // The codes go backwards, name row 0 twice and hold a null, so a take cannot count on sorted,
    // distinct or valid codes.
    const ArrayRef codes = nullable<uint32_t>({static_cast<uint32_t>(len - 1), 0, std::nullopt, 0});
    EXPECT_EQ(canonical_rows(*encoded.take(codes)), canonical_rows(*original.take(codes)));
    const ArrayRef plain_codes = prim<uint64_t>({0, len - 1});
    EXPECT_EQ(canonical_rows(*encoded.take(plain_codes)), canonical_rows(*original.take(plain_codes)));
  }
  EXPECT_EQ(text(null_count(encoded, ctx)), text(null_count(original, ctx)));
  EXPECT_EQ(text(is_constant(encoded, ctx)), text(is_constant(original, ctx)));
  const DType& dtype = original.dtype();
  if (dtype.is_primitive() || dtype.is_boolean() || dtype.is_decimal() || dtype.is_utf8()) {
    EXPECT_EQ(text(min_max(encoded, ctx)), text(min_max(original, ctx)));
  }
  if (dtype.is_primitive() || dtype.is_decimal()) {
    EXPECT_EQ(text(sum(encoded, ctx)), text(sum(original, ctx)));
  }
  if (dtype.is_float()) {
    EXPECT_EQ(text(nan_count(encoded, ctx)), text(nan_count(original, ctx)));
  }
  if (dtype.is_primitive() && len > 0) {
    // The pivot is a row of the column itself, so equality has something to match: the u8 column
    // of four rows gives row 2, the value 1. A null pivot skips the comparisons, the null fill and
    // the cast alike.
    const Scalar pivot = *original.scalar_at(len / 2, ctx);
    if (pivot.is_valid()) {
      for (const Operator op : {Operator::Eq, Operator::NotEq, Operator::Gt, Operator::Lte}) {
        SCOPED_TRACE(static_cast<int>(op));
        // With flip the constant stands on the left, where an ordered operator has to be mirrored:
        // 5 greater than x holds where x is less than 5.
        const auto compared = [&](const ArrayRef& a, bool flip) {
          const ArrayRef constant = ConstantArray::make(pivot, len);
          return canonical_rows(flip ? *binary_array(constant, a, op) : *binary_array(a, constant, op));
        };
        EXPECT_EQ(compared(encoded, false), compared(original, false));
        EXPECT_EQ(compared(encoded, true), compared(original, true));
      }
      const auto within = [&](const ArrayRef& a) {
        // Both bounds are the pivot, so no row with another value can lie within.
        return canonical_rows(*between_array(a, ConstantArray::make(pivot, len), ConstantArray::make(pivot, len),
                                             BetweenOptions{}));
      };
      EXPECT_EQ(within(encoded), within(original));
      if (dtype.is_nullable()) {
        EXPECT_EQ(canonical_rows(*fill_null_array(encoded, pivot)), canonical_rows(*fill_null_array(original, pivot)));
      }
      const DType wider = DType::primitive(PType::F64, dtype.nullability());
      EXPECT_EQ(canonical_rows(*encoded.cast(wider)), canonical_rows(*original.cast(wider)));
    }
  }
  if (dtype.is_boolean()) {
    EXPECT_EQ(canonical_rows(*not_array(encoded)), canonical_rows(*not_array(original)));
  }
}

TEST(SparseProperty, EncodedColumnsAnswerAsTheOriginal) {
  for (const auto& [name, column] : columns()) {
    size_t sparse_forms = 0;
    for (const Scalar& fill : fills_of(column)) {
      SCOPED_TRACE(name + " around " + fill.to_string());
      ExecutionCtx ctx(session());
      const TarnelResult<ArrayRef> encoded = sparse_encode(column, fill, ctx);
      // The result is dereferenced below, so a failed encode must end the test here; the fills and
      // columns after it are then not tried.
      ASSERT_TRUE(encoded.ok()) << encoded.error().to_string();
      sparse_forms += encoded->is<Sparse>() ? 1 : 0;
      expect_same_answers(column, *encoded);
    }
    // Only an all-null column has no row that differs from some fill value.
    if (!column.dtype().is_null()) {
      // sparse_encode may return another encoding, and the answers could then agree without a
      // sparse kernel having run. A column added above therefore needs a row that differs from one
      // of its fills: two distinct values, or a nullable type with a value in it.
      EXPECT_GT(sparse_forms, 0u) << name;
    }
  }
}

TEST(SparseProperty, PrimitiveColumnsWithoutAFillValue) {
  for (const auto& [name, column] : columns()) {
    if (!column.dtype().is_primitive()) continue;
    SCOPED_TRACE(name);
    ExecutionCtx ctx(session());
    const TarnelResult<ArrayRef> encoded = sparse_encode(column, std::nullopt, ctx);
    ASSERT_TRUE(encoded.ok()) << encoded.error().to_string();
    // The choice of fill is left to sparse_encode here, and the form it returns is not checked,
    // only its answers.
    expect_same_answers(column, *encoded);
  }
}

}  // namespace
}  // namespace tarnel
