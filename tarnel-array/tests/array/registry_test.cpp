// The array registry, the plug-in table and the primitive plug-in.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/executor/settings.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/array/foreign.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/primitive/primitive_plugin.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Checks how plug-ins enter a registry and are found by id, then how the primitive plug-in writes
// metadata and rebuilds arrays from stored parts. Tests that register something start from an
// empty session, which leaves the shared library session unchanged. Stored parts that do not fit
// come back as errors, while handing serialize_metadata an array of the wrong kind ends the
// process.
TEST(ArrayRegistry, DefaultHoldsTheBuiltInEncodingsOnly) {
  const ArrayRegistry registry = ArraySession::default_registry();
  for (std::string_view name : {"tarnel.primitive", "tarnel.constant", "tarnel.struct", "tarnel.null"}) {
    std::optional<ArrayPluginRef> plugin = registry.find(Id(name));
    ASSERT_TRUE(plugin.has_value()) << name;
    EXPECT_EQ(plugin->id().as_str(), name);
    EXPECT_EQ(to_debug_string(*plugin), fmt::format("ArrayPlugin(Id(\"{}\"))", name));
  }
  // Lazy wrappers are never written to files.
  for (std::string_view name : {"tarnel.filter", "tarnel.slice", "tarnel.shared", "tarnel.patched"}) {
    EXPECT_FALSE(registry.find(Id(name)).has_value()) << name;
  }
}

TEST(ArrayRegistry, SessionsGetTheDefaultAndSeeLaterRegistrations) {
  const TarnelSession session = TarnelSession::empty();
  // The session is const, yet registration changes what it holds, so the lookup below sees the new
  // entries.
  register_default_encodings(session);
  EXPECT_TRUE(array_registry(session).find(Id("tarnel.primitive")).has_value());
  EXPECT_TRUE(array_registry(array_library_session()).find(Id("tarnel.primitive")).has_value());
}

// The patched plug-in joins a session only through the default encodings'
// registration, and only when the session's settings switch it on; the
// built-in registry never holds it.
TEST(ArrayRegistry, PatchedPluginOnlyUnderTheExperimentalFlag) {
  for (const bool enabled : {true, false}) {
    const TarnelSession session = TarnelSession::empty();
    // The settings have to be in place before the registration, which is when the switch is
    // consulted.
    session.replace(ExecutorSettings{.experimental_patched_array = enabled});
    register_default_encodings(session);
    EXPECT_EQ(array_registry(session).find(Id("tarnel.patched")).has_value(), enabled);
  }
  EXPECT_FALSE(ArraySession::default_registry().find(Id("tarnel.patched")).has_value());
}

// A second primitive plug-in that only differs by its name.
struct OtherPrimitivePlugin {
  using Encoding = Primitive;
  // This name plays no part in lookup. The plug-in is found under the id of its Encoding, so it
  // takes the place of the primitive one.
  static constexpr std::string_view name = "OtherPrimitive";
  static TarnelResult<ArrayParts<Primitive>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                   std::span<const BufferHandle> buffers,
                                                   const ArrayChildren& children, const TarnelSession& session) {
    return PrimitivePlugin::build(dtype, len, metadata, buffers, children, session);
  }
};

TEST(ArrayRegistry, RegisteringAgainReplaces) {
  const TarnelSession session = TarnelSession::empty();
  register_array_plugin(session, array_plugin<OtherPrimitivePlugin>());
  // Looks up the primitive id and expects the other plug-in, which shows that the two compare as
  // different.
  EXPECT_EQ(*array_registry(session).find(Primitive::id()), array_plugin<OtherPrimitivePlugin>());
}

TEST(ArrayPlugin, IdentityTestIsTheOwnIdentifier) {
  const ArrayPluginRef plugin = array_plugin<PrimitivePlugin>();
  EXPECT_TRUE(plugin.is(Id("tarnel.primitive")));
  EXPECT_FALSE(plugin.is(Id("tarnel.bool")));
}

TEST(ArrayPlugin, PrimitiveMetadataIsEmpty) {
  const ArrayRef a = PrimitiveArray::from_values<int32_t>({1, 2}, Validity::non_nullable()).into_array();
  // Type and length are handed to deserialize separately, so a primitive array has nothing left to
  // store here.
  auto metadata = array_plugin<PrimitivePlugin>().serialize_metadata(a);
  ASSERT_TRUE(metadata.ok());
  EXPECT_TRUE(metadata->empty());
}

TEST(ArrayPlugin, MetadataOfAnotherEncodingStops) {
  const ArrayRef constant = ConstantArray::new_u8(1, 2);
  // The expected text is a regular expression, hence the escaped brackets. Left is the plug-in's
  // id and right is the id of the array passed in.
  EXPECT_EXIT((void)array_plugin<PrimitivePlugin>().serialize_metadata(constant), ::testing::ExitedWithCode(101),
              "Invoked for incorrect array ID\n  left: Id\\(\"tarnel.primitive\"\\)\n right: Id\\(\"tarnel.constant\"\\)");
}

