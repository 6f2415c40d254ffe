// Narrowing integer columns to the smallest type that holds their values.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

template <class T>
PrimitiveArray column(std::vector<T> values, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(values), std::move(validity));
}

// Reads each row through scalar_at, so a null row shows as "null" and columns of different types
// can be compared as text.
std::vector<std::string> rows(const ArrayRef& a) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < a.len(); ++i) out.push_back(a.scalar_at(i, test::LibraryCtx())->to_string());
  return out;
}

TEST(MinimizeWidth, PicksTheNarrowestTypeForTheRange) {
  struct Case {
    const char* name;
    PrimitiveArray input;
    PType expected;
  };
  // The range decides the type: -5 forces a signed one and 100 fits I8, while 200 is above 127 but
  // has no negative beside it, so U8 is enough. -40000 is below -32768 and stays I32; 65535 is the
  // largest U16. An empty column has no range and gets U8.
  const Case cases[] = {
      {"negative small", column<int64_t>({-5, 100}), PType::I8},
      {"non-negative signed becomes unsigned", column<int64_t>({0, 200}), PType::U8},
      {"i16 range", column<int32_t>({-40000, 10}), PType::I32},
      {"u16 range", column<uint64_t>({1, 65535}), PType::U16},
      {"u64 above i64", column<uint64_t>({1, uint64_t{1} << 63}), PType::U64},
      {"float unchanged", column<float>({1.5f, -2.0f}), PType::F32},
      {"empty", column<int32_t>({}), PType::U8},
  };
  for (const Case& c : cases) {
    ExecutionCtx ctx(array_library_session());
    const PrimitiveArray narrowed = tarnel_expect(c.input.minimize_width(ctx), "minimize");
    EXPECT_EQ(narrowed.ptype(), c.expected) << c.name;
    EXPECT_EQ(narrowed.len(), c.input.len()) << c.name;
    // Among these cases only the empty column skips the comparison, having no rows to compare.
    if (c.expected != PType::U8 || c.input.len() > 0) {
      // Same numbers, whatever the type suffix.
      std::vector<std::string> before = rows(c.input.array());
      std::vector<std::string> after = rows(narrowed.array());
      // Cuts the text at the first i, u or f, where the type suffix starts, so only the number
      // remains. This relies on the cases having no nulls: "null" itself contains a u and would
      // shrink to "n".
      for (auto& s : before) s = s.substr(0, s.find_first_of("iuf"));
      for (auto& s : after) s = s.substr(0, s.find_first_of("iuf"));
      EXPECT_EQ(after, before) << c.name;
    }
  }
}

TEST(MinimizeWidth, AllNullColumnBecomesZerosWithItsValidity) {
  // The nulls come from a bool array of three false values, so the column is all null by content.
  const Validity none = Validity::from_array(BoolArray::from_bools({false, false, false}, Validity::non_nullable()).into_array());
  ExecutionCtx ctx(array_library_session());
  const PrimitiveArray narrowed = tarnel_expect(column<int16_t>({4, 5, 6}, none).minimize_width(ctx), "minimize");
  EXPECT_EQ(narrowed.ptype(), PType::U8);
  // Narrowing must carry the validity over to the new type; losing it would turn the null rows
  // into plain numbers.
  EXPECT_TRUE(narrowed.array().dtype().is_nullable());
  EXPECT_EQ(rows(narrowed.array()), (std::vector<std::string>{"null", "null", "null"}));
}

}  // namespace
}  // namespace tarnel
