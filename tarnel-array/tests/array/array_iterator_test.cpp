// An array as a sequence of arrays: chunks in order, or the array itself once.
#include <gtest/gtest.h>

#include <vector>

#include "tarnel/array/array/array_iterator.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {
namespace {

// Checks which arrays an array iterator hands out and when it stops. Small int32 arrays, one of
// them empty, are used alone or wrapped as chunks, and the loop drains each iterator and compares
// the addresses of the yielded records with the expected ones. Comparing addresses means that an
// equal copy of a chunk would not pass.
ArrayRef i32s(std::vector<int32_t> v) {
  return PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(v), Validity::non_nullable()).into_array();
}

TEST(ArrayIterator, ChunksInOrderOrTheArrayOnce) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  const ArrayRef a = i32s({1, 2});
  const ArrayRef b = i32s({});
  const ArrayRef c = i32s({3});
  struct Case {
    const char* name;
    ArrayRef array;
    // Record addresses, not owners. They stay valid because a, b and c live to the end of the
    // test.
    std::vector<const ArrayData*> yields;
  };
  const std::vector<Case> cases = {
      {"not chunked", a, {&a.record()}},
      {"chunked, an empty chunk kept", ChunkedArray::new_unchecked({a, b, c}, i32), {&a.record(), &b.record(), &c.record()}},
      {"chunked without chunks", ChunkedArray::new_unchecked({}, i32), {}},
      {"empty, not chunked", b, {&b.record()}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ArrayIterator it = t.array.to_array_iterator();
    EXPECT_EQ(it.dtype(), t.array.dtype());
    std::vector<const ArrayData*> seen;
    while (std::optional<ArrayRef> next = it.next()) seen.push_back(&next->record());
    EXPECT_EQ(seen, t.yields);
    EXPECT_FALSE(it.next().has_value());  // stays ended
  }
}

}  // namespace
}  // namespace tarnel
