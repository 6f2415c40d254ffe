// Set membership ("tarnel.is_in") and its statistics side
// ("tarnel.is_in.none_between") against the library's own equality and
// order, row by row, for every kind of key the sets hold: integers of each
// width (dense members indexed by bits, spread ones by hash), floats with
// their zeros and NaNs, decimals of each storage width, strings and binary
// values on both sides of the inline length, and an extension type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/decimal_value.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/is_in/is_in.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;

// Values of one type: rows and members are drawn from the pool.
struct TypeCase {
  // Printed with failed checks, since one test loops over many types.
  std::string name;
  DType dtype;  // nullable
  // The tests add nulls themselves, as empty rows or as a null member, so code that draws from the
  // pool may compare values without a null check.
  std::vector<Scalar> pool;  // not null
};

// Members 0..kDenseHead-1 of an integer type are dense; the spread ones are not.
constexpr int kDenseHead = 70;

// The order matters: the dense run comes first, so the first kDenseHead entries form a dense list
// and pool[3] is simply 3. The run ends at 69, which fits even the 8-bit types. Narrow types
// repeat some values between the run and the spread.
template <class T>
std::vector<Scalar> integer_pool() {
  std::vector<Scalar> pool;
  // A dense run, then values spread over the whole range, then the extremes.
  for (int v = 0; v < kDenseHead; ++v) pool.push_back(Scalar::primitive(static_cast<T>(v), Y));
  // Computed in double because the difference overflows the signed types: for int8_t it is 127 -
  // (-128) = 255, a step of about 6.22.
  const double step = (static_cast<double>(std::numeric_limits<T>::max()) -
                       static_cast<double>(std::numeric_limits<T>::lowest())) / 41;
  // Running from 1 to 40 of 41 steps keeps the values strictly inside the range, so the cast back
  // to T cannot overflow. For int8_t the first is -128 + 6.22 = -121.78, truncated to -121.
  for (int i = 1; i < 41; ++i) {
    pool.push_back(Scalar::primitive(static_cast<T>(static_cast<double>(std::numeric_limits<T>::lowest()) + i * step), Y));
  }
  // The extremes come from the limits directly: a 64-bit maximum has no exact double and would
  // round up to a value outside the type.
  pool.push_back(Scalar::primitive(std::numeric_limits<T>::lowest(), Y));
  pool.push_back(Scalar::primitive(std::numeric_limits<T>::max(), Y));
  return pool;
}

template <class T>
std::vector<Scalar> float_pool() {
  std::vector<double> values = {0.0, -0.0, 1.5, -1.5, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 1e-30, 65504.0};
  // Quarters from -5 to 4.75, exact in both float and double. They cross values listed above, such
  // as 1.5 at i = 26, so the pool holds duplicates.
  for (int i = 0; i < 40; ++i) values.push_back(i * 0.25 - 5);
  std::vector<Scalar> pool;
  for (double v : values) pool.push_back(Scalar::primitive(static_cast<T>(v), Y));
  // NaNs of both signs, and one with another payload.
  const T nan = std::numeric_limits<T>::quiet_NaN();
  pool.push_back(Scalar::primitive(nan, Y));
  pool.push_back(Scalar::primitive(static_cast<T>(-nan), Y));
  // The pattern is 64 bits wide and bit_cast needs equal sizes, so the line must be discarded when
  // T is float.
  if constexpr (std::is_same_v<T, double>) {
    pool.push_back(Scalar::primitive(std::bit_cast<double>(uint64_t{0x7ff8000000000123}), Y));
  }
  return pool;
}

std::vector<Scalar> f16_pool() {
  std::vector<Scalar> pool;
  // Given as raw bits, so no conversion from a wider float can change a sign or a NaN's payload.
  for (const uint16_t bits : {0x0000, 0x8000, 0x3c00, 0xbc00, 0x7c00, 0xfc00, 0x7e00, 0xfe00, 0x7e01, 0x0001}) {
    pool.push_back(Scalar::primitive(f16::from_bits(bits), Y));
  }
  // Adds ordinary values from 0 to 9.75 in quarters, each exact in half precision.
  for (int i = 0; i < 40; ++i) pool.push_back(Scalar::primitive(f16::from_f32(static_cast<float>(i) / 4), Y));
  return pool;
}

