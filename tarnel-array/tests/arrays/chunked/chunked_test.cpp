// Chunked arrays: chunk lookup, validity across chunks, validation of
// rebuilt parts, and execution chunk by chunk.
#include <gtest/gtest.h>

#include <mutex>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/chunked/chunked_plugin.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/memory/memory_session.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "chunked_fixtures.hpp"
#include "../../scalar_fn/test_fns.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::chunked_of_lengths;
using test::ints;
using test::kI32;
using test::rows;

const DType kI32N = DType::primitive(PType::I32, Nullability::Nullable);
const DType kU64 = DType::primitive(PType::U64, Nullability::NonNullable);

// Non-nullable because the offsets slot of a chunked array accepts only that type.
ArrayRef u64s(std::vector<uint64_t> values) {
  return PrimitiveArray::from_values<uint64_t>(values, Validity::non_nullable()).array();
}

// `expected` pairs the number of the chunk with the row inside it.
TEST(ChunkedArray, FindChunkSkipsEmptyChunks) {
  struct Case {
    std::vector<int> lengths;
    uint64_t index;
    std::pair<size_t, uint64_t> expected;
  };
  // The chunk found is the last one that starts at or before the index. For {3, 0, 2} the starts
  // are 0, 3, 3, so index 3 gives chunk 2, row 0, past the empty chunk. An index equal to the
  // length is allowed and names the end: 5 is chunk 2, row 2, or row 0 of a trailing empty chunk
  // in {3, 2, 0}. With no chunks, index 0 gives {0, 0}.
  const Case cases[] = {
      {{3, 0, 2}, 0, {0, 0}}, {{3, 0, 2}, 3, {2, 0}}, {{3, 0, 2}, 5, {2, 2}},
      {{3, 2, 0}, 5, {2, 0}}, {{3, 2, 0}, 4, {1, 1}}, {{}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chunked_of_lengths(c.lengths).find_chunk(c.index), c.expected)
        << "lengths " << c.lengths.size() << ", index " << c.index;
  }
  EXPECT_EQ(chunked_of_lengths({3, 0, 2}).array().scalar_at(3, test::LibraryCtx())->to_string(), "3i32");
  // The array has one row, so index 1 would still be the permitted end and 2 is the first index
  // that stops.
  EXPECT_STOPS((void)chunked_of_lengths({1}).find_chunk(2), "Index out of bounds of the array");
}

TEST(ChunkedArray, OffsetsAndSlotNames) {
  // There is one offset more than there are chunks, and the empty chunk shows as the repeated 3.
  ChunkedArray c = chunked_of_lengths({3, 0, 2});
  EXPECT_EQ(std::vector<uint64_t>(c.chunk_offsets().begin(), c.chunk_offsets().end()),
            (std::vector<uint64_t>{0, 3, 3, 5}));
  EXPECT_EQ(c.len(), 5u);
  EXPECT_EQ(c.nchunks(), 3u);
  const ArrayRef& a = c.array();
  EXPECT_EQ(a.vtable().slot_name(a, 0), "chunk_offsets");
  // Slot 0 holds the offsets, so chunk i sits in slot i + 1.
  EXPECT_EQ(a.vtable().slot_name(a, 3), "chunks[2]");
  EXPECT_EQ(a.slots()[0].dtype(), kU64);
}

TEST(ChunkedArray, TryNewRejectsAChunkOfAnotherType) {
  // `all_valid` makes the chunk i32? although it has no null. Nullability is part of the type, so
  // the chunk does not fit an i32 array.
  auto built = ChunkedArray::try_new({ints({1}, Validity::all_valid())}, kI32);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().kind(), ErrorKind::MismatchedTypes);
}

