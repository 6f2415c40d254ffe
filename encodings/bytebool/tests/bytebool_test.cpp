// Byte-bool arrays: any non-zero byte is true in single values, decoding and
// every kernel alike; the debug form; take never reads an index under a null;
// the rules and kernels on validity; the plug-in's checks, the round trip
// through the serializer with corrupted messages, and the registration.
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/scalar/bool_scalar.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/array/validity/validity.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/testing/columns.hpp>
#include <tarnel/testing/family_session.hpp>
#include <tarnel/testing/rows.hpp>
#include <tarnel/testing/serialization_checks.hpp>
#include <tarnel/testing/registered_kernels.hpp>
#include <tarnel/utils/debug.hpp>

#include "tarnel/bytebool/bytebool.hpp"
#include "tarnel/bytebool/bytebool_plugin.hpp"

namespace tarnel::bytebool {
namespace {

using test::bools;
using test::error_text;
using Values = test::IntRows;

constexpr Nullability kNN = Nullability::NonNullable;
constexpr Nullability kN = Nullability::Nullable;

const TarnelSession& session() { return test::shared_family_session<add_bytebool_session_parts>(); }

// Copies the bytes, so callers can pass a temporary list.
BufferHandle byte_buffer(const std::vector<uint8_t>& bytes) {
  return BufferHandle(BufferMut<uint8_t>::copy_from(std::span<const uint8_t>(bytes)).freeze());
}

// Bytes with an optional validity (true = valid).
ArrayRef byte_bools(const std::vector<uint8_t>& bytes, std::optional<std::vector<bool>> valid = std::nullopt) {
  return ByteBoolArray::make(byte_buffer(bytes), valid ? Validity::from_array(bools(*valid)) : Validity::non_nullable());
}

// Nullable when any index is absent.
template <class T>
ArrayRef indices(const std::vector<std::optional<T>>& values) {
  return test::primitive_with_nulls(values, kNN).into_array();
}

// Decodes the whole array first and then reads its rows. Comparing this with scalars_of shows
// whether decoding and single-value access agree.
Values rows_of(const ArrayRef& array) { return test::int_rows(test::canonical_of(array, session()), session()); }

// Row values through the array's own single-value access.
Values scalars_of(const ArrayRef& array) { return test::int_rows(array, session()); }

TEST(ByteBoolArray, NonZeroBytesAreTrueEverywhere) {
  std::vector<uint8_t> bytes;
  // Gives 0, 1, 2, 3, 0, 5 and so on up to 129, so true rows hold many values, including one with
  // the high bit set. As packed bits, 130 rows fill two 64-bit words and leave two bits over.
  for (int i = 0; i < 130; ++i) bytes.push_back(static_cast<uint8_t>(i % 4 == 0 ? 0 : i));
  const ArrayRef array = byte_bools(bytes);
  Values expected;
  for (const uint8_t b : bytes) expected.push_back(b != 0 ? 1 : 0);
  EXPECT_EQ(rows_of(array), expected);
  EXPECT_EQ(scalars_of(array), expected);
  // Taken bytes keep their value; And with true is the same rows again.
  const ArrayRef taken = *DictArray::try_new(indices<uint8_t>({2, 4, 255 % 130}), array);
  // 255 % 130 is 125, so the codes pick bytes 2, 0 and 125, which read as true, false, true.
  EXPECT_EQ(rows_of(taken), (Values{1, 0, 1}));
  EXPECT_EQ(rows_of(*binary_array(array, ConstantArray::make(Scalar::boolean(true, kNN), array.len()), Operator::And)),
            expected);
  // Or of the array with itself must give its own rows, whatever non-zero value stands for true.
  EXPECT_EQ(rows_of(*binary_array(array, array, Operator::Or)), expected);
}

TEST(ByteBoolArray, ValidityForms) {
  // One null between two valid rows; the last row's byte is 2, so it also has to be read as true.
  const ArrayRef with_nulls = byte_bools({1, 0, 2}, std::vector<bool>{true, false, true});
  EXPECT_EQ(rows_of(with_nulls), (Values{1, std::nullopt, 1}));
  EXPECT_EQ(scalars_of(with_nulls), (Values{1, std::nullopt, 1}));
  EXPECT_EQ(with_nulls.dtype(), DType::boolean(kN));
  // Both stored bytes are 1, so a reader that ignored the validity would report true instead of
  // null.
  const ArrayRef all_invalid = ByteBoolArray::make(byte_buffer({1, 1}), Validity::all_invalid());
  EXPECT_EQ(rows_of(all_invalid), (Values{std::nullopt, std::nullopt}));
  // An all-invalid validity counts as one child, while the non-nullable array below has none.
  EXPECT_EQ(all_invalid.nchildren(), 1u);
  const ArrayRef plain = byte_bools({1});
  EXPECT_EQ(plain.nchildren(), 0u);
  EXPECT_EQ(plain.vtable().buffer_names(plain), std::vector<std::string>{"values"});
  // The two arrays have separate buffers, so equality here depends on the contents and not on
  // shared storage.
  EXPECT_TRUE(plain.array_eq(byte_bools({1}), EqPrecision::Value));
  EXPECT_FALSE(plain.array_eq(byte_bools({0}), EqPrecision::Value));
  // The buffer count is checked when buffers are replaced: an empty list is refused with an error.
  EXPECT_EQ(error_text(plain.vtable().with_buffers(plain, {})), "Other error: Expected 1 buffer, got 0");
}

TEST(ByteBoolArray, DebugFormShowsTheBytesInTheirHandle) {
  EXPECT_EQ(to_debug_string(byte_bools({1, 0})),
            "Array { encoding: Id(\"tarnel.bytebool\"), dtype: Bool(NonNullable), len: 2, data: ArrayData { "
            "encoding: Id(\"tarnel.bytebool\"), inner: ByteBoolData { buffer: BufferHandle(Host(Buffer<u8> { "
            "length: 2, alignment: Alignment(1), as_slice: [1, 0] })) } } }");
}

TEST(ByteBoolTake, IndicesUnderNullsAreNeverRead) {
  ExecutionCtx ctx(session());
  // Three values make 0, 1 and 2 the valid indices, and byte 7 at index 2 is a true value other
  // than 1.
  const ArrayRef array = byte_bools({0, 1, 7});
  const struct {
    const char* name;
    ArrayRef indices;
    Values expected;
  } cases[] = {
      {"u64", indices<uint64_t>({2, 0}), {1, 0}},
      {"i64", indices<int64_t>({2, 0}), {1, 0}},
      {"i8", indices<int8_t>({1, 1}), {1, 1}},
      // The stored index under a null is far out of range.
      {"null index", [] {
         return PrimitiveArray::from_values(std::span<const uint32_t>(std::vector<uint32_t>{1'000'000, 2}),
                                            Validity::from_array(bools({false, true})))
             .into_array();
       }(),
       {std::nullopt, 1}},
  };
  // Each integer type runs its own instance of gather, so signed and unsigned indices of several
  // widths are tried. In the null case, index 1'000'000 would fail against 3 values if it were
  // read; the row is null and the next one takes byte 7.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<ArrayRef> taken = bytebool_take(array, c.indices, ctx);
    ASSERT_TRUE(taken.ok()) << taken.error().to_string();
    EXPECT_EQ(rows_of(*taken), c.expected);
    // The values are non-nullable here, so the result is nullable exactly when the indices are.
    EXPECT_EQ(taken->dtype().is_nullable(), c.indices.dtype().is_nullable());
  }
  // The bytes are copied as they are.
  EXPECT_EQ(ByteBoolArray::from_array(*bytebool_take(array, indices<uint8_t>({2}), ctx))->bytes()[0], 7);
  // Index 3 is the first one past three values. The negative cases cover the signed branch of
  // gather in two widths.
  const struct {
    const char* name;
    ArrayRef indices;
  } out_of_range[] = {{"past the end", indices<uint32_t>({3})},
                      {"negative", indices<int16_t>({-1})},
                      {"negative i64", indices<int64_t>({-1})}};
  for (const auto& c : out_of_range) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(bytebool_take(array, c.indices, ctx).ok());
  }
  // A dictionary without codes decodes to no rows, although its values are not empty.
  EXPECT_EQ(rows_of(*DictArray::try_new(indices<uint8_t>({}), array)), Values{});
}

