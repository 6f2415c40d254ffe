// The view builder: blocks, whole-array appends with and without a
// utilization threshold, and compaction built on it.
#include <gtest/gtest.h>

#include "arrays/varbin/varbin_fixtures.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/builders/varbinview_builder.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using test::Strings;

// Fills view builders from single values, scalars and whole arrays, then inspects the finished
// array's buffers as well as its strings. Values of up to 12 bytes live in their views; longer
// ones go into the builder's own blocks or stay in buffers shared with an appended array. With a
// utilization threshold, each incoming buffer is kept, sliced to its used range, copied or
// dropped, and compaction shows the same choices. Comparing strings alone would miss wasted
// memory, so buffer counts, lengths and offsets are checked too.
const DType kUtf8 = DType::utf8(Nullability::NonNullable);
const DType kUtf8Null = DType::utf8(Nullability::Nullable);

// Lists the length of each data buffer in index order. This is the number of bytes filled, not the
// room the block was allocated with.
std::vector<size_t> block_sizes(const VarBinViewArray& a) {
  std::vector<size_t> out;
  for (const BufferHandle& b : *a.buffers()) out.push_back(b.len());
  return out;
}

TEST(VarBinViewBuilder, ShortValuesStayInTheirViews) {
  auto b = VarBinViewBuilder::with_capacity(kUtf8, 2);
  // Exactly 12 bytes, the longest value that still fits in a view, so no block is started; the
  // 13-byte value below needs one.
  b->append_value("twelve bytes");
  // Finishing hands out the rows so far and leaves the builder empty but usable: the second result
  // holds just the value appended after this.
  VarBinViewArray only_short = b->finish_varbinview();
  EXPECT_EQ(only_short.data().nbuffers(), 0u);
  b->append_value("thirteen byte");
  VarBinViewArray one_long = b->finish_varbinview();
  EXPECT_EQ(one_long.data().nbuffers(), 1u);
  EXPECT_EQ(test::strings_of(one_long.array()), (Strings{"thirteen byte"}));
}

TEST(VarBinViewBuilder, BlocksGrowAndNeverSplitAValue) {
  auto b = VarBinViewBuilder::with_capacity(kUtf8, 0);
  const std::string thirteen(13, 'x');
  // 315 values of 13 bytes fill 4095 bytes, so a block of 4096 has one byte left. Value 316 opens
  // a new block instead of being split across two.
  for (int i = 0; i < 316; ++i) b->append_value(thirteen);
  EXPECT_EQ(block_sizes(b->finish_varbinview()), (std::vector<size_t>{315 * 13, 13}));

  auto big = VarBinViewBuilder::with_capacity(kUtf8, 0);
  big->append_value(std::string(5000, 'y'));    // its own block of 5000
  big->append_value(std::string(8000, 'z'));    // does not fit: the next block is 8192
  big->append_value(std::string(192, 'w'));     // fits behind it
  big->append_value(std::string(13, 'v'));      // next: 16384
  EXPECT_EQ(block_sizes(big->finish_varbinview()), (std::vector<size_t>{5000, 8192, 13}));
}

TEST(VarBinViewBuilder, TableOperations) {
  auto b = VarBinViewBuilder::with_capacity(kUtf8Null, 4);
  // A zero is an empty string in a valid row, while the null after it is a missing one; the
  // expected strings below keep the two apart.
  b->append_zeros(1);
  b->append_nulls(1);
  // A scalar must match the builder's dtype including nullability, hence into_nullable. The same
  // kind of scalar without it is refused a few lines down.
  ASSERT_TRUE(b->append_scalar(Scalar::from_str("a value longer than twelve").into_nullable()).ok());
  ASSERT_TRUE(b->append_scalar(Scalar::null(kUtf8Null)).ok());
  EXPECT_EQ(b->append_scalar(Scalar::from_str("x")).error().to_string(),
            "Other error: VarBinViewBuilder expected scalar with dtype utf8?, got utf8");
  EXPECT_EQ(test::strings_of(b->finish()),
            (Strings{"", std::nullopt, "a value longer than twelve", std::nullopt}));
  EXPECT_STOPS(VarBinViewBuilder(DType::boolean(Nullability::NonNullable), 0, 0.0),
               "VarBinViewBuilder DType must be Utf8 or Binary.");
}

