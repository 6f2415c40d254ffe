// Arrays of encodings that no plug-in serves: held and listed, never read.
#include <gtest/gtest.h>

#include "tarnel/array/array/foreign.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/utils/hasher.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Wraps the unknown encoding id "acme.mystery" in arrays and checks what is still possible without
// understanding the contents: listing parts, deriving the validity, swapping buffers, comparing
// and hashing. Reading a value or executing has to return an error that names the id, not stop the
// process. Most tests build their arrays through the helper foreign from raw metadata, buffers and
// children.
BufferHandle host(std::initializer_list<uint8_t> values) { return BufferHandle(ByteBuffer::copy_from(values)); }

// The length is fixed at 3 whatever the parts hold. One-byte buffers are accepted under a 32-bit
// type, because the parts are not matched against type or length.
ArrayRef foreign(std::vector<uint8_t> metadata, std::vector<BufferHandle> buffers, ArraySlots children = {},
                 Nullability n = Nullability::Nullable) {
  return tarnel_expect(ForeignArray::try_new(Id("acme.mystery"), DType::primitive(PType::I32, n), 3,
                                             std::move(metadata), std::move(buffers), std::move(children)),
                       "foreign array");
}

TEST(ForeignArray, KeepsWhatWasReadAndListsIt) {
  const ArrayRef child = foreign({}, {});
  const ArrayRef a = foreign(std::vector<uint8_t>(12, 7), {host({1}), host({2, 2}), host({3, 3, 3})}, ArraySlots{child});
  EXPECT_EQ(a.encoding_id().as_str(), "acme.mystery");
  EXPECT_TRUE(ForeignArray::from_array(a).has_value());
  EXPECT_EQ(a.vtable().nbuffers(a), 3u);
  EXPECT_EQ(a.vtable().buffer_names(a), (std::vector<std::string>{"buffer[0]", "buffer[1]", "buffer[2]"}));
  // The buffers give 1 + 2 + 3 = 6 bytes. The child has none, and the 12 metadata bytes are not
  // counted.
  EXPECT_EQ(a.nbytes(), 6u);
  EXPECT_EQ(a.vtable().children_names(a), std::vector<std::string>{"child[0]"});
  // The name is made from the index alone, so slot 7 gets one although the array has a single
  // slot.
  EXPECT_EQ(a.vtable().slot_name(a, 7), "child[7]");
  std::string metadata;
  a.vtable().fmt_metadata(a, metadata);
  EXPECT_EQ(metadata, "ForeignArrayData(12B)");
}

TEST(ForeignArray, ValidityFollowsOnlyTheType) {
  // There are no buffers or children to consult, so a nullable type yields all rows valid.
  EXPECT_EQ(foreign({}, {}).validity()->kind(), Validity::Kind::AllValid);
  EXPECT_EQ(foreign({}, {}, {}, Nullability::NonNullable).validity()->kind(), Validity::Kind::NonNullable);
}

TEST(ForeignArray, ValuesCannotBeRead) {
  const ArrayRef a = foreign({}, {});
  EXPECT_EQ(a.scalar_at(0, test::LibraryCtx()).error().to_string(),
            "Other error: Legacy scalar_at operation is not supported for acme.mystery arrays");
  ExecutionCtx ctx(array_library_session());
  const std::string cannot_execute = "Other error: Cannot execute unknown array encoding 'acme.mystery'";
  EXPECT_EQ(execute_until_canonical(a, ctx).error().to_string(), cannot_execute);
  // The builder has the array's own type and length, so the failure below can only come from the
  // encoding.
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(a.dtype(), a.len());
  EXPECT_EQ(a.append_to_builder(*builder, ctx).error().to_string(), cannot_execute);
}

TEST(ForeignArray, BufferReplacementKeepsTheRest) {
  const ArrayRef a = foreign({9, 9}, {host({1})}, ArraySlots{foreign({}, {})});
  // Set before the replacement, so that the test can see whether the new array carries it over.
  a.statistics().set(Stat::NullCount, StatValue{Scalar::from_u64(0), Precision::Exact});
  // The number of buffers may change: one is replaced by two here, and by none at the end.
  auto replaced = a.vtable().with_buffers(a, {host({4}), host({5})});
  ASSERT_TRUE(replaced.ok());
  auto view = *ForeignArray::from_array(*replaced);
  EXPECT_EQ(replaced->encoding_id(), a.encoding_id());
  EXPECT_EQ(std::vector<uint8_t>(view.metadata().begin(), view.metadata().end()), (std::vector<uint8_t>{9, 9}));
  EXPECT_EQ(view.buffers().size(), 2u);
  EXPECT_EQ(replaced->nchildren(), 1u);
  EXPECT_TRUE(replaced->statistics().get(Stat::NullCount).has_value());
  EXPECT_EQ(a.vtable().nbuffers(*a.vtable().with_buffers(a, {})), 0u);
}

TEST(ForeignArray, EqualityComparesMetadataByContentAndBuffersAtThePrecision) {
  // Copies of this handle share the same memory and are equal under Identity. A fresh host({1, 2})
  // has equal bytes elsewhere, so it is equal only under Value.
  const BufferHandle b = host({1, 2});
  const ArrayRef a = foreign({1}, {b});
  auto eq = [&](const ArrayRef& x, const ArrayRef& y, EqPrecision p) { return x.vtable().array_eq(x, y, p); };
  EXPECT_TRUE(eq(a, foreign({1}, {b}), EqPrecision::Identity));
  EXPECT_FALSE(eq(a, foreign({1}, {host({1, 2})}), EqPrecision::Identity));
  EXPECT_TRUE(eq(a, foreign({1}, {host({1, 2})}), EqPrecision::Value));
  EXPECT_FALSE(eq(a, foreign({2}, {b}), EqPrecision::Identity));
  EXPECT_FALSE(eq(a, foreign({1}, {b, b}), EqPrecision::Value));

  // Hashes at the same precision as the Value comparisons above: arrays that are equal there have
  // to hash alike, or hashed lookups would miss them.
  auto hash = [](const ArrayRef& x) {
    Hasher h;
    x.vtable().array_hash(x, h, EqPrecision::Value);
    return h.finish();
  };
  EXPECT_EQ(hash(a), hash(foreign({1}, {host({1, 2})})));
  EXPECT_NE(hash(a), hash(foreign({1}, {b, b})));
}

}  // namespace
}  // namespace tarnel
