/*
 * Checks on small hand-built arrays that integer narrowing and patch compression pick the expected
 * types, stopping at a failed result before its contents are read.
 */
#include <gtest/gtest.h>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/btrblocks/scheme_helpers.hpp"
#include "tarnel/encodings/builtin_session.hpp"

namespace tarnel::btrblocks {
namespace {

template <class T>
ArrayRef prim(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), std::move(validity)).into_array();
}

TEST(NarrowIntegerArray, Targets) {
  ExecutionCtx exec(builtin_session());
  struct Case {
    ArrayRef array;
    PType target;
  };
  // The value range decides the target: -5 needs a sign, so I8; 255 still fits U8; 70000 exceeds
  // 65535, so U32, unsigned because nothing is negative. With no valid value the result is U8, and
  // floats keep their type.
  const std::vector<Case> cases = {
      {prim<int64_t>({-5, 100}), PType::I8},
      {prim<uint32_t>({0, 255}), PType::U8},
      {prim<uint64_t>({0, UINT64_MAX}), PType::U64},
      {prim<int32_t>({0, 70000}), PType::U32},
      {prim<int64_t>({0, 0, 0}, Validity::all_invalid()), PType::U8},
      {prim<float>({1.5f}), PType::F32},
  };
  for (const Case& c : cases) {
    auto narrowed = narrow_integer_array(c.array, exec);
    ASSERT_TRUE(narrowed.ok());
    EXPECT_EQ(narrowed->ptype(), c.target);
    EXPECT_EQ(narrowed->len(), c.array.len());
  }
}

TEST(CompressPatches, ConstantValuesAndNarrowIndices) {
  ExecutionCtx exec(builtin_session());
  auto patches = Patches::try_new(2000, 0, prim<uint64_t>({3, 900, 1200}), prim<int32_t>({7, 7, 7}));
  ASSERT_TRUE(patches.ok()) << patches.error().to_string();
  auto compressed = compress_patches(*patches, exec);
  ASSERT_TRUE(compressed.ok()) << compressed.error().to_string();
  EXPECT_TRUE(compressed->values().is<Constant>());
  EXPECT_EQ(compressed->values().len(), 3u);
  // The largest position, 1200, is above 255 but below 65536, so 16 bits are enough.
  EXPECT_EQ(compressed->indices_ptype(), PType::U16);
}

}  // namespace
}  // namespace tarnel::btrblocks
