// The kernels on codes against the answers of the decoded strings: LIKE,
// comparisons with constants, take, filter, slice, casts and byte lengths.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/varbin/varbin.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/byte_length/byte_length.hpp>
#include <tarnel/array/scalar_fn/fns/like/like.hpp>
#include <tarnel/array/scalar_fn/typed.hpp>

#include "fsst_test_env.hpp"
#include "tarnel/fsst/fsst_compute.hpp"

namespace tarnel::fsst::testing {
namespace {

using Bools = std::vector<std::optional<bool>>;

// Executes the array to its canonical form and reads it row by row, with a null row as nullopt.
// Comparing two results therefore checks validity as well as values, and works for lazy arrays and
// kernel answers alike.
Bools bools_of(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  const ArrayRef canonical = tarnel_expect(execute_until_canonical(array, ctx), "canonical");
  Bools out;
  for (uint64_t i = 0; i < canonical.len(); ++i) {
    const Scalar s = tarnel_expect(canonical.scalar_at(i, ctx), "scalar");
    out.push_back(s.is_null() ? std::nullopt : s.as_bool().value());
  }
  return out;
}

// Twelve rows chosen for the kernels' edge cases: a null, an empty string, repeated prefixes that
// train symbols, "aaab" for a match that must restart inside a run, a two-byte character, and a
// row made of the LIKE wildcards and the backslash. Tests below pick rows by index, so the order
// matters.
const Rows kWords = {
    std::string("https://example.com/a"), std::nullopt, std::string(), std::string("http://example.org"),
    std::string("abcabc"), std::string("aaab"), std::string("héllo"), std::string("%_\\"),
    std::string("https://example.com/b"), std::string("ab"), std::string("x"), std::string("example"),
};

// A constant needs as many rows as the column it is matched against, so this helper fits only
// columns of kWords. Tests on shorter columns make their own constant.
ArrayRef pattern(std::string_view p, Nullability n = Nullability::NonNullable) {
  return ConstantArray::make(Scalar::from_str(p).cast(DType::utf8(n)).value(), kWords.size());
}

TEST(FsstLike, AgreesWithDecodedStrings) {
  const ArrayRef plain = strings(kWords);
  const ArrayRef fsst = compressed(plain);
  ExecutionCtx ctx(session());
  // Prefix and contains shapes, the match-all forms, and escapes: the pattern \%% asks for a
  // literal percent sign at the start and %\_% for a literal underscore anywhere, both of which
  // only the row of wildcards has.
  const std::string_view patterns[] = {"https://%", "http%",  "%example%", "%", "%%",  "a%",      "%aab%",
                                       "%bc%",      "\\%%",   "%\\_%",     "h%", "xyz%", "%é%",     "abcabc%",
                                       "%b"};
  for (std::string_view p : patterns) {
    for (bool negated : {false, true}) {
      SCOPED_TRACE(std::string(p) + (negated ? " negated" : ""));
      const LikeOptions options{negated, false};
      // The reference answer runs LIKE on the uncompressed column. Building the array does no
      // matching yet; that happens when bools_of executes it.
      const ArrayRef expected = *ScalarFnArray::try_new(make_scalar_fn<LikeFn>(options), {plain, pattern(p)});
      // The kernel has three outcomes: an error, an empty optional when it declines and leaves the
      // work to the generic path, or an optional holding the answer. The checks below tell them
      // apart.
      const auto direct = fsst_like(fsst, pattern(p), options, ctx);
      ASSERT_TRUE(direct.ok()) << direct.error().to_string();
      if (p == "%b") {
        EXPECT_FALSE(direct->has_value());  // a suffix is decoded instead
      } else {
        ASSERT_TRUE(direct->has_value());
        EXPECT_EQ(bools_of(**direct), bools_of(expected));
      }
      // Through the executor, whatever the kernel decides.
      const ArrayRef through = *ScalarFnArray::try_new(make_scalar_fn<LikeFn>(options), {fsst, pattern(p)});
      // Must hold for "%b" too: there the kernel declines and the executor has to reach the same
      // answer by decoding.
      EXPECT_EQ(bools_of(through), bools_of(expected));
    }
  }
}

TEST(FsstLike, DeclinesWhatTheAutomatonCannotAnswer) {
  const ArrayRef fsst = compressed(kWords);
  ExecutionCtx ctx(session());
  // The pattern is a plain prefix that the kernel answers in the test above; setting the second
  // option alone makes it decline.
  EXPECT_FALSE(fsst_like(fsst, pattern("a%"), LikeOptions{false, true}, ctx)->has_value());
  // Every row holds the same pattern, but as a column and not a constant, so there is no single
  // pattern to build one automaton from.
  EXPECT_FALSE(fsst_like(fsst, strings(Rows(kWords.size(), std::string("a%"))), LikeOptions{}, ctx)->has_value());
  const ArrayRef null_pattern = ConstantArray::make(Scalar::null(DType::utf8(Nullability::Nullable)), kWords.size());
  EXPECT_FALSE(fsst_like(fsst, null_pattern, LikeOptions{}, ctx)->has_value());
}

TEST(FsstLike, NullablePatternMakesNullableResult) {
  // The column cannot hold nulls, so a nullable result can only come from the type of the pattern.
  const ArrayRef fsst = compressed(Rows{std::string("ab"), std::string("cd")}, DType::utf8(Nullability::NonNullable));
  ExecutionCtx ctx(session());
  const ArrayRef p = ConstantArray::make(Scalar::from_str("a%").cast(DType::utf8(Nullability::Nullable)).value(), 2);
  const auto r = fsst_like(fsst, p, LikeOptions{}, ctx);
  ASSERT_TRUE(r->has_value());
  EXPECT_TRUE((**r).dtype().is_nullable());
  EXPECT_EQ(bools_of(**r), (Bools{true, false}));
}

// The same construction as pattern, for the comparison tests: sized for kWords only.
ArrayRef constant(std::string_view value, Nullability n = Nullability::NonNullable) {
  return ConstantArray::make(Scalar::from_str(value).cast(DType::utf8(n)).value(), kWords.size());
}

TEST(FsstCompare, AgreesWithDecodedStrings) {
  const ArrayRef plain = strings(kWords);
  const ArrayRef fsst = compressed(plain);
  ExecutionCtx ctx(session());
  // Values that occur in the column, the empty string, and one that no row holds, so that equality
  // is also tested where the answer is false for each non-null row.
  const std::string_view values[] = {"https://example.com/a", "ab", "", "x", "héllo", "nothing like it", "%_\\"};
  // Pairs the operator of the generic binary function with the one the kernel takes, so both sides
  // of a check ask the same question.
  const struct {
    Operator op;
    CompareOperator cmp;
  } ops[] = {{Operator::Eq, CompareOperator::Eq},   {Operator::NotEq, CompareOperator::NotEq},
             {Operator::Gt, CompareOperator::Gt},   {Operator::Gte, CompareOperator::Gte},
             {Operator::Lt, CompareOperator::Lt},   {Operator::Lte, CompareOperator::Lte}};
  for (std::string_view v : values) {
    for (const auto& o : ops) {
      SCOPED_TRACE(std::string(v) + " op " + std::to_string(static_cast<int>(o.cmp)));
      const ArrayRef expected = *ScalarFnArray::try_new(make_scalar_fn<BinaryFn>(BinaryOpts{o.op}), {plain, constant(v)});
      const auto direct = fsst_compare(fsst, constant(v), o.cmp, ctx);
      ASSERT_TRUE(direct.ok()) << direct.error().to_string();
      // Equality is answered for any text constant, while the four order comparisons are answered
      // only against the empty string, where knowing which rows are empty is enough. "x" with Gt
      // is declined, because codes do not sort like the text they stand for; "" with Gt is true
      // for each non-empty row.
      const bool handled = v.empty() || o.cmp == CompareOperator::Eq || o.cmp == CompareOperator::NotEq;
      ASSERT_EQ(direct->has_value(), handled);
      if (handled) {
        EXPECT_EQ(bools_of(**direct), bools_of(expected));
      }
      // Run for declined operators as well, where the executor has to decode the column to get the
      // answer.
      const ArrayRef through = *ScalarFnArray::try_new(make_scalar_fn<BinaryFn>(BinaryOpts{o.op}), {fsst, constant(v)});
      EXPECT_EQ(bools_of(through), bools_of(expected));
      // The constant on the left is compared with the mirrored operator.
      const ArrayRef mirrored = *ScalarFnArray::try_new(make_scalar_fn<BinaryFn>(BinaryOpts{o.op}), {constant(v), fsst});
      const ArrayRef mirrored_plain =
          *ScalarFnArray::try_new(make_scalar_fn<BinaryFn>(BinaryOpts{o.op}), {constant(v), plain});
      EXPECT_EQ(bools_of(mirrored), bools_of(mirrored_plain));
    }
  }
}

// The kernel answers constants of text or bytes: a constant of another type
// is an error, a column of any type is left to the generic comparison.
TEST(FsstCompare, ConstantsOfAnotherTypeAreErrors) {
  const ArrayRef plain = strings(kWords);
  const ArrayRef fsst = compressed(plain);
  ExecutionCtx ctx(session());
  // Calls the kernel directly, so the error comes from the kernel itself and not from a type check
  // made when a ScalarFnArray is built.
  const TarnelResult<std::optional<ArrayRef>> number =
      fsst_compare(fsst, ConstantArray::make(Scalar::from_i32(7), fsst.len()), CompareOperator::Eq, ctx);
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error().to_string(), "Other error: VarBinArray can only have type of Binary or Utf8");
  // A text column of the right type and length is still not a constant: the kernel declines with
  // an empty optional, which is not an error.
  const TarnelResult<std::optional<ArrayRef>> column = fsst_compare(fsst, plain, CompareOperator::Eq, ctx);
  ASSERT_TRUE(column.ok()) << column.error().to_string();
  EXPECT_FALSE(column->has_value());
}

// Offsets and lengths that are constants claim any number of rows: the
// answers against the empty string that read no child fail with an error
// where memory cannot hold them, never a stop.
TEST(FsstCompare, EmptyStringAnswersBeyondMemoryAreErrors) {
  // Past any machine's memory even as one bit per row.
  constexpr uint64_t kVast = uint64_t{1} << 48;
  ExecutionCtx ctx(session());
  // A real one-row array, needed only for its symbol table, which the huge array below reuses.
  const ArrayRef small = compressed(Rows{std::string("ab")}, DType::utf8(Nullability::NonNullable));
  // Offsets number one more than the rows, hence kVast + 1. All are 0, so each row has no codes
  // and the empty codes buffer is long enough for the last offset.
  const VarBinArray codes = VarBinArray::new_unchecked(
      ConstantArray::make(Scalar::from_u64(0), kVast + 1), BufferHandle(Buffer<uint8_t>::zeroed(0)),
      DType::binary(Nullability::NonNullable), Validity::non_nullable());
  const TarnelResult<ArrayRef> vast =
      FSSTArray::try_new_with_table(DType::utf8(Nullability::NonNullable), FSSTArray::from_array(small)->table(),
                                    codes, ConstantArray::make(Scalar::from_i32(0), kVast), ctx);
  // Construction has to succeed at this size, as the failure under test belongs to the comparison
  // and not to building the array.
  ASSERT_TRUE(vast.ok()) << vast.error().to_string();
  const ArrayRef empty = ConstantArray::make(Scalar::from_str(""), kVast);
  // Against the empty string these two have one answer for all rows without nulls: Gte is true and
  // Lt is false. No child needs reading, but the result still takes one bit per row, and 2^48 bits
  // are 2^45 bytes, or 32 TiB.
  for (const CompareOperator op : {CompareOperator::Gte, CompareOperator::Lt}) {
    const TarnelResult<std::optional<ArrayRef>> answer = fsst_compare(*vast, empty, op, ctx);
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().to_string().find("memory allocation of"), std::string::npos)
        << answer.error().to_string();
  }
}