TEST(ChunkedArray, ValidityCombinesTheChunks) {
  auto validity_of = [](std::vector<ArrayRef> chunks) {
    return tarnel_expect(ChunkedArray::try_new(std::move(chunks), kI32N), "chunks").validity().value();
  };
  // With no chunk to ask, a nullable type alone decides the result.
  EXPECT_EQ(validity_of({}).kind(), Validity::Kind::AllValid);
  // Chunks that agree keep the compact form, and no array of bits is built for them.
  EXPECT_EQ(validity_of({ints({1}, Validity::all_invalid()), ints({2, 3}, Validity::all_invalid())}).kind(),
            Validity::Kind::AllInvalid);
  // Chunks that disagree give a chunked bool array cut like the column, with one constant per
  // chunk: false for the one null row, true for the two valid ones.
  Validity mixed = validity_of({ints({1}, Validity::all_invalid()), ints({2, 3}, Validity::all_valid())});
  ASSERT_EQ(mixed.kind(), Validity::Kind::Array);
  ChunkedArray bits = *ChunkedArray::from_array(mixed.array());
  ASSERT_EQ(bits.nchunks(), 2u);
  EXPECT_EQ(as_constant(bits.chunk(0)), Scalar::from_bool(false));
  EXPECT_EQ(as_constant(bits.chunk(1)), Scalar::from_bool(true));
  // A non-nullable type stays NonNullable, which is a different kind from AllValid.
  EXPECT_EQ(tarnel_expect(ChunkedArray::try_new({ints({1, 2})}, kI32), "one").validity()->kind(),
            Validity::Kind::NonNullable);
}

TEST(ChunkedArray, ReduceUnwrapsOneChunkAndEmptiesNone) {
  ArrayRef only = ints({1, 2});
  auto one = tarnel_expect(ChunkedArray::try_new({only}, kI32), "one").reduce();
  ASSERT_TRUE(one.ok() && one->has_value());
  // The reduction hands back the very chunk that went in, not a copy of it.
  EXPECT_TRUE((*one)->ptr_eq(only));
  // Without chunks there is no array to hand back, so an empty canonical one is made from the
  // type.
  auto none = tarnel_expect(ChunkedArray::try_new({}, kI32), "none").reduce();
  ASSERT_TRUE(none.ok() && none->has_value());
  EXPECT_TRUE((*none)->is_canonical());
  EXPECT_EQ((*none)->len(), 0u);
  // Two chunks cannot be reduced without joining them, so the result is empty, meaning that the
  // array stays as it is.
  EXPECT_FALSE(chunked_of_lengths({1, 1}).array().reduce()->has_value());
}

// The offsets exist twice in a chunked array, cached in its data and as an array in slot 0. They
// are separate arguments here so that a case can make them disagree.
ArrayParts<Chunked> parts(std::vector<uint64_t> offsets, ArraySlots slots, uint64_t len, DType dtype = kI32) {
  return ArrayParts<Chunked>{ChunkedData{std::move(offsets), 1}, std::move(dtype), len, std::move(slots), std::nullopt};
}