TEST(VarBinViewBuilder, ZerosNullsAndScalars) {
  auto zeros = VarBinViewBuilder::with_capacity(kUtf8, 0);
  zeros->append_zeros(3);
  EXPECT_EQ(test::strings_of(zeros->finish()), (Strings{"", "", ""}));

  auto nulls = VarBinViewBuilder::with_capacity(kUtf8Null, 0);
  nulls->append_nulls(2);
  ArrayRef two_nulls = nulls->finish();
  EXPECT_EQ(test::strings_of(two_nulls), (Strings{std::nullopt, std::nullopt}));
  // The view behind a null row is an empty view and not leftover data, so code that walks the
  // views without the validity finds no stray buffer reference.
  EXPECT_TRUE(VarBinViewArray::from_array(two_nulls)->views()[1].is_empty_view());

  auto b = VarBinViewBuilder::with_capacity(kUtf8, 0);
  const Scalar binary =
      *Scalar::try_new(DType::binary(Nullability::NonNullable), ScalarValue::binary(test::buffer_of("x")));
  EXPECT_EQ(b->append_scalar(binary).error().to_string(),
            "Other error: VarBinViewBuilder expected scalar with dtype utf8, got binary");
  // The refused scalar must leave nothing behind. A view pushed before the dtype check would show
  // up here as a length of 1.
  EXPECT_EQ(b->len(), 0u);
}

TEST(VarBinViewBuilderDeathTest, NullsIntoANonNullableBuilderStop) {
  auto b = VarBinViewBuilder::with_capacity(kUtf8, 0);
  // The unchecked variant still refuses a null when the dtype cannot hold one, and it stops the
  // process instead of returning an error.
  EXPECT_STOPS(b->append_nulls_unchecked(1), "cannot append null to non-nullable builder");
}

// While no null has been added, the validity is just a count of valid rows. Reserving must not
// turn it into bits; the first null does that, and the second reserve then runs on the bits.
TEST(VarBinViewBuilder, ReserveKeepsTheValidityACount) {
  auto b = VarBinViewBuilder::with_capacity(kUtf8Null, 0);
  b->append_value("a");
  b->reserve(100);
  EXPECT_FALSE(b->validity().is_materialized());
  ASSERT_TRUE(b->append_scalar(Scalar::null(kUtf8Null)).ok());
  EXPECT_TRUE(b->validity().is_materialized());
  b->reserve(100);
  EXPECT_EQ(test::strings_of(b->finish()), (Strings{"a", std::nullopt}));
}

TEST(VarBinViewBuilder, BuilderWithCapacityMakesViewBuilders) {
  auto b = builder_with_capacity(DType::binary(Nullability::NonNullable), 0);
  // The factory picks the builder from the dtype, and the cast by kind confirms that Binary, like
  // Utf8, gets a view builder.
  EXPECT_NE(builder_as<VarBinViewBuilder>(*b), nullptr);
  EXPECT_EQ(b->finish().len(), 0u);
}

TEST(VarBinViewBuilder, AppendingAnArraySharesItsBuffers) {
  ExecutionCtx ctx(array_library_session());
  VarBinViewArray source = test::views({"first long value here", "tiny", "second long value here"}, kUtf8);
  auto b = VarBinViewBuilder::with_capacity(kUtf8, 0);
  // This value is longer than 12 bytes, so it takes a block of its own as buffer 0. The appended
  // array's buffer 0 therefore becomes buffer 1, and its views must be renumbered; the strings
  // below would come out wrong otherwise.
  b->append_value("a value of the builder itself");
  ASSERT_TRUE(source.array().append_to_builder(*b, ctx).ok());
  VarBinViewArray out = b->finish_varbinview();
  ASSERT_EQ(out.data().nbuffers(), 2u);
  EXPECT_EQ(out.data().buffer(1).data(), source.data().buffer(0).data());  // shared, not copied
  EXPECT_EQ(test::strings_of(out.array()),
            (Strings{"a value of the builder itself", "first long value here", "tiny", "second long value here"}));
}

