// The canonical form of offset arrays: view arrays over one copy of the
// bytes the offsets cover.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "varbin_fixtures.hpp"

namespace tarnel {
namespace {

using test::buffer_of;
using test::ints;
using test::Strings;

// Executes offset-based string arrays to their canonical view form and checks where the bytes end
// up. A value of up to 12 bytes sits inside its view, and a longer one points into a data buffer
// that holds only the bytes the offsets cover. Most tests go through canonical(), which runs the
// executor; the one on corrupt offsets calls canonicalize itself to read the error.
const DType kUtf8 = DType::utf8(Nullability::NonNullable);

VarBinViewArray canonical(const VarBinArray& a) {
  ExecutionCtx ctx(array_library_session());
  auto done = execute_until_canonical(a.array(), ctx);
  // The streamed message is evaluated only when the check fails, so error() is not asked of a
  // successful result.
  EXPECT_TRUE(done.ok()) << done.error().to_string();
  return *VarBinViewArray::from_array(std::move(done).value());
}

TEST(VarBinCanonical, ViewsOfTheNarrowedBytes) {
  // Rows of 12, 13 and 2 bytes after 1000 bytes that no row covers.
  const std::string prefix(1000, '-');
  // The lengths straddle the inline limit: 12 bytes still fit into a view, 13 do not.
  const std::string data = prefix + "twelve bytes" + "thirteen byte" + "ok";
  VarBinArray a = VarBinArray::make(ints<uint32_t>({1000, 1012, 1025, 1027}), buffer_of(data), kUtf8,
                                    Validity::non_nullable());
  VarBinViewArray v = canonical(a);
  EXPECT_EQ(test::strings_of(v.array()), (Strings{"twelve bytes", "thirteen byte", "ok"}));
  ASSERT_EQ(v.data().nbuffers(), 1u);
  // 27 bytes remain of 1027, because the copy starts at the first offset, 1000.
  EXPECT_EQ(test::text_of(v.data().buffer(0)), "twelve bytesthirteen byteok");
  EXPECT_TRUE(v.views()[0].is_inlined());
  EXPECT_EQ(v.views()[1].buffer_index(), 0u);
  // Row 1 began at 1012, and 1012 - 1000 = 12 in the new buffer.
  EXPECT_EQ(v.views()[1].offset(), 12u);
  // A view that points into a buffer still carries its value's first four bytes.
  EXPECT_EQ(std::memcmp(v.views()[1].prefix(), "thir", 4), 0);
}

TEST(VarBinCanonical, EmptyAndShortValues) {
  VarBinViewArray none = canonical(test::varbin({}, kUtf8));
  EXPECT_EQ(none.len(), 0u);
  EXPECT_EQ(none.data().nbuffers(), 0u);
  // Two rows, but no bytes between the first and last offset, so again no data buffer is attached.
  VarBinViewArray empties = canonical(test::varbin({"", ""}, kUtf8));
  EXPECT_EQ(empties.data().nbuffers(), 0u);
  EXPECT_TRUE(empties.views()[0].is_empty_view());
  // All values inlined, yet the data buffer holds all the bytes.
  VarBinViewArray shorts = canonical(test::varbin({"ab", "cd"}, kUtf8));
  ASSERT_EQ(shorts.data().nbuffers(), 1u);
  EXPECT_EQ(test::text_of(shorts.data().buffer(0)), "abcd");
}

TEST(VarBinCanonical, KeepsTheValidityArray) {
  ArrayRef bits = BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array();
  VarBinArray a = VarBinArray::make(ints<int64_t>({0, 1, 1, 2}), buffer_of("ab"), DType::utf8(Nullability::Nullable),
                                    Validity::from_array(bits));
  VarBinViewArray v = canonical(a);
  // The very same validity array is passed on, not an equal copy.
  EXPECT_TRUE(v.validity().array().ptr_eq(bits));
  EXPECT_EQ(test::strings_of(v.array()), (Strings{"a", std::nullopt, "b"}));
}

TEST(VarBinCanonical, EveryOffsetsTypeGivesTheSameViews) {
  // The rows end at bytes 1, 27, 27 and 28, which fits even the int8_t offsets below. One value is
  // too long to be inlined, so the data buffer matters to the comparison.
  const Strings values{"a", "a value longer than twelve", "", "b"};
  const VarBinViewArray reference = canonical(test::varbin<int32_t>(values, kUtf8));
  const VarBinArray each[] = {test::varbin<uint8_t>(values, kUtf8),  test::varbin<uint16_t>(values, kUtf8),
                              test::varbin<uint32_t>(values, kUtf8), test::varbin<uint64_t>(values, kUtf8),
                              test::varbin<int8_t>(values, kUtf8),   test::varbin<int16_t>(values, kUtf8),
                              test::varbin<int64_t>(values, kUtf8)};
  for (const VarBinArray& a : each) {
    EXPECT_TRUE(canonical(a).data().array_eq(reference.data(), true)) << a.offsets().dtype().to_string();
  }
}

TEST(VarBinCanonical, ViewOffsetsCountFromTheFirstOffset) {
  const std::string data = "0123456789abcdefXYZ";
  // The one row has 19 - 3 = 16 bytes, too many to inline, so its view holds a real offset.
  VarBinArray a = VarBinArray::make(ints<uint64_t>({3, 19}), buffer_of(data), kUtf8, Validity::non_nullable());
  VarBinViewArray v = canonical(a);
  EXPECT_EQ(v.views()[0].offset(), 0u);
  EXPECT_EQ(test::text_of(v.bytes_at(0)), "3456789abcdefXYZ");
}

TEST(VarBinCanonical, CorruptOffsetsAreErrors) {
  ExecutionCtx ctx(array_library_session());
  const DType binary = DType::binary(Nullability::NonNullable);
  struct Case {
    ArrayRef offsets;
    std::string error;
  };
  // The first case stays within the 4 bytes but has a row that ends before it starts; the other
  // two leave the buffer at its end and at its start.
  const Case cases[] = {
      {ints<int32_t>({0, 3, 1, 4}), "Invalid argument error: Offsets 3..1 of row 1 run backwards"},
      {ints<int32_t>({0, 9}), "Invalid argument error: Offsets 0..9 are out of range for 4 bytes"},
      {ints<int32_t>({-2, 1}), "Invalid argument error: Offsets -2..1 are out of range for 4 bytes"},
  };
  for (const Case& c : cases) {
    // Building accepts these offsets; the error appears only when canonicalize reads them.
    VarBinArray a = VarBinArray::make(c.offsets, buffer_of("abcd"), binary, Validity::non_nullable());
    auto result = a.canonicalize(ctx);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), c.error);
  }
}

}  // namespace
}  // namespace tarnel