TEST(ChunkedArray, ValidationOfRebuiltParts) {
  struct Case {
    const char* name;
    ArrayParts<Chunked> parts;
    std::string message;
  };
  // No offset is null here; the nullable type alone is enough for a refusal.
  ArrayRef nullable_offsets = PrimitiveArray::from_values<uint64_t>(std::vector<uint64_t>{0, 5}, Validity::all_valid()).array();
  // Each case breaks one rule and keeps the rest, so the message tells which check spoke. In
  // "first offset" the offsets {1, 2} end at the outer length 2 and span 1 row, just like the
  // chunk, so only the start is wrong. In "cached count" the slot {0, 5} fits its one chunk and
  // only the cached copy has an entry too many.
  Case cases[] = {
      {"no slots", parts({0}, {}, 0), "Other error: ChunkedArray must have at least a chunk offsets slot"},
      {"nullable offsets", parts({0, 5}, {nullable_offsets, ints({1, 2, 3, 4, 5})}, 5),
       "Other error: ChunkedArray chunk offsets must be non-nullable u64, found u64?"},
      {"cached count", parts({0, 5, 5}, {u64s({0, 5}), ints({1, 2, 3, 4, 5})}, 5),
       "Other error: ChunkedArray chunk offsets slot length 2 does not match cached offsets length 3"},
      {"slot count", parts({0, 5}, {u64s({0, 5})}, 5),
       "Other error: ChunkedArray chunk offsets length 2 does not match 0 chunks"},
      {"last offset", parts({0, 4}, {u64s({0, 4}), ints({1, 2, 3, 4})}, 5),
       "Other error: ChunkedArray length 4 does not match outer length 5"},
      {"chunk dtype", parts({0, 1}, {u64s({0, 1}), ints({1}, Validity::all_valid())}, 1),
       "Other error: ChunkedArray chunk dtype i32? does not match outer dtype i32"},
      {"chunk span", parts({0, 2}, {u64s({0, 2}), ints({1})}, 2),
       "Other error: ChunkedArray chunk 0 len 1 does not match offsets span 2"},
      {"first offset", parts({1, 2}, {u64s({1, 2}), ints({1})}, 2),
       "Other error: ChunkedArray first chunk offset must be 0, found 1"},
  };
  for (Case& c : cases) {
    // The parts are moved out of the case, which is why the table is not const; the name and the
    // message stay usable.
    auto built = try_from_parts(std::move(c.parts));
    ASSERT_FALSE(built.ok()) << c.name;
    EXPECT_EQ(built.error().to_string(), c.message) << c.name;
  }
  ArrayRef a = chunked_of_lengths({1}).array();
  // A chunked array keeps its contents in its slots and owns no buffer, so even one empty handle
  // is too many.
  EXPECT_EQ(a.vtable().with_buffers(a, {BufferHandle()}).error().to_string(),
            "Other error: Array tarnel.chunked expects 0 buffers, got 1");
}

TEST(ChunkedArray, RebuildFromChildren) {
  // The children come in slot order, the offsets first and then the chunks. The number of chunks
  // is not passed separately: three children mean two chunks.
  auto build = [](DType dtype, uint64_t len, std::vector<ArrayRef> children, std::span<const uint8_t> metadata = {}) {
    ArrayChildrenVec kids(std::move(children));
    return array_plugin<ChunkedPlugin>().deserialize(dtype, len, metadata, {}, kids, array_library_session());
  };
  auto two = build(kI32, 5, {u64s({0, 2, 5}), ints({1, 2}), ints({3, 4, 5})});
  ASSERT_TRUE(two.ok()) << two.error().to_string();
  EXPECT_EQ(ChunkedArray::from_array(*two)->nchunks(), 2u);
  EXPECT_EQ(rows(*two), (std::vector<std::string>{"1i32", "2i32", "3i32", "4i32", "5i32"}));
  // An array without chunks still has its offsets child, holding the single entry 0.
  auto none = build(kI32, 0, {u64s({0})});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(ChunkedArray::from_array(*none)->nchunks(), 0u);

  // The encoding stores no metadata, so any byte at all is refused whatever its value.
  const uint8_t one_byte[] = {7};
  EXPECT_EQ(build(kI32, 0, {u64s({0})}, one_byte).error().to_string(),
            "Other error: ChunkedArray expects empty metadata, got 1 bytes");
  EXPECT_EQ(build(kI32, 0, {}).error().to_string(), "Other error: Chunked array needs at least one child");
  // Falling offsets whose last entry still matches the length must not wrap into a huge chunk length.
  EXPECT_EQ(build(kI32, 2, {u64s({0, 3, 2}), ints({1, 2, 3}), ints({})}).error().to_string(),
            "Other error: ChunkedArray chunk offsets must not decrease: offset 2 is 2 after 3");
}

