// The three slots that encodings with optional patches keep them in.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/patches/patches.hpp"

namespace tarnel {
namespace {

template <class T>
ArrayRef values(std::initializer_list<T> v) {
  return PrimitiveArray::from_values<T>(v, Validity::non_nullable()).into_array();
}

// Three slots are appended whatever the patches hold, with empty ones as placeholders, so
// positions stay fixed: after one base slot they are 1, 2 and 3.
TEST(PatchSlots, IndicesValuesAndChunkOffsetsAfterTheSlotsThere) {
  const ArrayRef base = values<int32_t>({0});
  const ArrayRef indices = values<uint32_t>({1, 5});
  const ArrayRef patched = values<int32_t>({10, 50});
  const ArrayRef chunks = values<uint32_t>({0});
  struct Case {
    const char* name;
    std::optional<Patches> patches;
    std::vector<const ArrayData*> appended;  // null for an empty slot
  };
  // The expected entries are record addresses, so a match means the very same array and not merely
  // equal contents. The local refs above keep those records alive for the whole loop.
  const Case cases[] = {
      {"none", std::nullopt, {nullptr, nullptr, nullptr}},
      {"without chunk offsets", *Patches::try_new(8, 0, indices, patched),
       {&indices.record(), &patched.record(), nullptr}},
      {"with chunk offsets", *Patches::try_new(8, 0, indices, patched, chunks),
       {&indices.record(), &patched.record(), &chunks.record()}},
  };
  for (const Case& c : cases) {
    ArraySlots slots;
    slots.push_back(base);
    Patches::append_to_slots(c.patches, slots);
    ASSERT_EQ(slots.size(), 4u) << c.name;
    EXPECT_TRUE(slots[0].ptr_eq(base)) << c.name;
    for (size_t i = 0; i < 3; ++i) {
      // record() is called only on a filled slot; an empty one is turned into null to match the
      // table.
      EXPECT_EQ(slots[i + 1] ? &slots[i + 1].record() : nullptr, c.appended[i]) << c.name << " slot " << i + 1;
    }
  }
}

}  // namespace
}  // namespace tarnel