// Codes that another encoder wrote over the same table (here: everything
// escaped, and a shorter symbol where a longer one matches) still compare
// equal to the value they decode to.
TEST(FsstCompare, EqualityHoldsForCodesOfAnotherEncoder) {
  ExecutionCtx ctx(session());
  // Code 0 is "ab" and code 1 is "a". A symbol is packed into a word with its first character in
  // the lowest byte.
  const Buffer<uint64_t> symbols = Buffer<uint64_t>::copy_from({uint64_t{'a'} | uint64_t{'b'} << 8, uint64_t{'a'}});
  const ByteBuffer lengths = ByteBuffer::copy_from({2, 1});
  // Rows: "ab" as {255 a, 255 b}, "ab" as {1, 255 b}, "ab" as {0}, "aa" as {1, 1}.
  const ByteBuffer codes = ByteBuffer::copy_from({255, 'a', 255, 'b', 1, 255, 'b', 0, 1, 1});
  // Row i spans offsets i to i + 1, so the rows take 4, 3, 1 and 2 bytes of codes.
  const ArrayRef offsets = PrimitiveArray::from_values({0, 4, 7, 8, 10}, Validity::non_nullable()).into_array();
  const VarBinArray coded = VarBinArray::make(offsets, codes, DType::binary(Nullability::NonNullable),
                                              Validity::non_nullable());
  const ArrayRef lens = PrimitiveArray::from_values({2, 2, 2, 2}, Validity::non_nullable()).into_array();
  const ArrayRef fsst = *FSSTArray::try_new(DType::utf8(Nullability::NonNullable), symbols, lengths, coded, lens, ctx);
  const ArrayRef ab = ConstantArray::make(Scalar::from_str("ab"), 4);
  // Compressing the constant with the longest symbol gives {0}, and comparing those bytes alone
  // would find only the third row. The first two must be found through what they decode to. "aa"
  // is as long as "ab", so its length cannot rule it out either.
  EXPECT_EQ(bools_of(**fsst_compare(fsst, ab, CompareOperator::Eq, ctx)), (Bools{true, true, true, false}));
  EXPECT_EQ(bools_of(**fsst_compare(fsst, ab, CompareOperator::NotEq, ctx)), (Bools{false, false, false, true}));
}