TEST(ChunkedArray, FlatTypesExecuteChunkByChunk) {
  ExecutionCtx ctx(array_library_session());
  ChunkedArray c = chunked_of_lengths({2, 1});
  ArrayRef held = c.array();  // another handle: the steps must work on copies
  // This runs a single step by hand. It asks for the child in slot 1, the first chunk, to be
  // appended to a builder.
  auto step = held.vtable().execute(held, ctx);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(step->kind, ExecutionStep::Kind::AppendSlot);
  EXPECT_EQ(step->slot, 1u);
  // Progress is kept in the array the step returns, where the next slot is already 2, while `held`
  // must still say 1. Were the count shared, a second execution of `held` would start after the
  // first chunk and lose its rows.
  EXPECT_EQ(step->array.data<Chunked>().next_builder_slot, 2u);
  EXPECT_EQ(held.data<Chunked>().next_builder_slot, 1u);

  // The full execution repeats such steps over slots 1 and 2. It starts again from the first
  // chunk, although a step was already taken from the same array above.
  auto executed = execute_until_canonical(c.array(), ctx);
  ASSERT_TRUE(executed.ok()) << executed.error().to_string();
  EXPECT_TRUE(executed->is<Primitive>());
  EXPECT_EQ(rows(*executed), (std::vector<std::string>{"0i32", "1i32", "2i32"}));
}

// There is no slot to append, so no step could ever supply a row; the execution must still end in
// the canonical encoding of the type.
TEST(ChunkedArray, NoChunksExecuteToAnEmptyCanonicalArray) {
  ExecutionCtx ctx(array_library_session());
  auto executed = execute_until_canonical(tarnel_expect(ChunkedArray::try_new({}, kI32), "none"), ctx);
  ASSERT_TRUE(executed.ok());
  EXPECT_TRUE(executed->is<Primitive>());
  EXPECT_EQ(executed->len(), 0u);
}

TEST(ChunkedArray, StructsAreAssembledOverChunkedFields) {
  ExecutionCtx ctx(array_library_session());
  auto make = [](std::vector<int32_t> values, Validity validity) {
    // The count is read before `values` is moved into the field, because a moved-from vector no
    // longer has a dependable size.
    const uint64_t n = values.size();
    return tarnel_expect(StructArray::new_unchecked(FieldNames{"a"}, {ints(std::move(values))}, n, std::move(validity)),
                         "struct");
  };
  ArrayRef first = make({1, 2}, Validity::all_valid());
  // The row is null at the level of the struct, while its field still stores 3. Only the validity
  // of the struct can turn it into null in the expected rows.
  ArrayRef second = make({3}, Validity::all_invalid());
  auto executed =
      execute_until_canonical(tarnel_expect(ChunkedArray::try_new({first, second}, first.dtype()), "chunks"), ctx);
  ASSERT_TRUE(executed.ok()) << executed.error().to_string();
  StructArray s = *StructArray::from_array(*executed);
  // The field is not joined: the one struct refers to a chunked column made of the chunks' fields,
  // so no field value has to be copied.
  EXPECT_TRUE(s.field(0).is<Chunked>());
  // One chunk is all valid and the other all null, so no compact form fits the three rows.
  EXPECT_EQ(s.array().validity()->kind(), Validity::Kind::Array);
  EXPECT_EQ(rows(*executed), (std::vector<std::string>{"{a: 1i32}", "{a: 2i32}", "null"}));
}