TEST(ByteBoolKernels, BooleanCastMaskAndSlice) {
  ExecutionCtx ctx(session());
  // The rows read true, false, null, false. Row 2 keeps byte 3 under its null, so a kernel that
  // dropped the validity would show true there.
  const ArrayRef array = byte_bools({1, 0, 3, 0}, std::vector<bool>{true, true, false, true});
  const ArrayRef null_constant = ConstantArray::make(Scalar::null(DType::boolean(kN)), 4);
  // The Boolean cases follow three-valued logic: false And null is false, and true Or null is
  // true, while the other pairings with null give null. So And with null turns true, false, null,
  // false into null, false, null, false. The mask case hides row 0 and leaves the null in row 2.
  const struct {
    const char* name;
    std::function<TarnelResult<ArrayRef>()> make;
    Values expected;
  } cases[] = {
      {"and null", [&] { return binary_array(array, null_constant, Operator::And); }, {std::nullopt, 0, std::nullopt, 0}},
      {"or null", [&] { return binary_array(array, null_constant, Operator::Or); },
       {1, std::nullopt, std::nullopt, std::nullopt}},
      {"and other", [&] { return binary_array(array, byte_bools({1, 1, 1, 0}), Operator::And); }, {1, 0, std::nullopt, 0}},
      {"mask", [&] { return mask_array(array, bools({false, true, true, true})); }, {std::nullopt, 0, std::nullopt, 0}},
      {"slice", [&] { return array.slice(1, 3); }, {0, std::nullopt}},
      // A file may record any alignment for the bytes; a window still starts at any byte.
      {"slice of bytes recorded at 256",
       [&] {
         // The window from 1 to 3 holds bytes 0 and 2, read as false and true. It begins one byte
         // into a buffer recorded at 256, so slicing must not demand that alignment of the window.
         const std::vector<uint8_t> bytes = {1, 0, 2, 0};
         return ByteBoolArray::make(BufferHandle(BufferMut<uint8_t>::copy_from_aligned(bytes, Alignment(256)).freeze()),
                                    Validity::non_nullable())
             .slice(1, 3);
       },
       {0, 1}},
      {"cast nullable", [&] { return byte_bools({1, 0}).cast(DType::boolean(kN)); }, {1, 0}},
      {"cast all valid to non-nullable",
       [&] { return ByteBoolArray::make(byte_buffer({1, 0}), Validity::all_valid()).cast(DType::boolean(kNN)); },
       {1, 0}},
  };
  // The kernels may answer lazily, so each case checks first that the array could be made and then
  // that its decoded rows are right.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<ArrayRef> made = c.make();
    ASSERT_TRUE(made.ok()) << made.error().to_string();
    EXPECT_EQ(rows_of(*made), c.expected);
  }
  // Row 2 is null, so a non-nullable type cannot hold the column. The cast is dereferenced without
  // a check, so it must succeed when made; the error is expected from execution.
  EXPECT_FALSE(Canonical::execute(*array.cast(DType::boolean(kNN)), ctx).ok());
  // The result is ok but its optional is empty: the kernel declines a target that is not boolean
  // instead of failing.
  EXPECT_TRUE(bytebool_cast(array, DType::primitive(PType::U8, kNN), ctx)->has_value() == false);
  // A slice over all 4 rows must optimize to the very same array, not to an equal copy.
  EXPECT_TRUE(array.slice(0, 4)->optimized()->ptr_eq(array));
}