// The values are unscaled integers: with scale 2, the integer 99 stands for 0.99.
std::vector<Scalar> decimal_pool(uint8_t precision) {
  const DecimalDType type(precision, 2);
  // Up to the precision's largest value, 10^p - 1.
  i256 largest = 1;
  // The product is built in 256 bits because precision 76 is among the cases; 10^76 still fits a
  // signed 256-bit integer. For precision 2 the result is 100 - 1 = 99.
  for (uint8_t i = 0; i < precision; ++i) largest = largest * i256(10);
  largest = largest - i256(1);
  std::vector<i256> values = {i256(0), i256(1), i256(-1), largest, i256(0) - largest};
  // The remainder stays at 98 or below, so it fits precision 2 as well: i = 2 gives 14, i = 15
  // gives 105 % 99 = 6. As 7 and 99 share no factor, these values do not repeat.
  for (int i = 2; i < 50; ++i) values.push_back(i256(i * 7 % 99));
  std::vector<Scalar> pool;
  for (const i256& v : values) pool.push_back(Scalar::decimal(DecimalValue::from_i256(v, type).value(), type, Y));
  return pool;
}

std::vector<Scalar> text_pool(bool binary) {
  // The twelve-byte and thirteen-byte texts sit on either side of the inline length. The two long
  // strings have the same length and differ in their last byte alone, so a comparison of lengths
  // and prefixes cannot tell them apart.
  std::vector<std::string> values = {"", "a", "ab", "\xc3\xa9", "twelve bytes", "thirteen byte", "a long string, 1",
                                     "a long string, 2"};
  for (int i = 0; i < 40; ++i) values.push_back("x" + std::to_string(i * 37));
  if (binary) {
    // The length is passed explicitly because a plain C string would end at the first zero byte.
    // The byte 0xff never occurs in UTF-8, so these two values go to the binary pool only.
    values.push_back(std::string("\x00\xff", 2));
    values.push_back(std::string("\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 13));
  }
  std::vector<Scalar> pool;
  for (const std::string& v : values) {
    if (binary) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(v.data());
      // The bytes belong to a local vector that is gone when the function returns, so the scalar
      // needs a buffer of its own.
      pool.push_back(Scalar::try_new(DType::binary(Y), ScalarValue::binary(ByteBuffer::copy_from(
                                                           std::span<const uint8_t>(bytes, v.size()))))
                         .value());
    } else {
      pool.push_back(Scalar::from_str(v).into_nullable());
    }
  }
  return pool;
}

std::vector<TypeCase> type_cases() {
  std::vector<TypeCase> cases;
  for (const PType p : {PType::U8, PType::U16, PType::U32, PType::U64, PType::I8, PType::I16, PType::I32, PType::I64}) {
    // Turns the runtime type tag into the C++ type T, so that one template fills the pool for each
    // integer width.
    match_each_integer_ptype(p, [&]<class T>() {
      cases.push_back({fmt::format("{}", p), DType::primitive(p, Y), integer_pool<T>()});
    });
  }
  cases.push_back({"f16", DType::primitive(PType::F16, Y), f16_pool()});
  cases.push_back({"f32", DType::primitive(PType::F32, Y), float_pool<float>()});
  cases.push_back({"f64", DType::primitive(PType::F64, Y), float_pool<double>()});
  // Each precision is the largest whose values all fit a signed integer of 8, 16, 32, 64, 128 or
  // 256 bits: 99 fits 8 bits, 9999 fits 16.
  for (const uint8_t precision : {2, 4, 9, 18, 38, 76}) {
    cases.push_back({fmt::format("decimal({},2)", precision), DType::decimal(DecimalDType(precision, 2), Y),
                     decimal_pool(precision)});
  }
  cases.push_back({"utf8", DType::utf8(Y), text_pool(false)});
  cases.push_back({"binary", DType::binary(Y), text_pool(true)});
  const DType date = Date::dtype(TimeUnit::Days, Y).value();
  std::vector<Scalar> days;
  // A date here is a day count stored in 32 bits, so the int32_t pool is wrapped value by value
  // and the dates inherit its dense run and its extremes.
  for (const Scalar& storage : integer_pool<int32_t>()) days.push_back(Scalar::extension(date.as_extension(), storage));
  cases.push_back({"date", date, std::move(days)});
  return cases;
}

// Builds a column through the type's own builder; an empty optional becomes a null row. The dtype
// must be nullable if such a row occurs. The check is an EXPECT because a gtest ASSERT cannot be
// used in a function that returns a value.
ArrayRef column_of(const DType& dtype, const std::vector<std::optional<Scalar>>& rows) {
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(dtype, rows.size());
  for (const std::optional<Scalar>& row : rows) {
    if (row) {
      EXPECT_TRUE(builder->append_scalar(*row).ok());
    } else {
      builder->append_null();
    }
  }
  return builder->finish();
}

// SQL's answer, with the library's equality: null for a null row, true for
// a member, null for another value when the list held a null, else false.
std::optional<bool> expected_row(const std::optional<Scalar>& row, const std::vector<Scalar>& members, bool has_null) {
  // A null row is decided before the members are looked at, so it stays null even for an empty
  // list.
  if (!row) return std::nullopt;
  // A plain scan with scalar equality: it uses neither bits nor hashes, and so gives an answer
  // independent of how the set stores its members.
  for (const Scalar& member : members) {
    // Neither side is null here, so the boolean inside the comparison's result can be
    // dereferenced.
    if (*compare_scalars(member, *row, CompareOperator::Eq).value().as_bool().value()) return true;
  }
  if (has_null) return std::nullopt;
  return false;
}

// The expression over `scope`, executed (a lazy result would run again for every row read).
TarnelResult<ArrayRef> evaluated(const Expression& expr, const ArrayRef& scope, ExecutionCtx& ctx) {
  // An error in building the lazy array returns from here, so callers check one result for both
  // building and execution.
  TN_ASSIGN_OR_RETURN(ArrayRef lazy, expr.evaluate(scope));
  return execute_until_canonical(std::move(lazy), ctx);
}

// Row i of an executed result.
std::optional<bool> row_of(const ArrayRef& result, uint64_t i, ExecutionCtx& ctx) {
  const Scalar row = result.scalar_at(i, ctx).value();
  // The null test must come first, as a null has no boolean to dereference.
  if (row.is_null()) return std::nullopt;
  return *row.as_bool().value();
}

// The shapes a column reaches the function in.
std::vector<std::pair<std::string, ArrayRef>> shapes(const ArrayRef& column) {
  const uint64_t n = column.len();
  std::vector<uint32_t> codes(n);
  // Row i of the reversed dictionary reads value n - 1 - i: with n = 5 the codes are 4, 3, 2, 1,
  // 0. The caller has to undo this when it looks up the expected row.
  for (uint64_t i = 0; i < n; ++i) codes[i] = static_cast<uint32_t>(n - 1 - i);
  const ArrayRef reversed = DictArray::try_new(test::prim<uint32_t>(codes), column).value();
  // Identity codes keep the row order. The codes hold no nulls in either dictionary, so a null row
  // is reached through a valid code that points at a null value.
  std::vector<uint32_t> forward(n);
  for (uint64_t i = 0; i < n; ++i) forward[i] = static_cast<uint32_t>(i);
  const ArrayRef dict = DictArray::try_new(test::prim<uint32_t>(forward), column).value();
  // For odd n the second chunk is the longer: five rows split into 0..2 and 2..5. A null in the
  // last row lies in the second chunk only.
  const ArrayRef chunked =
      ChunkedArray::try_new({column.slice(0, n / 2).value(), column.slice(n / 2, n).value()}, column.dtype()).value();
  return {{"canonical", column}, {"dictionary", dict}, {"chunked", chunked}, {"reversed dictionary", reversed}};
}

TEST(IsIn, AnswersAsSqlOverEveryKindOfKey) {
  ExecutionCtx ctx(array_library_session());
  // A fixed seed makes a failure repeatable. Taking the remainder of rng() also avoids the
  // standard distributions, whose output differs between library implementations.
  std::mt19937 rng(20270105);
  for (const TypeCase& type : type_cases()) {
    const std::vector<Scalar>& pool = type.pool;
    std::vector<std::optional<Scalar>> rows(pool.begin(), pool.end());
    rows.push_back(std::nullopt);
    const ArrayRef column = column_of(type.dtype, rows);
    // No member, one, a few at random, the dense head of the pool, all of it.
    std::vector<std::vector<Scalar>> lists = {{}, {pool[3]}};
    std::vector<Scalar> few;
    // Drawn with replacement, so the list may name a member twice.
    for (int i = 0; i < 7; ++i) few.push_back(pool[rng() % pool.size()]);
    lists.push_back(few);
    // Only the integer and date pools are longer than kDenseHead; for the others the minimum takes
    // the whole pool, and this list equals the next.
    lists.emplace_back(pool.begin(), pool.begin() + std::min<std::ptrdiff_t>(std::ssize(pool), kDenseHead));
    lists.push_back(pool);
    for (const std::vector<Scalar>& list : lists) {
      std::vector<std::optional<bool>> members;
      // The scan costs rows times members, so it runs once per list. The answers with a null
      // member are derived from these below.
      for (const std::optional<Scalar>& row : rows) members.push_back(expected_row(row, list, false));
      for (const bool with_null : {false, true}) {
        std::vector<Scalar> given = list;
        if (with_null) given.push_back(Scalar::null(type.dtype));
        auto set = ValueSet::try_new(type.dtype, given, array_library_session());
        ASSERT_TRUE(set.ok()) << type.name << ": " << set.error();
        EXPECT_EQ((*set)->has_null(), with_null);
        for (const auto& [shape, input] : shapes(column)) {
          const std::string where = fmt::format("{}, {} members{}, {}", type.name, list.size(),
                                                with_null ? " and null" : "", shape);
          auto result = evaluated(is_in_expr(root(), *set), input, ctx);
          ASSERT_TRUE(result.ok()) << where << ": " << result.error();
          // The rows are nullable, so the result type is too, even when the list is empty or holds
          // no null.
          ASSERT_EQ(result->dtype(), DType::boolean(Y)) << where;
          for (uint64_t i = 0; i < input.len(); ++i) {
            // The shapes hold the rows in order, but for the reversed dictionary.
            const uint64_t row = shape == "reversed dictionary" ? input.len() - 1 - i : i;
            std::optional<bool> expected = members[row];
            // An empty optional does not equal false, so null rows pass unchanged, and a true
            // stays true. Only a definite false turns into null.
            if (with_null && expected == false) expected.reset();
            EXPECT_EQ(row_of(*result, i, ctx), expected) << where << ", row " << row;
          }
        }
      }
    }
  }
}

// The rows of two bound columns, as a zone map holds them.
ArrayRef bounds_table(const ArrayRef& low, const ArrayRef& high) {
  // The field names must be the ones the test's expression asks for with get-item. The struct
  // itself is never null; a missing bound is a null in its column.
  const StructFields fields = StructFields::from_dtypes(FieldNames{"low", "high"}, {low.dtype(), high.dtype()});
  return StructArray::try_new_with_fields({low, high}, fields, low.len(), Validity::non_nullable()).value();
}

TEST(IsIn, NoMemberBetweenAnswersAsTheOrder) {
  ExecutionCtx ctx(array_library_session());
  std::mt19937 rng(20270106);
  for (const TypeCase& type : type_cases()) {
    const std::vector<Scalar>& pool = type.pool;
    std::vector<Scalar> members;
    for (int i = 0; i < 9; ++i) members.push_back(pool[rng() % pool.size()]);
    auto set = ValueSet::try_new(type.dtype, members, array_library_session());
    ASSERT_TRUE(set.ok()) << type.name << ": " << set.error();
    std::vector<std::optional<Scalar>> lows, highs;
    for (int i = 0; i < 200; ++i) {
      // The two bounds are drawn independently, so low may exceed high. No member can then lie
      // between them and the expected answer is true.
      Scalar a = pool[rng() % pool.size()], b = pool[rng() % pool.size()];
      lows.emplace_back(std::move(a));
      highs.emplace_back(std::move(b));
    }
    // One last row with a null low and a real high, whose answer must be null.
    lows.emplace_back(std::nullopt);
    highs.push_back(pool[0]);
    const ArrayRef low = column_of(type.dtype, lows), high = column_of(type.dtype, highs);
    auto result = evaluated(
        no_member_between_expr(get_item(FieldName("low"), root()), get_item(FieldName("high"), root()), *set),
        bounds_table(low, high), ctx);
    ASSERT_TRUE(result.ok()) << type.name << ": " << result.error();
    for (uint64_t i = 0; i < low.len(); ++i) {
      std::optional<bool> expected;
      if (lows[i] && highs[i]) {
        // Both ends are inclusive: with low 3 and high 5, a member equal to 5 already makes the
        // answer false.
        expected = std::none_of(members.begin(), members.end(), [&](const Scalar& m) {
          return lows[i]->partial_cmp(m) <= 0 && m.partial_cmp(*highs[i]) <= 0;
        });
      }
      EXPECT_EQ(row_of(*result, i, ctx), expected) << type.name << ", row " << i;
    }
  }
}

TEST(IsIn, ConstantInputAnswersOnce) {
  const DType i64 = DType::primitive(PType::I64, N);
  auto set = ValueSet::try_new(i64, std::vector<Scalar>{Scalar::from_i64(4), Scalar::from_i64(9)},
                               array_library_session());
  ASSERT_TRUE(set.ok());
  ExecutionCtx ctx(array_library_session());
  // 5 lies between the members 4 and 9 without being one, so a mere range check would wrongly
  // accept it.
  for (const auto& [value, expected] : {std::pair<int64_t, bool>{9, true}, {5, false}}) {
    auto result = evaluated(is_in_expr(root(), *set), ConstantArray::make(Scalar::from_i64(value), 3000), ctx);
    ASSERT_TRUE(result.ok()) << result.error();
    // Neither the input nor the set can hold a null here, so the result is non-nullable, unlike in
    // the test over nullable columns.
    EXPECT_EQ(result->dtype(), DType::boolean(N));
    for (const uint64_t i : {0, 2999}) EXPECT_EQ(row_of(*result, i, ctx), expected) << value;
  }
}

TEST(IsIn, TypesWithoutASetFormAndMismatchesAreErrors) {
  const DType i64 = DType::primitive(PType::I64, N);
  EXPECT_FALSE(ValueSet::supports(DType::boolean(N)));
  EXPECT_FALSE(ValueSet::supports(DType::list(i64, N)));
  // The type is refused even with no members to store.
  EXPECT_EQ(ValueSet::try_new(DType::boolean(N), {}, array_library_session()).error().message(),
            "bool values have no set form");
  // A 32-bit 1 is not widened to the set's type: members must match it exactly.
  auto mixed = ValueSet::try_new(i64, std::vector<Scalar>{Scalar::from_i32(1)}, array_library_session());
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error().message(), "A member of i32 is not of the set's type i64");
  auto set = ValueSet::try_new(i64, std::vector<Scalar>{Scalar::from_i64(1)}, array_library_session());
  ASSERT_TRUE(set.ok());
  // The mismatch shows when the result type is asked for, before anything is executed.
  auto typed = is_in_expr(root(), *set).return_dtype(DType::primitive(PType::I32, N));
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().message(), "Element type i64 of set does not match search value i32");
}