// Short slices of a long array, appended one by one (the runs of a zip):
// the builder keeps their bytes, not the whole buffer once per slice.
TEST(VarBinViewBuilder, AppendingShortSlicesKeepsAboutTheirBytesOnly) {
  ExecutionCtx ctx(array_library_session());
  Strings values;
  for (int i = 0; i < 1000; ++i) values.push_back("https://example.org/item/" + std::to_string(100000 + i));
  const VarBinViewArray source = test::views(values, kUtf8);
  auto b = VarBinViewBuilder::with_capacity(kUtf8, 500);
  Strings expected;
  // Steps over every other row, so the slices are not neighbours and each append brings a single
  // row that still refers to the source's whole buffer.
  for (uint64_t row = 0; row < 1000; row += 2) {
    ASSERT_TRUE(source.array().slice(row, row + 1).value().append_to_builder(*b, ctx).ok());
    expected.push_back(values[row]);
  }
  const VarBinViewArray out = b->finish_varbinview();
  uint64_t kept = 0;
  for (const size_t size : block_sizes(out)) kept += size;
  // Each value is 31 bytes, so the 500 rows need 15500 and the limit is 31000, the size of all
  // source values together. Keeping the source's buffer once per slice would add up to about 15.5
  // million.
  EXPECT_LE(kept, 2 * 500 * values[0]->size());
  EXPECT_EQ(test::strings_of(out.array()), expected);
}

TEST(VarBinViewBuilder, AppendToAnotherBuilderKindIsAnError) {
  ExecutionCtx ctx(array_library_session());
  VarBinViewArray source = test::views({"x"}, kUtf8);
  auto other = builder_with_capacity(DType::boolean(Nullability::NonNullable), 0);
  // Calls the encoding's function directly with a Bool builder. The mismatch comes back as an
  // error and does not stop the process.
  EXPECT_EQ(VarBinView::append_to_builder(source.data(), source.array(), *other, ctx).error().to_string(),
            "Other error: append_to_builder for VarBinView requires a VarBinViewBuilder");
}

TEST(VarBinViewBuilder, AllNullArrayWithoutThresholdKeepsItsBuffers) {
  ExecutionCtx ctx(array_library_session());
  VarBinViewArray full = test::views({"first long value here"}, kUtf8Null);
  // Reuses the views and buffers of the full array under a validity that makes each row null, so
  // the buffer is still attached although no valid row needs it.
  VarBinViewArray all_null = VarBinViewArray::new_handle_unchecked(full.views_handle(), full.buffers(), kUtf8Null,
                                                                   Validity::all_invalid());
  auto b = VarBinViewBuilder::with_capacity(kUtf8Null, 0);
  ASSERT_TRUE(b->extend_from_varbinview(all_null, ctx).ok());
  VarBinViewArray out = b->finish_varbinview();
  // Without a threshold the usage is not examined and the buffer is carried along. Compaction of
  // an all-null array, tested at the end, drops it.
  EXPECT_EQ(out.data().nbuffers(), 1u);
  EXPECT_EQ(out.validity().kind(), Validity::Kind::AllInvalid);
}

// Rows that use a slice of one buffer and nothing of another.
VarBinViewArray partly_used(Validity validity, DType dtype) {
  // Buffer 0: 100 filler bytes, then two values of 20 bytes; buffer 1: referenced by nobody valid.
  std::string data0 = std::string(100, '.') + std::string(20, 'a') + std::string(20, 'b');
  std::string data1(64, 'c');
  // Rows 0 and 1 use the last 40 bytes of buffer 0, row 2 the first 20 of buffer 1, and "short"
  // sits in its view, so the index 0 given for it counts for nothing. The caller's validity for
  // row 2 decides whether buffer 1 is used at all.
  const BinaryView views[] = {
      BinaryView::make_view(test::bytes_of(std::string_view(data0).substr(100, 20)), 0, 100),
      BinaryView::make_view(test::bytes_of(std::string_view(data0).substr(120, 20)), 0, 120),
      BinaryView::make_view(test::bytes_of(std::string_view(data1).substr(0, 20)), 1, 0),
      BinaryView::make_view(test::bytes_of("short"), 0, 0),
  };
  return VarBinViewArray::new_unchecked(Buffer<BinaryView>::copy_from(views),
                                        {test::buffer_of(data0), test::buffer_of(data1)}, std::move(dtype),
                                        std::move(validity));
}