// Each kernel picks rows by their codes and carries the symbol table over, so the tests check the
// table of the result as well as the decoded rows.
TEST(FsstSelect, TakeFilterSliceKeepTheTable) {
  const ArrayRef fsst = compressed(kWords);
  ExecutionCtx ctx(session());
  const auto& table = FSSTArray::from_array(fsst)->table();
  // Out of order, with the null row and the last row included. Four indices into twelve rows are
  // few enough for the kernel to accept.
  const ArrayRef indices = PrimitiveArray::from_values({4, 0, 1, 11}, Validity::non_nullable()).into_array();
  const ArrayRef taken = **fsst_take(fsst, indices, ctx);
  EXPECT_EQ(FSSTArray::from_array(taken)->table(), table);
  EXPECT_EQ(rows_of(taken), (Rows{kWords[4], kWords[0], kWords[1], kWords[11]}));
  // A null index gives a null row of length 0.
  const ArrayRef valid = BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array();
  // The second index is null but stores 3, the position of a row with text. The result must follow
  // the validity and not the stored number.
  const ArrayRef null_index = PrimitiveArray::from_values({0u, 3u}, Validity::from_array(valid)).into_array();
  const ArrayRef with_null = **fsst_take(fsst, null_index, ctx);
  EXPECT_TRUE(with_null.dtype().is_nullable());
  EXPECT_EQ(rows_of(with_null), (Rows{kWords[0], std::nullopt}));
  // Reads the lengths child itself, since decoded rows would not show a stale length. Row 3 is 18
  // bytes long; keeping that for the null row would count 18 bytes that it does not have.
  const PrimitiveArray taken_lengths = *to_primitive(FSSTArray::from_array(with_null)->uncompressed_lengths(), ctx);
  EXPECT_EQ(taken_lengths.array().scalar_at(1, ctx)->to_string(), "0i32");
  // As many rows as values or more (a dictionary's codes): left to the
  // dictionary, which decodes each value once, not each row.
  std::vector<uint32_t> codes;
  Rows repeated;
  // 36 indices into 12 values, cycling through the first five, so the null in row 1 is repeated as
  // well.
  for (uint32_t i = 0; i < 3 * kWords.size(); ++i) {
    codes.push_back(i % 5);
    repeated.push_back(kWords[i % 5]);
  }
  const ArrayRef many = PrimitiveArray::from_values<uint32_t>(codes, Validity::non_nullable()).into_array();
  EXPECT_FALSE(fsst_take(fsst, many, ctx)->has_value());
  EXPECT_EQ(rows_of(DictArray::try_new(many, fsst).value()), repeated);
  std::vector<bool> keep(kWords.size());
  Rows kept;
  for (size_t i = 0; i < kWords.size(); ++i) {
    // Drops rows 1, 4, 7 and 10. Row 1 is the only null, so the filtered rows hold none, yet the
    // type must stay nullable as checked below.
    keep[i] = i % 3 != 1;
    if (keep[i]) kept.push_back(kWords[i]);
  }
  const Mask mask = test::mask_of(keep);
  const ArrayRef filtered = **fsst_filter(fsst, mask, ctx);
  EXPECT_EQ(FSSTArray::from_array(filtered)->table(), table);
  EXPECT_EQ(filtered.dtype(), fsst.dtype());
  EXPECT_EQ(rows_of(filtered), kept);
  // The range is half open: rows 3 to 6. It starts inside the column, so the codes of the slice do
  // not begin at the first row's.
  const ArrayRef sliced = **fsst_slice(fsst, 3, 7);
  EXPECT_EQ(FSSTArray::from_array(sliced)->table(), table);
  EXPECT_EQ(rows_of(sliced), Rows(kWords.begin() + 3, kWords.begin() + 7));
  // Through the generic operations.
  EXPECT_EQ(rows_of(*fsst.slice(3, 7)), Rows(kWords.begin() + 3, kWords.begin() + 7));
  // The same selections through the array's own methods must give the same rows as the kernels
  // called directly.
  EXPECT_EQ(rows_of(*fsst.take(indices)), (Rows{kWords[4], kWords[0], kWords[1], kWords[11]}));
  EXPECT_EQ(rows_of(*fsst.filter(mask)), kept);
}

