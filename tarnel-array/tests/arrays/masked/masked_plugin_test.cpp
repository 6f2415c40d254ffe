// The masked plug-in: a node's parts checked in order and assembled into a
// masked array whose validity slot stays empty when every row is valid.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/masked/masked_plugin.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

const DType kI32N = DType::primitive(PType::I32, Nullability::Nullable);

ArrayRef ints(std::initializer_list<int32_t> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<int32_t>(v, std::move(validity)).into_array();
}

ArrayRef bits(std::initializer_list<bool> v) { return BoolArray::from_bools(v, Validity::non_nullable()).into_array(); }

// The length passed on is fixed at 4, so children meant to be accepted need four rows. The buffers
// are all empty, because only their count matters to these tests.
TarnelResult<ArrayRef> read(const DType& dtype, std::span<const uint8_t> metadata, size_t buffers,
                            std::vector<ArrayRef> children) {
  std::vector<BufferHandle> handles(buffers, BufferHandle(ByteBuffer::empty_aligned(Alignment(1))));
  return array_plugin<MaskedPlugin>().deserialize(dtype, 4, metadata, handles, ArrayChildrenVec(std::move(children)),
                                                  array_library_session());
}

TEST(MaskedPlugin, BuildsFromOneOrTwoChildren) {
  // One child means no validity was stored. The nullable dtype then makes the array all valid, and
  // slot 1 stays empty instead of holding an array of true bits.
  auto all_valid = read(kI32N, {}, 0, {ints({1, 2, 3, 4})});
  ASSERT_TRUE(all_valid.ok()) << all_valid.error().to_string();
  EXPECT_TRUE(all_valid->is<Masked>());
  EXPECT_FALSE(all_valid->slots()[1]);
  EXPECT_EQ(all_valid->validity()->kind(), Validity::Kind::AllValid);

  // The second child becomes the validity: its false bit makes row 1 null, while row 2 still reads
  // 3 from the first child.
  auto with_validity = read(kI32N, {}, 0, {ints({1, 2, 3, 4}), bits({true, false, true, true})});
  ASSERT_TRUE(with_validity.ok()) << with_validity.error().to_string();
  EXPECT_TRUE(with_validity->validity()->is_array());
  EXPECT_TRUE(with_validity->scalar_at(1, test::LibraryCtx())->is_null());
  EXPECT_EQ(*with_validity->scalar_at(2, test::LibraryCtx()), Scalar::from_i32(3));
  EXPECT_NE(to_debug_string(*with_validity).find("data: ArrayData { encoding: Id(\"tarnel.masked\"), inner: MaskedData }"),
            std::string::npos)
      << to_debug_string(*with_validity);
}

TEST(MaskedPlugin, ChecksInOrder) {
  const uint8_t one_byte[] = {0};
  const ArrayRef child = ints({1, 2, 3, 4});
  struct Case {
    const char* name;
    DType dtype;
    std::span<const uint8_t> metadata;
    size_t buffers;
    std::vector<ArrayRef> children;
    const char* message;
  };
  // The first three cases each break their own check and the later ones among metadata, buffers
  // and children. The first has one metadata byte, one buffer and no children, yet must report the
  // metadata; the second drops the metadata byte and must report the buffer. Reordering those
  // checks would change the messages. The last case has valid parts and only a dtype that cannot
  // hold nulls.
  const Case cases[] = {
      {"metadata", kI32N, one_byte, 1, {}, "Other error: MaskedArray expects empty metadata, got 1 bytes"},
      {"buffers", kI32N, {}, 1, {}, "Other error: Expected 0 buffer, got 1"},
      {"children", kI32N, {}, 0, {}, "Other error: `MaskedArray::build` expects 1 or 2 children, got 0"},
      {"non-nullable", kI32N.as_nonnullable(), {}, 0, {child},
       "Other error: MaskedArray must have nullable validity, got NonNullable"},
  };
  for (const Case& c : cases) {
    // The children are copied out of the const case, since `read` takes its vector by value and
    // moves it on.
    auto refused = read(c.dtype, c.metadata, c.buffers, c.children);
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_EQ(refused.error().to_string(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