TEST(VarBinViewBuilder, ThresholdSlicesAndRewritesBuffers) {
  ExecutionCtx ctx(array_library_session());
  // Row 2 is null, and it is the only row that refers to buffer 1.
  ArrayRef bits = BoolArray::from_bools({true, true, false, true}, Validity::non_nullable()).into_array();
  VarBinViewArray source = partly_used(Validity::from_array(bits), kUtf8Null);
  // Buffer 0 as a whole scores 40/140, about 0.29, below the threshold of 0.5. Its used range
  // scores 40/40, so cutting to that range is enough and no value is copied.
  auto b = VarBinViewBuilder::with_utilization_threshold(kUtf8Null, 4, 0.5);
  ASSERT_TRUE(b->extend_from_varbinview(source, ctx).ok());
  VarBinViewArray out = b->finish_varbinview();
  // Buffer 0 is used 40 of 140 bytes, its range [100, 140) fully: sliced. Buffer 1: dropped.
  ASSERT_EQ(out.data().nbuffers(), 1u);
  EXPECT_EQ(out.data().buffer(0).len(), 40u);
  // The slice starts at old offset 100, which is subtracted from the views: 100 becomes 0 and 120
  // becomes 20.
  EXPECT_EQ(out.views()[0].offset(), 0u);
  EXPECT_EQ(out.views()[1].offset(), 20u);
  EXPECT_TRUE(out.views()[2].is_empty_view());  // null row into a dropped buffer
  EXPECT_EQ(test::strings_of(out.array()),
            (Strings{std::string(20, 'a'), std::string(20, 'b'), std::nullopt, "short"}));
}

TEST(VarBinViewBuilder, ThresholdSlicesOrCopiesEachBuffer) {
  ExecutionCtx ctx(array_library_session());
  // With no nulls row 2 counts as well, so buffer 1 is now used and must survive, unlike in the
  // test above.
  VarBinViewArray source = partly_used(Validity::non_nullable(), kUtf8);
  auto b = VarBinViewBuilder::with_utilization_threshold(kUtf8, 4, 0.5);
  ASSERT_TRUE(b->extend_from_varbinview(source, ctx).ok());
  VarBinViewArray out = b->finish_varbinview();
  // Buffer 0 sliced to [100, 140); buffer 1 (20 of 64 bytes, range 20 of 20) sliced too.
  EXPECT_EQ(block_sizes(out), (std::vector<size_t>{40, 20}));
  EXPECT_EQ(test::strings_of(out.array()),
            (Strings{std::string(20, 'a'), std::string(20, 'b'), std::string(20, 'c'), "short"}));

  // Utilization cannot exceed 1.0, so with 1.01 even a fully used range fails. This forces the
  // copying path for both buffers.
  auto strict = VarBinViewBuilder::with_utilization_threshold(kUtf8, 4, 1.01);
  ASSERT_TRUE(strict->extend_from_varbinview(source, ctx).ok());
  VarBinViewArray copied = strict->finish_varbinview();
  ASSERT_EQ(copied.data().nbuffers(), 1u);  // every value copied into one new block
  // Three values of 20 bytes are copied; "short" adds nothing because it stays in its view.
  EXPECT_EQ(copied.data().buffer(0).len(), 60u);
  EXPECT_EQ(test::strings_of(copied.array()), test::strings_of(source.array()));
}

// The null row's view points at offset 0, but the kept slice starts at 100. Subtracting 100 from
// its unsigned offset would wrap around, so the view has to be replaced and not shifted.
TEST(VarBinViewBuilder, NullViewBelowASlicedRangeBecomesEmpty) {
  ExecutionCtx ctx(array_library_session());
  std::string data = std::string(100, '.') + std::string(40, 'a');
  const BinaryView views[] = {
      BinaryView::make_view(test::bytes_of(std::string_view(data).substr(0, 20)), 0, 0),  // null row
      BinaryView::make_view(test::bytes_of(std::string_view(data).substr(100, 40)), 0, 100),
  };
  ArrayRef bits = BoolArray::from_bools({false, true}, Validity::non_nullable()).into_array();
  VarBinViewArray source = VarBinViewArray::new_unchecked(Buffer<BinaryView>::copy_from(views),
                                                          {test::buffer_of(data)}, kUtf8Null,
                                                          Validity::from_array(bits));
  auto b = VarBinViewBuilder::with_utilization_threshold(kUtf8Null, 2, 0.5);
  ASSERT_TRUE(b->extend_from_varbinview(source, ctx).ok());
  VarBinViewArray out = b->finish_varbinview();
  EXPECT_TRUE(out.views()[0].is_empty_view());
  EXPECT_EQ(out.views()[1].offset(), 0u);
}