// Hands hand-made parts straight to the plug-in's deserialize, so each check can be reached
// without building a serialized message.
TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, std::vector<uint8_t> metadata,
                               std::vector<BufferHandle> buffers, std::vector<ArrayRef> children) {
  return array_plugin<ByteBoolPlugin>().deserialize(dtype, len, metadata, buffers,
                                                    ArrayChildrenVec(std::move(children)), session());
}

TEST(ByteBoolPlugin, NodesAndTheirChecks) {
  // The node's metadata is empty: the bytes and the validity say everything.
  EXPECT_TRUE(array_plugin<ByteBoolPlugin>().serialize_metadata(byte_bools({0, 9}, std::vector<bool>{true, false}))->empty());
  // Byte 9 is accepted and reads as true; the plug-in does not limit bytes to 0 and 1.
  EXPECT_EQ(rows_of(*rebuild(DType::boolean(kNN), 2, {}, {byte_buffer({0, 9})}, {})), (Values{0, 1}));
  // The results are computed while this table is built, and the loop only inspects them. An empty
  // expected text is found in every message, so the case that uses it checks only that the rebuild
  // fails.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"metadata", rebuild(DType::boolean(kNN), 1, {1}, {byte_buffer({1})}, {}),
       "ByteBoolArray expects empty metadata, got 1 bytes"},
      {"two children", rebuild(DType::boolean(kN), 1, {}, {byte_buffer({1})}, {bools({true}), bools({true})}),
       "Expected 0 or 1 child, got 2"},
      {"no buffer", rebuild(DType::boolean(kNN), 1, {}, {}, {}), "Expected 1 buffer, got 0"},
      {"length", rebuild(DType::boolean(kNN), 2, {}, {byte_buffer({1})}, {}), "expected len 2, got 1"},
      {"validity child of a non-nullable type", rebuild(DType::boolean(kNN), 1, {}, {byte_buffer({1})}, {bools({true})}),
       ""},
      {"not a boolean type", rebuild(DType::primitive(PType::U8, kNN), 1, {}, {byte_buffer({1})}, {}),
       "expected dtype bool, got u8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    // Matches a part of the message, so text added around the expected words does not break the
    // test.
    EXPECT_NE(error_text(c.result).find(c.expected), std::string::npos) << error_text(c.result);
  }
}