// Lists and fixed-size lists read in several batches execute to one array
// whose elements stay chunked.
TEST(ChunkedArray, ListsAreAssembledOverChunkedElements) {
  ExecutionCtx ctx(array_library_session());
  // Row i spans offsets[i] to offsets[i + 1], so n rows take n + 1 offsets.
  const auto list = [](std::vector<int32_t> elements, std::vector<int32_t> offsets, Validity validity) {
    return tarnel_expect(ListArray::try_new(ints(std::move(elements)), ints(std::move(offsets)), std::move(validity), test::LibraryCtx()),
                         "list")
        .into_array();
  };
  // Two rows, [1, 2] and [3], over three elements.
  const ArrayRef first = list({1, 2, 3}, {0, 2, 3}, Validity::all_valid());
  // The second chunk is a list view with unused elements and a null row.
  const ArrayRef second =
      ListViewArray::new_unchecked(ints({9, 4, 9, 5}), ints({1, 3, 0}), ints({1, 1, 2}),
                                   Validity::from_array(BoolArray::from_bools({true, true, false}, Validity::non_nullable())
                                                            .into_array()))
          .into_array();
  auto executed =
      execute_until_canonical(tarnel_expect(ChunkedArray::try_new({first, second}, first.dtype()), "chunks"), ctx);
  ASSERT_TRUE(executed.ok()) << executed.error().to_string();
  const ListViewArray view = *ListViewArray::from_array(*executed);
  // The rows lie back to back in order without gaps, even though the second chunk came with gaps
  // and out of order.
  EXPECT_TRUE(view.is_zero_copy_to_list());
  EXPECT_TRUE(view.elements().is<Chunked>());
  // The offsets of the second chunk follow the three elements of the first: its rows start at 3, 4
  // and 5. The 9s are gone, so 4 and 5 are neighbours, and the null row has size 0 at the end of
  // the elements.
  EXPECT_EQ(rows(view.offsets()), (std::vector<std::string>{"0u64", "2u64", "3u64", "4u64", "5u64"}));
  EXPECT_EQ(rows(view.sizes()), (std::vector<std::string>{"2u64", "1u64", "1u64", "1u64", "0u64"}));
  EXPECT_EQ(rows(*executed), (std::vector<std::string>{"[1i32, 2i32]", "[3i32]", "[4i32]", "[5i32]", "null"}));
  // A chunk of constant lists claims its rows with no bytes behind them:
  // offsets for more rows than memory holds are an error, never a stop.
  const ArrayRef vast = ConstantArray::make(
      Scalar::list(DType::primitive(PType::I32, Nullability::NonNullable), {Scalar::from_i32(1)}, Nullability::Nullable),
      uint64_t{1} << 40);
  auto too_many =
      execute_until_canonical(tarnel_expect(ChunkedArray::try_new({first, vast}, first.dtype()), "vast"), ctx);
  ASSERT_FALSE(too_many.ok());
  // Only this part of the message is fixed.
  EXPECT_NE(too_many.error().to_string().find("memory allocation of"), std::string::npos)
      << too_many.error().to_string();
  // A column read in one batch is that batch's own list view.
  auto single = execute_until_canonical(tarnel_expect(ChunkedArray::try_new({first}, first.dtype()), "one"), ctx);
  ASSERT_TRUE(single.ok());
  EXPECT_FALSE(ListViewArray::from_array(*single)->elements().is<Chunked>());

  // The arguments are the elements, the list size, the validity and the number of lists: four
  // elements make two lists of 2.
  const ArrayRef pairs = FixedSizeListArray::new_(ints({1, 2, 3, 4}), 2, Validity::non_nullable(), 2);
  const ArrayRef pair = FixedSizeListArray::new_(ints({5, 6}), 2, Validity::non_nullable(), 1);
  auto fixed = execute_until_canonical(tarnel_expect(ChunkedArray::try_new({pairs, pair}, pairs.dtype()), "fsl"), ctx);
  ASSERT_TRUE(fixed.ok()) << fixed.error().to_string();
  EXPECT_TRUE(fixed->is<FixedSizeList>());
  // Row i starts at element 2 * i, so no offsets are needed and the elements can stay in their
  // chunks.
  EXPECT_TRUE(FixedSizeListArray::elements(*fixed).is<Chunked>());
  EXPECT_EQ(rows(*fixed), (std::vector<std::string>{"fixed_size<2>[1i32, 2i32]", "fixed_size<2>[3i32, 4i32]",
                                                  "fixed_size<2>[5i32, 6i32]"}));
}

// What a session's allocator handed out, in order.
class RecordingAllocator final : public HostAllocator {
 public:
  // One successful request. `data` is kept only to compare addresses and is never read through.
  struct Given {
    uint64_t len;
    Alignment alignment;
    const void* data;
  };
  TarnelResult<HostAllocation> allocate(uint64_t len, Alignment alignment) const override {
    // The request goes to the default allocator first, so a failed one returns early and leaves no
    // record.
    TN_ASSIGN_OR_RETURN(HostAllocation allocation, DefaultHostAllocator().allocate(len, alignment));
    const std::lock_guard lock(mutex_);
    // The address is noted before the allocation is handed on, since afterwards the caller owns
    // it.
    given_.push_back(Given{len, alignment, allocation.as_mut_bytes().data()});
    return allocation;
  }
  std::string_view name() const override { return "RecordingAllocator"; }
  // Returns a copy made under the lock, so the caller can walk it while further allocations are
  // recorded.
  std::vector<Given> given() const {
    const std::lock_guard lock(mutex_);
    return given_;
  }