// push returns the index of the buffer in the set. The key is the start address with the length,
// so equal contents in other memory count as a new buffer, and pushing the same one twice yields
// the same index.
TEST(DedupBlockSet, BuffersAreIdentifiedByWhereTheyAre) {
  DedupBlockSet set;
  ByteBuffer a = test::buffer_of("same bytes");
  ByteBuffer copy = test::buffer_of("same bytes");
  EXPECT_EQ(set.push(a), 0u);
  EXPECT_EQ(set.push(a), 0u);
  EXPECT_EQ(set.push(copy), 1u);
  EXPECT_EQ(set.push(a.slice(0, 4)), 2u);  // same start, other length
  EXPECT_EQ(std::move(set).into_shared()->size(), 3u);
}

// ---- compaction ------------------------------------------------------------------

struct CompactCase {
  std::string name;
  uint64_t rows;
  // The test gives each row the same bytes from the start of the buffer, so usage is the sum over
  // the rows and not the number of distinct bytes.
  uint64_t used_bytes_per_row;  // each row one value of this length (> 12)
  uint64_t buffer_len;
  // Tells whether compaction must return a new array; false means the very same array comes back.
  bool rewritten;
};

TEST(VarBinViewCompact, DecidesByBytesPerRowThenUtilization) {
  ExecutionCtx ctx(array_library_session());
  // Up to 128 buffer bytes per row nothing is rewritten, however poor the use: 20 of 128 stays.
  // Above that, utilization decides: two rows of 129 use 258 bytes, and 258/516 is exactly 0.5 and
  // kept, while 258/517 falls just below and is rewritten.
  const CompactCase cases[] = {
      {"128 bytes per row", 1, 20, 128, false},
      {"129 bytes per row, poorly used", 1, 20, 129, true},
      {"exactly half used", 2, 129, 516, false},
      {"just below half", 2, 129, 517, true},
  };
  for (const CompactCase& c : cases) {
    std::string data(c.buffer_len, 'q');
    BufferMut<BinaryView> views = BufferMut<BinaryView>::with_capacity_aligned(c.rows, Alignment(16));
    for (uint64_t r = 0; r < c.rows; ++r) {
      views.push(BinaryView::make_view(test::bytes_of(std::string_view(data).substr(0, c.used_bytes_per_row)), 0, 0));
    }
    VarBinViewArray a =
        VarBinViewArray::new_unchecked(std::move(views).freeze(), {test::buffer_of(data)}, kUtf8, Validity::non_nullable());
    auto compacted = a.compact_buffers(ctx);
    ASSERT_TRUE(compacted.ok());
    // Identity shows which path ran, since the strings are equal on both.
    EXPECT_EQ(!compacted->array().ptr_eq(a.array()), c.rewritten) << c.name;
    EXPECT_EQ(test::strings_of(compacted->array()), test::strings_of(a.array())) << c.name;
  }
}

TEST(VarBinViewCompact, EdgeForms) {
  ExecutionCtx ctx(array_library_session());
  VarBinViewArray no_buffers = test::views({"a", "b"}, kUtf8);
  EXPECT_TRUE(no_buffers.compact_buffers(ctx)->array().ptr_eq(no_buffers.array()));

  // Empty buffers hold nothing to save, yet they still take up an index, and compaction removes
  // them.
  auto empty_buffers = VarBinViewArray::try_new({}, {ByteBuffer(), ByteBuffer()}, kUtf8, Validity::non_nullable(), ctx);
  auto rewritten = empty_buffers->compact_buffers(ctx);
  EXPECT_EQ(rewritten->data().nbuffers(), 0u);

  // With zero rows there is no bytes-per-row figure to compare, and the buffer must still go
  // because no view refers to it.
  auto no_rows = VarBinViewArray::try_new({}, {test::buffer_of("unused bytes")}, kUtf8, Validity::non_nullable(), ctx);
  EXPECT_EQ(no_rows->compact_buffers(ctx)->data().nbuffers(), 0u);

  std::string data(300, 'z');
  // The view covers 200 of the 300 bytes. Counted as used, that would be 0.67 and the buffer would
  // be kept; since the row is null it counts as 0, the buffer is dropped and the view becomes
  // empty.
  const BinaryView view = BinaryView::make_view(test::bytes_of(std::string_view(data).substr(0, 200)), 0, 0);
  VarBinViewArray all_null = VarBinViewArray::new_unchecked(Buffer<BinaryView>::copy_from({view}),
                                                            {test::buffer_of(data)}, kUtf8Null,
                                                            Validity::all_invalid());
  auto nulls = all_null.compact_buffers(ctx);
  EXPECT_EQ(nulls->data().nbuffers(), 0u);
  EXPECT_TRUE(nulls->views()[0].is_empty_view());
}

}  // namespace
}  // namespace tarnel