TEST(IsIn, SetsOfTheSameMembersAreEqualInAnyOrder) {
  const DType s = DType::utf8(Y);
  // The texts are made nullable to match the set's type, which must also admit the null member.
  auto set_of = [&](std::vector<std::string_view> texts, bool null) {
    std::vector<Scalar> members;
    for (std::string_view t : texts) members.push_back(Scalar::from_str(t).into_nullable());
    if (null) members.push_back(Scalar::null(s));
    return ValueSet::try_new(s, members, array_library_session()).value();
  };
  // One list repeats "a" and both are out of order; neither may affect equality.
  const auto abc = set_of({"b", "a", "c", "a"}, false);
  const auto cab = set_of({"c", "a", "b"}, false);
  EXPECT_EQ(*abc, *cab);
  Hasher h1, h2;
  abc->hash(h1);
  cab->hash(h2);
  // Equal sets must hash alike, or hashed lookups would treat them as different.
  EXPECT_EQ(h1.finish(), h2.finish());
  EXPECT_FALSE(*abc == *set_of({"a", "b"}, false));
  // A null member counts in equality, since it turns the answer for a non-member from false into
  // null.
  EXPECT_FALSE(*abc == *set_of({"a", "b", "c"}, true));
  // The two expressions hold separately built sets and are still equal, so the comparison goes by
  // content.
  EXPECT_EQ(is_in_expr(get_item(FieldName("s"), root()), abc), is_in_expr(get_item(FieldName("s"), root()), cab));
  // Displayed in order, once each.
  EXPECT_EQ(is_in_expr(get_item(FieldName("s"), root()), set_of({"b", "a", "b"}, true)).to_string(),
            "$.s IN (\"a\", \"b\", null)");
}

}  // namespace
}  // namespace tarnel
