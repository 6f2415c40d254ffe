// The metadata message, the rebuild of a serialized node with its checks, the
// round trip through the array serializer, damaged messages, and what the
// registration adds to a session.
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/session.hpp>
#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/listview/listview.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/array/scalar/serde/proto.hpp>
#include <tarnel/proto/encode.hpp>
#include <tarnel/testing/serialization_checks.hpp>
#include <tarnel/testing/registered_kernels.hpp>
#include <tarnel/utils/debug.hpp>

#include "sparse_test_env.hpp"

namespace tarnel {
namespace {

using namespace sparse_testing;

// Takes ints so the tables can list bytes as plain hex literals. The range constructor converts
// each int to a byte, so a value above 0xFF would wrap silently instead of failing to compile.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }


// Non-nullable on purpose: the null-fill error case needs a type that cannot hold a null, and the
// tests that want nulls derive a nullable type from this one.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

// Encodes the fill's value without its type, and a null is encoded too. The type has to come from
// the dtype passed to rebuild, which is how the tests can pair a fill with a type it does not fit.
BufferHandle fill_buffer(const Scalar& fill) {
  return BufferHandle(ByteBuffer::from_vec(proto::encode_to_vec(scalar_value_option_to_proto(fill.value()))));
}

// Calls the plugin's deserialize directly, without a serialized message around it, so a test can
// combine metadata, children and buffers that do not agree. Children go in as patch indices, then
// patch values; the single buffer is the fill value. The row count and type are arguments because
// the metadata describes just the patches.
TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, const std::vector<uint8_t>& metadata,
                               std::vector<ArrayRef> children, std::vector<BufferHandle> buffers) {
  const ArrayPluginRef plugin = array_plugin<SparsePlugin>();
  return plugin.deserialize(dtype, len, metadata, buffers, ArrayChildrenVec(std::move(children)), session());
}

// Pins the exact wire bytes, since data already written must stay readable; a change in field
// numbers or type codes shows up here.
TEST(SparsePlugin, MetadataBytes) {
  const ArrayPluginRef plugin = array_plugin<SparsePlugin>();
  // The bytes are protobuf. 0x0A opens field 1, the patches message, and the next byte is its
  // length. Inside, 0x08 tags the patch count, 0x10 the offset and 0x18 the index type code.
  // Fields at their default of zero are left out, so the offset 0 is absent in these cases, and so
  // is the code of u8, which is 0. Two u32 patches give 08 02 18 02, four bytes, hence 0A 04 in
  // front.
  const struct {
    const char* name;
    ArrayRef array;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"two u32 patches", sparse(prim<uint32_t>({1, 4}), prim<int32_t>({5, 6}), 8, Scalar::from_i32(0)),
       hex({0x0A, 0x04, 0x08, 0x02, 0x18, 0x02})},
      {"u16 patches at rows 3 and 999", sparse(prim<uint16_t>({3, 999}), prim<int32_t>({1, 2}), 1000, Scalar::from_i32(7)),
       hex({0x0A, 0x04, 0x08, 0x02, 0x18, 0x01})},
      {"one u8 patch writes only the count", sparse(prim<uint8_t>({0}), prim<int32_t>({1}), 3, Scalar::from_i32(7)),
       hex({0x0A, 0x02, 0x08, 0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*plugin.serialize_metadata(c.array), c.bytes);
  }
}

TEST(SparsePlugin, RebuildsFromChildren) {
  // Offset 5 with stored indices 5 and 9 over five rows: rows 0 and 4 are patched.
  const TarnelResult<ArrayRef> rebuilt = rebuild(kI32, 5, hex({0x0A, 0x06, 0x08, 0x02, 0x10, 0x05, 0x18, 0x00}),
                                                 {prim<uint8_t>({5, 9}), prim<int32_t>({1, 2})},
                                                 {fill_buffer(Scalar::from_i32(7))});
  // Stops the test on failure, because the lines below dereference the result.
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().to_string();
  // Stored indices count from the offset: 5 - 5 = 0 and 9 - 5 = 4, so the values 1 and 2 land in
  // the first and last rows and the fill 7 takes the three between. The metadata spells out the
  // zero type code (18 00), which must read the same as leaving it out.
  EXPECT_EQ(rows_of(*rebuilt), (std::vector<std::string>{"1i32", "7i32", "7i32", "7i32", "2i32"}));
  EXPECT_EQ(canonical_rows(*rebuilt), rows_of(*rebuilt));
  // Chunk-offset fields are read past and not used.
  const TarnelResult<ArrayRef> with_chunks =
      rebuild(kI32, 5, hex({0x0A, 0x06, 0x08, 0x01, 0x20, 0x01, 0x30, 0x00}), {prim<uint8_t>({2}), prim<int32_t>({1})},
              {fill_buffer(Scalar::from_i32(7))});
  ASSERT_TRUE(with_chunks.ok()) << with_chunks.error().to_string();
  // The metadata carries fields 4 and 6 (tags 0x20 and 0x30), yet the node was given two children
  // and keeps two: those fields must not make the plugin ask for a third child.
  EXPECT_EQ(with_chunks->nchildren(), 2u);
  // A null fill value of a nullable type: unpatched rows are null.
  const DType nullable_i32 = kI32.as_nullable();
  // The values child is nullable as well, to match the nullable type of the node. The metadata
  // gives just the count, so the indices are read as u8 with offset 0.
  const TarnelResult<ArrayRef> nulls = rebuild(nullable_i32, 3, hex({0x0A, 0x02, 0x08, 0x01}),
                                               {prim<uint8_t>({1}), nullable<int32_t>({4})},
                                               {fill_buffer(Scalar::null(nullable_i32))});
  ASSERT_TRUE(nulls.ok()) << nulls.error().to_string();
  EXPECT_EQ(canonical_rows(*nulls), (std::vector<std::string>{"null", "4i32", "null"}));
}

// Nodes that a damaged file can hold: every one is an error, never a stop.
TEST(SparsePlugin, MalformedNodesAreErrors) {
  // A count of 2 and nothing else: u8 indices, offset 0. Together with the indices, values and
  // fill below over five rows this forms a valid node, and the cases depart from it, so the error
  // comes from the part that was changed.
  const std::vector<uint8_t> two_u8 = hex({0x0A, 0x02, 0x08, 0x02});
  // Increasing, with 3 as the largest index: it fits five rows but not three, where the last valid
  // row is 2. Index 1 also lies below the offset 2 used in one case, where subtracting the offset
  // would go under zero.
  const ArrayRef indices = prim<uint8_t>({1, 3});
  const ArrayRef values = prim<int32_t>({1, 2});
  const BufferHandle fill = fill_buffer(Scalar::from_i32(0));
  // The nodes are rebuilt while the table is being initialized, so a crash in one of them happens
  // before the loop prints any case name. Zero bytes are a valid protobuf message with defaults,
  // so the empty metadata is refused for its patch count of 0, not by the parser. The truncated
  // message announces 4 bytes and holds 1.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"empty metadata", rebuild(kI32, 5, hex({}), {prim<uint8_t>({}), prim<int32_t>({})}, {fill}),
       "Patch indices must not be empty"},
      {"two buffers", rebuild(kI32, 5, two_u8, {indices, values}, {fill, fill}), "Expected 1 buffer, got 2"},
      {"three children", rebuild(kI32, 5, two_u8, {indices, values, values}, {fill}),
       "SparseArray expects 2 children for sparse encoding, found 3"},
      {"signed indices", rebuild(kI32, 5, hex({0x0A, 0x04, 0x08, 0x02, 0x18, 0x06}), {indices, values}, {fill}),
       "Patch indices must be unsigned integers"},
      {"unknown type code", rebuild(kI32, 5, hex({0x0A, 0x04, 0x08, 0x02, 0x18, 0x0B}), {indices, values}, {fill}),
       "invalid i32 value 11 for PType: unknown enumeration value 11"},
      {"truncated metadata", rebuild(kI32, 5, hex({0x0A, 0x04, 0x08}), {indices, values}, {fill}), "SparseMetadata"},
      {"an index past the rows", rebuild(kI32, 3, two_u8, {indices, values}, {fill}),
       "Patch indices 3, offset 0 are longer than the array length 3"},
      {"more patches than rows", rebuild(kI32, 1, two_u8, {indices, values}, {fill}),
       "Patch indices must be shorter than the array length"},
      {"descending indices", rebuild(kI32, 5, two_u8, {prim<uint8_t>({3, 1}), values}, {fill}),
       "Patch indices must be strictly increasing, got 1 after 3"},
      {"a repeated index", rebuild(kI32, 5, two_u8, {prim<uint8_t>({2, 2}), values}, {fill}),
       "Patch indices must be strictly increasing, got 2 after 2"},
      {"an index below the offset", rebuild(kI32, 5, hex({0x0A, 0x04, 0x08, 0x02, 0x10, 0x02}), {indices, values}, {fill}),
       "Patch index 1 lies below the offset 2"},
      {"a fill value of another type", rebuild(kI32, 5, two_u8, {indices, values}, {fill_buffer(Scalar::from_str("x"))}),
       ""},
      {"a null fill for a non-nullable type", rebuild(kI32, 5, two_u8, {indices, values},
                                                      {fill_buffer(Scalar::null(kI32.as_nullable()))}),
       ""},
      {"values of another type", rebuild(kI32, 5, two_u8, {indices, prim<int64_t>({1, 2})}, {fill}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A result that is ok has no error to read, so the message is looked at only after this check.
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
}

// Counts that no bytes bound: a patch count beyond the rows is refused before
// the indices are read, and a claim the rows allow but memory does not is a
// failed allocation reported as an error, never a stop.
TEST(SparsePlugin, ClaimedCountsAreCheckedBeforeAllocating) {
  // 2^40, used both as a patch count and as a row count. At 8 bytes per u64 index that is 8 TiB,
  // and at 4 bytes per i32 row 4 TiB. The allocation cases depend on the host refusing requests of
  // this size.
  constexpr uint64_t kTerabyte = uint64_t{1} << 40;
  const BufferHandle fill = fill_buffer(Scalar::from_i32(0));
  // Encoded through the message type rather than written as hex, because a count of 2^40 takes a
  // six-byte varint. The index type is U64 to match the index children used below.
  const auto patches = [](uint64_t count) {
    return proto::encode_to_vec(SparseMetadata{
        .patches = PatchesMetadata{.len = count, .offset = 0, .indices_ptype = ptype_code(PType::U64)}});
  };
  // A constant array stores one value and a length, so a child can claim 2^40 rows while taking
  // almost no memory. The cost arises when the indices are expanded to be read.
  const auto constant_u64 = [](uint64_t value, uint64_t len) {
    return ConstantArray::make(Scalar::from_u64(value), len);
  };
  const auto constant_i32 = [](int32_t value, uint64_t len) {
    return ConstantArray::make(Scalar::from_i32(value), len);
  };
  // Rebuilding one patch over 2^40 rows is cheap, and the failure is expected on expansion. An
  // error from the rebuild itself is passed through as well, so it is the expected text that tells
  // the two apart.
  const auto expanded = [](TarnelResult<ArrayRef> built) -> TarnelResult<ArrayRef> {
    TN_ASSIGN_OR_RETURN(ArrayRef array, std::move(built));
    ExecutionCtx ctx(session());
    return execute_until_canonical(std::move(array), ctx);
  };
  const DType utf8 = DType::utf8(Nullability::NonNullable);
  // Longer than the twelve bytes a string view can hold inline in the Arrow layout, so this fill
  // needs bytes outside its view, while the patch "x" does not.
  const BufferHandle text_fill = fill_buffer(Scalar::from_str("a fill longer than twelve"));
  const DType list = DType::list(kI32, Nullability::Nullable);
  // A single list, [4, 5]: offset 0, size 2 over two elements.
  const ArrayRef one_list = ListViewArray::new_unchecked(prim<int32_t>({4, 5}), prim<uint32_t>({0}), prim<uint32_t>({2}),
                                                         Validity::all_valid())
                                .into_array();
  // A null row adds no elements, so under this fill it is the per-row data that grows with the row
  // count, not the elements.
  const BufferHandle null_list_fill = fill_buffer(Scalar::null(list));
  // Here the elements grow too: 2^40 - 1 fill rows of one element plus the patch's two make 2^40 +
  // 1.
  const BufferHandle list_fill = fill_buffer(Scalar::list(kI32, {Scalar::from_i32(1)}, Nullability::Nullable));
  // The first two cases differ in the row count alone. Over one row the count is refused outright;
  // over 2^40 rows the count equals the rows and passes that check, so the failure moves on to the
  // allocation. The repeated index 0 is never reported, as that would need the indices to be read.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"constant indices claiming a terabyte of patches over one row",
       rebuild(kI32, 1, patches(kTerabyte), {constant_u64(0, kTerabyte), constant_i32(1, kTerabyte)}, {fill}),
       "Patch indices must be shorter than the array length"},
      {"constant indices claiming a terabyte of patches over as many rows",
       rebuild(kI32, kTerabyte, patches(kTerabyte), {constant_u64(0, kTerabyte), constant_i32(1, kTerabyte)}, {fill}),
       "memory allocation of"},
      {"one patch in a terabyte of rows, expanded",
       expanded(rebuild(kI32, kTerabyte, patches(1), {prim<uint64_t>({7}), prim<int32_t>({1})}, {fill})),
       "memory allocation of"},
      {"one text patch in a terabyte of rows, expanded",
       expanded(rebuild(utf8, kTerabyte, patches(1),
                        {prim<uint64_t>({7}), VarBinViewArray::from_values(
                                                  std::vector<std::optional<std::string_view>>{"x"}, utf8)
                                                  .into_array()},
                        {text_fill})),
       "memory allocation of"},
      {"one list patch in a terabyte of rows under a null fill, expanded",
       expanded(rebuild(list, kTerabyte, patches(1), {prim<uint64_t>({7}), one_list}, {null_list_fill})),
       "memory allocation of"},
      {"one list patch in a terabyte of rows under a one-element fill, expanded",
       expanded(rebuild(list, kTerabyte, patches(1), {prim<uint64_t>({7}), one_list}, {list_fill})),
       "memory allocation of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    // The expected text stops before the number of bytes, so the cases do not depend on how much
    // is requested or which buffer fails first.
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
}

// The four samples use index types u8, u16, u32 and u64 in turn, with integer, null, string and
// boolean fills. The second patches its first and last rows, 0 and 1499. The string fill is cast
// because its type must be nullable like that of its patches.
std::vector<ArrayRef> sample_arrays() {
  // A short string, a null and one past twelve bytes, so the patches cover inline text, a missing
  // value and text stored apart from its view.
  const std::vector<std::optional<std::string_view>> words = {"alpha", std::nullopt, "a value longer than twelve"};
  const DType nullable_utf8 = DType::utf8(Nullability::Nullable);
  return {
      sparse(prim<uint8_t>({3, 5, 9}), prim<int32_t>({7, 8, 9}), 12, Scalar::from_i32(-1)),
      sparse(prim<uint16_t>({0, 1499}), nullable<int64_t>({-4, std::nullopt}), 1500,
             Scalar::null(DType::primitive(PType::I64, Nullability::Nullable))),
      sparse(prim<uint32_t>({1, 2, 6}), VarBinViewArray::from_values(words, nullable_utf8).into_array(), 8,
             *Scalar::from_str("fill value that is long").cast(nullable_utf8)),
      sparse(prim<uint64_t>({4}), BoolArray::from_bools({false}, Validity::non_nullable()).into_array(), 8,
             Scalar::from_bool(true)),
  };
}

TEST(SparseSerialize, RoundTripsByteForByte) {
  for (const ArrayRef& array : sample_arrays()) {
    const std::optional<ArrayRef> back = test::round_trip(array, session());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(rows_of(*back), rows_of(array));
  }
}

TEST(SparseSerialize, DamagedMessagesGiveErrorsNeverStops) {
  // The fixed seed makes a failure repeatable. One generator runs through all the samples, so
  // adding or reordering samples changes the damage that later ones receive.
  std::mt19937_64 rng(0x5ba5e);
  const test::DamagedReads how(1500, 3000, 64);
  for (const ArrayRef& array : sample_arrays()) {
    // The reader's own length too: rows the patches do not fit are an error.
    const size_t decoded = test::read_damaged(array, session(), rng, how);
    // Together the two bounds show that the damage is worth testing: some damaged messages still
    // decode, and at least one round per sample ends in an error.
    EXPECT_GT(decoded, 0u);
    EXPECT_LT(decoded, static_cast<size_t>(how.rounds));
  }
}

TEST(SparseRegistration, AddsPluginKernelsAndAggregates) {
  const TarnelSession& s = session();
  EXPECT_TRUE(s.get_or_insert_default<ArraySession>()->find(Sparse::id()).has_value());
  // Pairs a parent encoding with the kernel that runs when its child is sparse. The parent's id
  // need not resemble the kernel's name: taking rows is keyed on the dict parent, and comparison
  // on the binary one.
  const struct {
    const char* parent;
    const char* kernel;
  } rows[] = {
      {"tarnel.between", "BetweenExecuteAdaptor(Sparse)"}, {"tarnel.binary", "CompareExecuteAdaptor(Sparse)"},
      {"tarnel.fill_null", "FillNullExecuteAdaptor(Sparse)"}, {"tarnel.filter", "FilterExecuteAdaptor(Sparse)"},
      {"tarnel.slice", "SliceExecuteAdaptor(Sparse)"},       {"tarnel.dict", "TakeExecuteAdaptor(Sparse)"},
  };
  for (const auto& row : rows) {
    // Compares the whole list, so a second kernel registered for the same pair fails as well as a
    // missing one. The text is the kernel's debug form, and changing that format breaks this test.
    EXPECT_EQ(test::parent_kernels(s, Id(row.parent), Sparse::id()),
              std::vector<std::string>{"RegisteredExecuteParentKernel { _child: Sparse, kernel: " +
                                       std::string(row.kernel) + " }"})
        << row.parent;
  }
  // Casts and logical not are the encoding's own parent reductions.
  for (const char* parent : {"tarnel.cast", "tarnel.not"}) {
    // An entry here would mean that a kernel had been registered for a parent the encoding already
    // handles itself.
    EXPECT_TRUE(test::parent_kernels(s, Id(parent), Sparse::id()).empty()) << parent;
  }
  const std::optional<ArrayPluginRef> plugin = s.get_or_insert_default<ArraySession>()->find(Sparse::id());
  // The plugin answers to its own id and must refuse another one, since accepting a foreign id
  // would hand it nodes it cannot read.
  EXPECT_TRUE(plugin->is(Sparse::id()));
  EXPECT_FALSE(plugin->is(Id("tarnel.patched")));
  // Aggregates are looked up by function and encoding, separately from the parent kernels above,
  // so they need their own table.
  const struct {
    const char* function;
    const char* kernel;
  } aggregates[] = {{"tarnel.is_constant", "SparseIsConstantKernel"},
                    {"tarnel.sum", "SparseSumKernel"},
                    {"tarnel.min_max", "SparseMinMaxKernel"},
                    {"tarnel.null_count", "SparseNullCountKernel"},
                    {"tarnel.nan_count", "SparseNanCountKernel"}};
  for (const auto& row : aggregates) {
    EXPECT_EQ(test::aggregate_kernel(s, Id(row.function), Sparse::id()), row.kernel) << row.function;
  }
}

}  // namespace
}  // namespace tarnel