 private:
  // `allocate` and `given` are both const, so the lock and the record they touch have to be
  // mutable.
  mutable std::mutex mutex_;
  mutable std::vector<Given> given_;
};

// The offsets and sizes of chunked lists are written into memory from the
// session's allocator, u64 elements at their alignment; a length whose bytes
// do not fit 64 bits fails before the allocator is asked.
TEST(ChunkedArray, ListOffsetsComeFromTheSessionsAllocator) {
  const auto allocator = std::make_shared<RecordingAllocator>();
  // The session is built here instead of taken from `array_library_session()`, so replacing its
  // memory part does not affect the other tests.
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  const TarnelSession session = assembly.build(kArrayLibrarySessionOrder);
  // This has to come before the execution below, which is meant to draw its memory from the
  // recording allocator.
  session.replace(MemorySession(allocator));
  ExecutionCtx ctx(session);
  const auto list = [](std::vector<int32_t> elements, std::vector<int32_t> offsets) {
    return tarnel_expect(ListArray::try_new(ints(std::move(elements)), ints(std::move(offsets)), Validity::non_nullable(),
                                            test::LibraryCtx()),
                         "list")
        .into_array();
  };
  // Two rows and one row: the offset 0 of the second chunk becomes 3, after the three elements of
  // the first.
  const ArrayRef first = list({1, 2, 3}, {0, 2, 3});
  const ArrayRef second = list({4}, {0, 1});
  auto executed = execute_until_canonical(*ChunkedArray::try_new({first, second}, first.dtype()), ctx);
  ASSERT_TRUE(executed.ok()) << executed.error().to_string();
  const ListViewArray view = *ListViewArray::from_array(*executed);
  EXPECT_EQ(rows(view.offsets()), (std::vector<std::string>{"0u64", "2u64", "3u64"}));
  EXPECT_EQ(rows(view.sizes()), (std::vector<std::string>{"2u64", "1u64", "1u64"}));
  // An array is matched to a request by the address of its values. The request must also have the
  // exact size, 3 * 8 = 24 bytes, and the alignment 8; values found at no recorded address count
  // as memory from elsewhere.
  const auto from_allocator = [&](const ArrayRef& values) {
    const void* data = PrimitiveArray::from_array(values)->as_slice<uint64_t>().data();
    for (const RecordingAllocator::Given& g : allocator->given()) {
      if (g.data == data) return g.len == 3 * sizeof(uint64_t) && g.alignment == Alignment(8);
    }
    return false;
  };
  EXPECT_TRUE(from_allocator(view.offsets()));
  EXPECT_TRUE(from_allocator(view.sizes()));

  // Counted after the first execution, so that any request made by the second one shows as a
  // difference.
  const size_t asked = allocator->given().size();
  // 2^61 rows and the two of `first` make 2305843009213693954, the length in the message. Times
  // eight bytes that is 2^64 + 16, which would wrap to 16 in 64 bits and pass for a tiny request.
  const ArrayRef vast = ConstantArray::make(
      Scalar::list(DType::primitive(PType::I32, Nullability::NonNullable), {Scalar::from_i32(1)}, Nullability::NonNullable),
      uint64_t{1} << 61);
  auto too_many = execute_until_canonical(*ChunkedArray::try_new({first, vast}, first.dtype()), ctx);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().to_string(),
            "Other error: Typed host allocation overflow for type u64 and len 2305843009213693954");
  EXPECT_EQ(allocator->given().size(), asked);
}