// An array that carries the plug-in's identifier but is no array of its
// encoding (a foreign array under a known id) is viewed as that encoding.
TEST(ArrayPlugin, MetadataOfAForeignArrayUnderTheOwnIdStops) {
  // The id matches, so the comparison of ids passes and the stop comes later, at the downcast to
  // the primitive encoding.
  const ArrayRef foreign =
      *ForeignArray::try_new(Id("tarnel.primitive"), DType::primitive(PType::I32, Nullability::NonNullable), 0, {}, {}, {});
  EXPECT_STOPS((void)array_plugin<PrimitivePlugin>().serialize_metadata(foreign),
               "Assertion failed error: Failed to downcast");
}

ArrayChildrenVec no_children() { return ArrayChildrenVec({}); }

// Fixes the plug-in and the session for the tests below. Metadata defaults to empty, the only form
// the primitive plug-in accepts.
TarnelResult<ArrayRef> deserialize(const DType& dtype, uint64_t len, std::vector<BufferHandle> buffers,
                                   const ArrayChildren& children, std::vector<uint8_t> metadata = {}) {
  return array_plugin<PrimitivePlugin>().deserialize(dtype, len, metadata, buffers, children, array_library_session());
}

// Gives four bytes per value, so {7, 8} becomes a buffer of 8 bytes.
BufferHandle values_i32(std::initializer_list<int32_t> values) {
  return BufferHandle(Buffer<int32_t>::copy_from(values).into_byte_buffer());
}

TEST(PrimitivePlugin, RebuildsValuesAndValidity) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  auto plain = deserialize(i32, 2, {values_i32({7, 8})}, no_children());
  ASSERT_TRUE(plain.ok()) << plain.error().to_string();
  EXPECT_EQ(plain->scalar_at(1, test::LibraryCtx())->to_string(), "8i32");

  const ArrayRef bits = BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array();
  // The optional single child is the validity. Its false bit makes row 1 null even though the
  // buffer still stores 8 there.
  auto nullable = deserialize(i32.as_nullable(), 2, {values_i32({7, 8})}, ArrayChildrenVec({bits}));
  ASSERT_TRUE(nullable.ok()) << nullable.error().to_string();
  EXPECT_TRUE(nullable->scalar_at(1, test::LibraryCtx())->is_null());
}

TEST(PrimitivePlugin, RefusesPartsThatDoNotFit) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  const ArrayRef bits = BoolArray::from_bools({true, true}, Validity::non_nullable()).into_array();
  // Leaves 8 bytes, the right size for two 32-bit values, but starting one byte into the buffer.
  // Only the alignment can be refused.
  const ByteBuffer misaligned = Buffer<uint8_t>::zeroed(9).slice_unaligned(1, 9);
  struct Case {
    std::string name;
    // Holds a finished result, not a function, because a refusal is returned as an error and does
    // not stop the process.
    TarnelResult<ArrayRef> result;
    std::string error;
  };
  // Each call runs while the table is being built. In the "short" row, 3 values of 4 bytes need 12
  // but only 8 are there. In the "huge" row, 2^62 times 4 is 2^64, which would wrap to 0 in 64
  // bits and then match the empty buffer.
  Case cases[] = {
      {"metadata", deserialize(i32, 2, {values_i32({1, 2})}, no_children(), {1}),
       "Other error: PrimitiveArray expects empty metadata, got 1 bytes"},
      {"two buffers", deserialize(i32, 2, {values_i32({1}), values_i32({2})}, no_children()),
       "Other error: Expected 1 buffer, got 2"},
      {"no buffer", deserialize(i32, 2, {}, no_children()), "Other error: Expected 1 buffer, got 0"},
      {"two children", deserialize(i32, 2, {values_i32({1, 2})}, ArrayChildrenVec({bits, bits})),
       "Other error: Expected 0 or 1 child, got 2"},
      {"not primitive", deserialize(DType::utf8(Nullability::NonNullable), 2, {values_i32({1, 2})}, no_children()),
       "Other error: Cannot convert DType utf8 into PType"},
      {"misaligned", deserialize(i32, 2, {BufferHandle(misaligned)}, no_children()),
       "Other error: Misaligned buffer cannot be used to build PrimitiveArray of i32"},
      {"short", deserialize(i32, 3, {values_i32({1, 2})}, no_children()),
       "Other error: Buffer length 8 does not match expected length 12 for 4, 3"},
      // A length whose byte size does not fit 64 bits must not wrap around.
      {"huge", deserialize(i32, uint64_t{1} << 62, {values_i32({})}, no_children()),
       "Other error: Buffer length 0 does not match expected length 18446744073709551616 for 4, 4611686018427387904"},
  };
  for (Case& c : cases) {
    // Fatal, because error() on the next line needs a failed result.
    ASSERT_FALSE(c.result.ok()) << c.name;
    EXPECT_EQ(c.result.error().to_string(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