TEST(ByteBoolSerialize, RoundTripsAndSurvivesCorruption) {
  // A fixed seed gives the same sequence of random numbers on each run, so a failure can be
  // repeated.
  std::mt19937_64 rng(0xb001);
  // One sample without nulls, one with a validity child and one with no rows, so damage meets
  // nodes of different shapes.
  const std::vector<ArrayRef> samples = {byte_bools({0, 1, 2, 255}),
                                         byte_bools({1, 0, 1}, std::vector<bool>{true, false, true}),
                                         byte_bools({})};
  for (const ArrayRef& array : samples) {
    const std::optional<ArrayRef> back = test::round_trip(array, session());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(rows_of(*back), rows_of(array));
    // Whatever still decodes after the damage is also used in a take, so bad contents have to
    // survive a kernel too. The take's result is dropped because an error is a fair answer, for
    // example index 0 on an array with no rows.
    test::read_damaged(array, session(), rng, test::DamagedReads(1500, 8, 8),
                       [](const ArrayRef& decoded, ExecutionCtx& ctx) {
                         (void)bytebool_take(decoded, indices<uint8_t>({0}), ctx);
                       });
  }
}

TEST(ByteBoolRegistration, AddsPluginAndKernels) {
  const TarnelSession& s = session();
  // The plug-in must be found in the session by the encoding's id.
  EXPECT_TRUE(s.get_or_insert_default<ArraySession>()->find(ByteBool::id()).has_value());
  // Each kernel is recognised by its debug text, so renaming an adaptor means changing this table
  // as well.
  const struct {
    const char* parent;
    const char* kernel;
  } rows[] = {
      {"tarnel.binary", "RegisteredExecuteParentKernel { _child: ByteBool, kernel: BooleanExecuteAdaptor(ByteBool) }"},
      {"tarnel.cast", "RegisteredExecuteParentKernel { _child: ByteBool, kernel: CastExecuteAdaptor(ByteBool) }"},
      {"tarnel.dict", "RegisteredExecuteParentKernel { _child: ByteBool, kernel: TakeExecuteAdaptor(ByteBool) }"},
  };
  for (const auto& row : rows) {
    // The comparison is with a list of exactly one kernel, so a missing registration fails, and so
    // does a second one for the same parent and child.
    EXPECT_EQ(test::parent_kernels(s, Id(row.parent), ByteBool::id()), std::vector<std::string>{row.kernel}) << row.parent;
  }
}

}  // namespace
}  // namespace tarnel::bytebool