TEST(ChunkedArray, AppendsEveryChunk) {
  ExecutionCtx ctx(array_library_session());
  ChunkedArray c = chunked_of_lengths({2, 0, 3});
  // The builder starts with room for nothing and has to grow while the chunks arrive. The empty
  // chunk in the middle must add no row and not end the walk.
  auto builder = builder_with_capacity(kI32, 0);
  ASSERT_TRUE(c.array().append_to_builder(*builder, ctx).ok());
  EXPECT_EQ(rows(builder->finish()), (std::vector<std::string>{"0i32", "1i32", "2i32", "3i32", "4i32"}));
}

// Builds the test function with the number of arguments a case needs; the other options keep their
// defaults.
ScalarFnRef test_fn(Arity arity) {
  test::TestOptions options;
  options.arity = arity;
  return make_scalar_fn<test::TestFn>(std::move(options));
}

// Chunks long enough on average that a function runs over each alone.
constexpr int kLong = 4'096;

TEST(ChunkedArray, AOneArgumentFunctionIsPushedIntoTheChunks) {
  // 5 * 4096 = 20480 rows in three chunks average 6826, enough to count as long even with the
  // empty chunk included.
  ChunkedArray c = chunked_of_lengths({2 * kLong, 0, 3 * kLong});
  ArrayRef parent = tarnel_expect(ScalarFnArray::try_new(test_fn(Arity::exact(1)), {c.array()}), "fn");
  // The chunked child is asked to rewrite its parent. The second argument is its position among
  // the children of that parent.
  auto pushed = c.array().reduce_parent(parent, 0);
  ASSERT_TRUE(pushed.ok() && pushed->has_value()) << (pushed.ok() ? "none" : pushed.error().to_string());
  ChunkedArray out = *ChunkedArray::from_array(**pushed);
  // The empty chunk keeps its place, so the chunks of the result match those of the column one to
  // one.
  ASSERT_EQ(out.nchunks(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out.chunk(i).len(), c.chunk(i).len());
    // Each chunk is now the function itself over one chunk, still to be executed; the rewrite
    // computes no values.
    EXPECT_EQ(out.chunk(i).encoding_id(), test::TestFn::id());
  }
}

TEST(ChunkedArray, OtherArgumentsMustBeConstantsToPushDown) {
  ChunkedArray c = chunked_of_lengths({2 * kLong, 3 * kLong});
  ArrayRef constant = ConstantArray::make(Scalar::from_i32(1), 5 * kLong);
  ArrayRef with_constant = tarnel_expect(ScalarFnArray::try_new(test_fn(Arity::exact(2)), {constant, c.array()}), "fn");
  // The chunked array is the second argument here, so its position is 1.
  auto pushed = c.array().reduce_parent(with_constant, 1);
  ASSERT_TRUE(pushed.ok() && pushed->has_value());
  ChunkedArray out = *ChunkedArray::from_array(**pushed);
  ASSERT_EQ(out.nchunks(), 2u);
  // A constant can be cut without touching data: each chunk gets the same value at its own length,
  // here 3 * 4096 = 12288 rows instead of all 20480.
  EXPECT_EQ(as_constant(ScalarFnArray::from_array(out.chunk(1))->children()[0])->to_string(), "1i32");
  EXPECT_EQ(ScalarFnArray::from_array(out.chunk(1))->children()[0].len(), 3u * kLong);

  // An ordinary array of the full length is left alone, even though its rows would match. An empty
  // result without an error means that the parent is kept as it was.
  ArrayRef flat = ints(std::vector<int32_t>(5 * kLong, 1));
  ArrayRef with_array = tarnel_expect(ScalarFnArray::try_new(test_fn(Arity::exact(2)), {flat, c.array()}), "fn");
  auto kept = c.array().reduce_parent(with_array, 1);
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept->has_value());
}