TEST(FsstCast, ChangesOnlyNullability) {
  ExecutionCtx ctx(session());
  const ArrayRef plain = compressed(Rows{std::string("a"), std::string("b")}, DType::utf8(Nullability::NonNullable));
  // fsst_cast_reduce gets no execution context, so it can only settle casts that need no data
  // read. Widening to nullable is one of them.
  const auto to_nullable = fsst_cast_reduce(plain, DType::utf8(Nullability::Nullable));
  ASSERT_TRUE(to_nullable->has_value());
  EXPECT_EQ(FSSTArray::from_array(**to_nullable)->validity().kind(), Validity::Kind::AllValid);
  // Nullability is unchanged here but the type differs, so both forms of the cast decline and
  // leave it to another path.
  EXPECT_FALSE(fsst_cast_reduce(plain, DType::binary(Nullability::NonNullable))->has_value());
  EXPECT_FALSE(fsst_cast(plain, DType::binary(Nullability::NonNullable), ctx)->has_value());

  const ArrayRef with_null = compressed(Rows{std::string("a"), std::nullopt});
  const DType non_nullable = DType::utf8(Nullability::NonNullable);
  // Whether a null is present takes a look at the data, so the reduction declines. fsst_cast has a
  // context, finds the null and reports the error.
  EXPECT_FALSE(fsst_cast_reduce(with_null, non_nullable)->has_value());
  const auto executed = fsst_cast(with_null, non_nullable, ctx);
  ASSERT_FALSE(executed.ok());
  EXPECT_NE(executed.error().to_string().find("Cannot cast array with invalid values to non-nullable type."),
            std::string::npos);
  const ArrayRef all_null = compressed(Rows{std::nullopt, std::nullopt});
  // Here the validity is known to be all invalid as a whole, so the reduction can already refuse
  // the cast with no data read.
  const auto reduced = fsst_cast_reduce(all_null, non_nullable);
  ASSERT_FALSE(reduced.ok());
  EXPECT_NE(reduced.error().to_string().find("Cannot cast AllInvalid to NonNullable"), std::string::npos);
  // The type is nullable but no row is null, which lets the reduction drop the nullability without
  // executing anything.
  const ArrayRef no_nulls = compressed(Rows{std::string("a"), std::string("b")});
  const auto cast = fsst_cast_reduce(no_nulls, non_nullable);
  ASSERT_TRUE(cast->has_value());
  EXPECT_EQ((**cast).dtype(), non_nullable);
  EXPECT_EQ(rows_of(**cast), (Rows{std::string("a"), std::string("b")}));
}

TEST(FsstByteLength, ReadsTheLengths) {
  ExecutionCtx ctx(session());
  const ArrayRef fsst = compressed(Rows{std::string("ab"), std::nullopt, std::string("xyz")});
  const ArrayRef lengths = *fsst_byte_length(fsst);
  // The result is U64 whatever integer type the stored lengths have, and it takes its nulls from
  // the strings: row 1 must be null, not 0.
  EXPECT_EQ(lengths.dtype(), DType::primitive(PType::U64, Nullability::Nullable));
  const ArrayRef canonical = *execute_until_canonical(lengths, ctx);
  EXPECT_EQ(canonical.scalar_at(0, ctx)->to_string(), "2u64");
  EXPECT_TRUE(canonical.scalar_at(1, ctx)->is_null());
  EXPECT_EQ(canonical.scalar_at(2, ctx)->to_string(), "3u64");
}

}  // namespace
}  // namespace tarnel::fsst::testing