// Columns of one batched read are cut at the same rows: a function of two of
// them runs chunk by chunk; other cuts would need a concatenation first.
TEST(ChunkedArray, ChunkedArgumentsCutAlikeArePushedDownTogether) {
  ChunkedArray c = chunked_of_lengths({2 * kLong, 3 * kLong});
  ChunkedArray same = chunked_of_lengths({2 * kLong, 3 * kLong});
  ArrayRef both = tarnel_expect(ScalarFnArray::try_new(test_fn(Arity::exact(2)), {c.array(), same.array()}), "fn");
  auto pushed = c.array().reduce_parent(both, 0);
  ASSERT_TRUE(pushed.ok() && pushed->has_value());
  ChunkedArray out = *ChunkedArray::from_array(**pushed);
  ASSERT_EQ(out.nchunks(), 2u);
  // The second argument is the other column's own chunk, neither sliced nor copied.
  EXPECT_TRUE(ScalarFnArray::from_array(out.chunk(1))->children()[1].ptr_eq(same.chunk(1)));

  // The total length and the number of chunks are the same as in `c`; only the boundary differs,
  // 12288 against 8192. Comparing counts alone would pair chunks of unequal length.
  ChunkedArray other = chunked_of_lengths({3 * kLong, 2 * kLong});
  ArrayRef misaligned =
      tarnel_expect(ScalarFnArray::try_new(test_fn(Arity::exact(2)), {c.array(), other.array()}), "fn");
  auto kept = c.array().reduce_parent(misaligned, 0);
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept->has_value());

  // The rows come out as over the whole columns.
  ExecutionCtx ctx(array_library_session());
  ArrayRef sum = binary_array(c.array(), same.array(), Operator::Add).value();
  // `total` is a named variable because the span below points into it and must not outlive it.
  const PrimitiveArray total = PrimitiveArray::from_array(execute_until_canonical(sum, ctx).value()).value();
  const std::span<const int32_t> values = total.as_slice<int32_t>();
  ASSERT_EQ(values.size(), 5u * kLong);
  // Row i holds i in both columns, so the sum is 2 * i, at most 40958. A chunk that is lost,
  // repeated or swapped shows as a wrong value at its first row.
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], 2 * static_cast<int32_t>(i)) << "row " << i;
}

// Short canonical chunks are cheaper concatenated than run one by one; short
// chunks of another encoding still run alone, where their own kernels apply.
TEST(ChunkedArray, ShortCanonicalChunksAreConcatenatedFirst) {
  // Both columns are cut alike, so the cuts are no reason to refuse. The average of 2.5 rows per
  // chunk is what keeps the function from being pushed down.
  ChunkedArray c = chunked_of_lengths({2, 3});
  ChunkedArray same = chunked_of_lengths({2, 3});
  ArrayRef both = tarnel_expect(ScalarFnArray::try_new(test_fn(Arity::exact(2)), {c.array(), same.array()}), "fn");
  auto kept = c.array().reduce_parent(both, 0);
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept->has_value());

  ExecutionCtx ctx(array_library_session());
  // Refusing the rewrite must not change the answer: the sum still comes out right by the other
  // route.
  ArrayRef sum = binary_array(c.array(), same.array(), Operator::Add).value();
  EXPECT_EQ(rows(execute_until_canonical(sum, ctx).value()),
            (std::vector<std::string>{"0i32", "2i32", "4i32", "6i32", "8i32"}));

  // These chunks are just as short, 2 and 3 rows, but their encoding is constant, which is not a
  // canonical one. The function is therefore pushed into both of them.
  ArrayRef constants = tarnel_expect(ChunkedArray::try_new({ConstantArray::make(Scalar::from_i32(1), 2),
                                                           ConstantArray::make(Scalar::from_i32(2), 3)},
                                                          kI32),
                                     "chunks");
  ArrayRef over_constants = tarnel_expect(ScalarFnArray::try_new(test_fn(Arity::exact(1)), {constants}), "fn");
  auto pushed = constants.reduce_parent(over_constants, 0);
  ASSERT_TRUE(pushed.ok() && pushed->has_value());
  EXPECT_EQ(ChunkedArray::from_array(**pushed)->nchunks(), 2u);
}

}  // namespace
}  // namespace tarnel
