// The encoding tree of an array, its compact displays and byte sizes.
#include <gtest/gtest.h>

#include "array/device_buffer_fake.hpp"
#include "tarnel/array/array/adapter_impl.hpp"
#include "tarnel/array/array/foreign.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/display/array_display.hpp"
#include "tarnel/array/display/human_bytes.hpp"
#include "tarnel/array/display/tree_display.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/stats/trace_warn.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Checks the text shown for arrays: byte sizes, the encoding tree with its statistics, sizes,
// buffers and metadata, and the short value lists. A tree is assembled from extractors, and the
// tests run either all of them, a chosen few through TreeDisplay, or a single one writing straight
// into a string. Most expected strings are complete, so a change in spacing or in the order of
// parts shows up here.
ArrayRef u8s(std::vector<uint8_t> values, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<uint8_t>(std::span<const uint8_t>(values), std::move(validity)).into_array();
}

// Statistics can be added through a const reference, and later displays of the same array show
// them.
void set(const ArrayRef& a, Stat stat, Scalar value) { a.statistics().set(stat, StatValue{std::move(value)}); }

TEST(FormatByteSize, DecimalUnitsWithTwoDecimalsUnlessWhole) {
  // Units step by 1000, and a whole multiple drops its decimals, so 2000000 is 2 MB but 1500 is
  // 1.50 kB. The unit is chosen before rounding: 999999 is 999.999 kB, which prints as 1000.00 kB
  // and does not move up to 1 MB.
  const std::pair<uint64_t, std::string> cases[] = {
      {0, "0 B"},          {999, "999 B"},      {1000, "1 kB"},           {1234, "1.23 kB"},
      {1500, "1.50 kB"},   {999999, "1000.00 kB"}, {2'000'000, "2 MB"},  {uint64_t{1} << 60, "1.15 EB"},
      {UINT64_MAX, "18.45 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_byte_size(bytes), text) << bytes;
}

TEST(TreeDisplay, WorkedExample) {
  const ArrayRef a = u8s({1, 2, 3});
  EXPECT_EQ(TreeDisplay::with_all_extractors(a).to_string(),
            "root: tarnel.primitive(u8, len=3) nbytes=3 B (100.00%)\n"
            "  metadata: ptype: u8\n"
            "  buffer: values host 3 B (align=1) (100.00%)\n");
  set(a, Stat::Min, Scalar::from_u8(1));
  set(a, Stat::Max, Scalar::from_u8(3));
  // Displaying computes no statistics. Min and max appear only now that they are set, at the end
  // of the header line.
  EXPECT_EQ(TreeDisplay::with_all_extractors(a).to_string(),
            "root: tarnel.primitive(u8, len=3) nbytes=3 B (100.00%) [min=1u8, max=3u8]\n"
            "  metadata: ptype: u8\n"
            "  buffer: values host 3 B (align=1) (100.00%)\n");
}

TEST(TreeDisplay, DecimalMetadataNamesTheTypeAndTheStorage) {
  const int64_t values[] = {1, 2};
  const ArrayRef a = DecimalArray::new_unchecked(Buffer<int64_t>::copy_from(std::span<const int64_t>(values)),
                                                DecimalDType(10, 2), Validity::non_nullable());
  EXPECT_NE(TreeDisplay::with_all_extractors(a).to_string().find(
                "\n  metadata: decimal_dtype: decimal(10,2), values_type: i64\n"),
            std::string::npos)
      << TreeDisplay::with_all_extractors(a).to_string();
}

TEST(TreeDisplay, EncodingMetadataLine) {
  const DType u8 = DType::primitive(PType::U8, Nullability::NonNullable);
  const ArrayRef offsets = u8s({0, 1});
  const ArrayRef sizes = u8s({1, 1});
  // A fixed-size list of size 0 cannot derive its length from its elements, so it stores it: 3
  // rows give degenerate_len 3. With size 1 the elements settle the length and the field stays 0.
  const std::pair<ArrayRef, std::string> cases[] = {
      {ChunkedArray::new_unchecked({u8s({1}), u8s({2, 3})}, u8), "nchunks: 2"},
      {ChunkedArray::new_unchecked({}, u8), "nchunks: 0"},
      {*FilterArray::try_new(u8s({1, 2, 3, 4}), Mask::from_indices(4, {1, 3})), "mask_len: 4"},
      {FixedSizeListArray::new_unchecked(u8s({}), 0, Validity::non_nullable(), 3), "degenerate_len: 3"},
      {FixedSizeListArray::new_unchecked(u8s({1, 2}), 1, Validity::non_nullable(), 2), "degenerate_len: 0"},
      {ListViewArray::new_unchecked(u8s({1, 2}), offsets, sizes, Validity::non_nullable()).into_array(),
       "is_zero_copy_to_list: false"},
      {ListViewArray::new_unchecked(u8s({1, 2}), offsets, sizes, Validity::non_nullable(), true).into_array(),
       "is_zero_copy_to_list: true"},
  };
  for (const auto& [array, text] : cases) {
    const std::string tree = TreeDisplay::with_all_extractors(array).to_string();
    // The newlines on both sides make this match a whole line at the root's indent, so a child's
    // metadata or a longer value cannot match.
    EXPECT_NE(tree.find("\n  metadata: " + text + "\n"), std::string::npos) << tree;
  }
}

// The header's statistics list alone.
std::string stats_of(const ArrayRef& a) {
  std::string out;
  // An empty ancestor list stands for a root.
  StatsExtractor().write_header(a, {}, out);
  return out;
}

TEST(TreeDisplay, StatisticsList) {
  EXPECT_EQ(stats_of(u8s({1})), "");
  // Only a nullable array reports its validity; the non-nullable one above prints nothing, not
  // even brackets.
  EXPECT_EQ(stats_of(u8s({1}, Validity::all_valid())), " [all_valid]");

  const ArrayRef counted = u8s({1});
  set(counted, Stat::NullCount, Scalar::from_u64(0));
  set(counted, Stat::NaNCount, Scalar::from_u64(0));
  set(counted, Stat::IsConstant, Scalar::from_bool(true));
  // A null count is shown even when it is 0, while a NaN count of 0 is left out.
  EXPECT_EQ(stats_of(counted), " [nulls=0, const]");

  const ArrayRef sorted = u8s({1});
  set(sorted, Stat::IsStrictSorted, Scalar::from_bool(false));
  set(sorted, Stat::IsSorted, Scalar::from_bool(true));
  // A strict-sorted statistic that is known to be false hides the plain sorted flag as well,
  // although that one is true.
  EXPECT_EQ(stats_of(sorted), "");
  // With strictness unknown instead of false, the sorted flag shows again.
  sorted.statistics().clear(Stat::IsStrictSorted);
  set(sorted, Stat::NaNCount, Scalar::from_u64(2));
  set(sorted, Stat::Sum, Scalar::from_u64(1));
  // The order of the list is fixed: sorted comes last although it was set first.
  EXPECT_EQ(stats_of(sorted), " [nan=2, sum=1u64, sorted]");

  // A statistic of an unexpected kind degrades instead of failing.
  const ArrayRef odd = u8s({1});
  set(odd, Stat::NullCount, Scalar::from_str("many"));
  set(odd, Stat::IsConstant, Scalar::from_u8(1));
  // The text stored as a null count is printed as it is, and the number stored where a bool is
  // expected is dropped.
  EXPECT_EQ(stats_of(odd), " [nulls=\"many\"]");
}

// The warning sink below is a lambda without captures, so it needs a place of static lifetime to
// collect messages.
std::vector<std::string>& warnings() {
  static std::vector<std::string> seen;
  return seen;
}

// "test.unreadable": an array whose validity cannot be read.
struct UnreadableData {
  void fmt_debug(DebugWriter& w) const { w.unit("UnreadableData"); }
};
// The smallest encoding that into_array accepts here: an id, a data type and static functions.
// Both reads return errors, which lets the display's failure path run.
struct Unreadable {
  using Data = UnreadableData;
  static constexpr std::string_view type_name = "test::Unreadable";
  static Id id() { return Id("test.unreadable"); }
  static TarnelResult<Validity> validity(const Data&, const ArrayRef&) { return TarnelError::other("unreadable"); }
  static TarnelResult<Scalar> scalar_at(const Data&, const ArrayRef&, uint64_t, ExecutionCtx&) {
    return TarnelError::other("unreadable");
  }
};

TEST(TreeDisplay, UnreadableValidityIsMarkedAndWarned) {
  const ArrayRef unreadable = into_array<Unreadable>(
      {UnreadableData{}, DType::primitive(PType::U8, Nullability::Nullable), 3, {}, std::nullopt});
  // The list outlives a single test run, so it is emptied before the count is checked.
  warnings().clear();
  const TraceWarnSink previous = set_trace_warn_sink(
      [](std::string_view target, std::string_view message) { warnings().push_back(fmt::format("{}|{}", target, message)); });
  EXPECT_EQ(stats_of(unreadable), " [validity_failed]");
  // The earlier sink is put back before the assertions, since a failing ASSERT returns at once and
  // would leave the test's sink installed.
  set_trace_warn_sink(previous);
  ASSERT_EQ(warnings().size(), 1u);
  // Finding the text at position 0 is a prefix check, which leaves the wording of the error after
  // it open.
  EXPECT_EQ(warnings()[0].rfind("tarnel_array::display::extractors::stats|Failed to check validity: ", 0), 0u)
      << warnings()[0];
}

TEST(TreeDisplay, ChildrenIndentAndShareTheirParentsSize) {
  const ArrayRef bits = u8s({1, 0, 1, 1});
  // A stand-in validity child: only the layout of the tree matters here.
  const ArrayRef record = StructArray::new_unchecked_with_fields(
      {u8s({1, 2, 3, 4}), u8s({5, 6, 7, 8})},
      StructFields::from_dtypes(FieldNames({"a", "b"}), {DType::primitive(PType::U8, Nullability::NonNullable),
                                                         DType::primitive(PType::U8, Nullability::NonNullable)}),
      4, Validity::non_nullable());
  // The percentages have two different bases. Field a holds 4 of the struct's 8 bytes, so its
  // header says 50.00%, while its buffer is 4 of the field's own 4 bytes and says 100.00%.
  EXPECT_EQ(TreeDisplay::with_all_extractors(record).to_string(),
            "root: tarnel.struct({a=u8, b=u8}, len=4) nbytes=8 B (100.00%)\n"
            "  metadata: \n"
            "  a: tarnel.primitive(u8, len=4) nbytes=4 B (50.00%)\n"
            "    metadata: ptype: u8\n"
            "    buffer: values host 4 B (align=1) (100.00%)\n"
            "  b: tarnel.primitive(u8, len=4) nbytes=4 B (50.00%)\n"
            "    metadata: ptype: u8\n"
            "    buffer: values host 4 B (align=1) (100.00%)\n");
  (void)bits;
}

TEST(TreeDisplay, ChunksCountInFull) {
  const DType u8 = DType::primitive(PType::U8, Nullability::NonNullable);
  const ArrayRef chunked = ChunkedArray::new_unchecked({u8s({1}), u8s({2, 3, 4})}, u8);
  // Starts without extractors, so that just the size is printed after each node's name.
  TreeDisplay display(chunked);
  display.with(std::make_unique<SizeExtractor>());
  const std::string text = display.to_string();
  // Chunks are not measured against their parent: 1 and 3 of 4 bytes would otherwise read 25.00%
  // and 75.00%.
  EXPECT_NE(text.find("  chunks[0]: nbytes=1 B (100.00%)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  chunks[1]: nbytes=3 B (100.00%)\n"), std::string::npos) << text;
}

TEST(TreeDisplay, EmptyAndDeviceBuffers) {
  TreeDisplay empty(u8s({}));
  empty.with(std::make_unique<SizeExtractor>()).with(std::make_unique<BuffersExtractor>(true));
  // A node of zero bytes shows 0.00%, so the share must not be computed as zero divided by zero.
  EXPECT_EQ(empty.to_string(), "root: nbytes=0 B (0.00%)\n  buffer: values host 0 B (align=1) (0.00%)\n");

  const ArrayRef on_device =
      PrimitiveArray::new_from_buffer_handle(test::FakeDevice::handle(ByteBuffer::copy_from({1, 2})), PType::U8,
                                             Validity::non_nullable())
          .into_array();
  // With false the buffer line has no percentage. The alignment is left blank for a device buffer,
  // and without a header extractor the root line is just its name.
  TreeDisplay device(on_device);
  device.with(std::make_unique<BuffersExtractor>(false));
  EXPECT_EQ(device.to_string(), "root:\n  buffer: values device 2 B (align=)\n");
}

TEST(NbytesExtractor, ShareOfTheInnermostSizedAncestor) {
  struct Case {
    uint64_t nbytes;
    // Ordered from the outermost ancestor to the direct parent, so the last entry decides.
    AncestorSizes ancestors;
    const char* header;
  };
  // With the sizes nullopt and 1000 the base is 1000 and 300 bytes are 30.00%. With 1000 and then
  // nullopt the direct parent has no size, and the search does not go on outwards to 1000.
  const Case cases[] = {
      {1500, {6000}, " nbytes=1.50 kB (25.00%)"},
      {512, {}, " nbytes=512 B (100.00%)"},
      {0, {0}, " nbytes=0 B (0.00%)"},
      {300, {std::nullopt, 1000}, " nbytes=300 B (30.00%)"},
      // Directly under a chunked array: the chunk counts in full.
      {300, {1000, std::nullopt}, " nbytes=300 B (100.00%)"},
  };
  for (const Case& c : cases) {
    std::string out;
    // One byte per u8 value makes an array of exactly the wanted size.
    NbytesExtractor().write_header(u8s(std::vector<uint8_t>(c.nbytes)), c.ancestors, out);
    EXPECT_EQ(out, c.header) << c.nbytes;
  }
}

TEST(BufferExtractor, AlignmentAndShareOfTheWholeNode) {
  // The share's base is the node with its descendants: values plus the validity's bits.
  std::unique_ptr<bool[]> valid(new bool[4096]);
  // The array comes from new without initial values, so it must be filled before one entry is
  // cleared. A plain bool array is used because std::vector of bool has no contiguous bools to
  // point at.
  std::fill_n(valid.get(), 4096, true);
  valid[7] = false;
  const ArrayRef a =
      PrimitiveArray::new_from_buffer_handle(
          ByteBuffer::zeroed_aligned(4096, Alignment(64)), PType::U8,
          Validity::from_bit_buffer(BitBuffer::from_bools({valid.get(), 4096}), Nullability::Nullable))
          .into_array();
  // 4096 validity bits take 512 bytes, for a node of 4608 bytes in total. The values are 4096 of
  // those, hence the 88.89% below.
  ASSERT_EQ(a.nbytes(), 4096u + 512u);
  std::string out;
  IndentedOutput details{out, "    "};
  BufferExtractor(true).write_details(a, {}, details);
  EXPECT_EQ(out, "    buffer: values host 4.10 kB (align=64) (88.89%)\n");

  // Nothing for a node without buffers of its own.
  const ArrayRef record = StructArray::new_unchecked_with_fields(
      {a}, StructFields::from_dtypes(FieldNames({"a"}), {a.dtype()}), 4096, Validity::non_nullable());
  // The struct has bytes only through its child, and a child's buffers are written at the child,
  // not repeated here.
  std::string none;
  IndentedOutput record_details{none, ""};
  BufferExtractor(true).write_details(record, {}, record_details);
  EXPECT_EQ(none, "");
}

TEST(ArrayDisplay, ValueListsShowTheHeadAndAlwaysTheLastThree) {
  std::vector<uint8_t> twenty(20);
  for (uint8_t i = 0; i < 20; ++i) twenty[i] = i;
  const ArrayRef a = u8s(twenty);
  ExecutionCtx ctx(array_library_session());
  const ArrayDisplay list(a, ArrayDisplayMode::value_list(), ctx);
  // By default 16 values fit: with 20 the first 13 and the last 3 are shown, and 13 to 16 fall
  // under the dots.
  EXPECT_EQ(fmt::format("{}", list),
            "[0u8, 1u8, 2u8, 3u8, 4u8, 5u8, 6u8, 7u8, 8u8, 9u8, 10u8, 11u8, 12u8, ..., 17u8, 18u8, 19u8]");
  // The precision sets the limit on shown values, but the last three are kept even when it is
  // lower. A limit of 2 leaves no room for a head.
  EXPECT_EQ(fmt::format("{:.2}", list), "[..., 17u8, 18u8, 19u8]");
  // A limit of 5 gives two values at the head and three at the tail. The true argument leaves out
  // the spaces after the commas.
  EXPECT_EQ(fmt::format("{:.5}", ArrayDisplay(a, ArrayDisplayMode::value_list(true), ctx)),
            "[0u8,1u8,...,17u8,18u8,19u8]");

  const ArrayRef three = u8s({1, 2, 3});
  EXPECT_EQ(fmt::format("{}", ArrayDisplay(three, ArrayDisplayMode::value_list(), ctx)), "[1u8, 2u8, 3u8]");
  // The alternate form puts each value on its own line, without indentation.
  EXPECT_EQ(fmt::format("{:#}", ArrayDisplay(three, ArrayDisplayMode::value_list(), ctx)), "[\n1u8,\n2u8,\n3u8\n]");
  EXPECT_EQ(fmt::format("{}", ArrayDisplay(u8s({}), ArrayDisplayMode::value_list(), ctx)), "[]");
}

TEST(ArrayDisplay, SummaryTreeAndUnreadableValues) {
  const ArrayRef a = u8s({1, 2, 3});
  EXPECT_EQ(ArrayDisplay(a, ArrayDisplayMode::summary()).to_string(), "tarnel.primitive(u8, len=3)");
  // The first flag turns on buffer lines. Without the others the buffer shows no share and the
  // header no size.
  EXPECT_EQ(ArrayDisplay(a, ArrayDisplayMode::tree(true, false, false)).to_string(),
            "root: tarnel.primitive(u8, len=3)\n  buffer: values host 3 B (align=1)\n");
  EXPECT_EQ(ArrayDisplay(a, ArrayDisplayMode::tree(false, true, true)).to_string(),
            "root: tarnel.primitive(u8, len=3) nbytes=3 B (100.00%)\n  metadata: ptype: u8\n");

  // A foreign array carries an encoding id and a type but cannot read single values.
  const ArrayRef opaque = *ForeignArray::try_new(Id("acme.mystery"), DType::primitive(PType::U8, Nullability::NonNullable),
                                                 1, {}, {}, {});
  // A failed read becomes text in the value's place, so one unreadable value does not make the
  // whole display fail.
  EXPECT_EQ(value_text(opaque, 0, test::LibraryCtx()),
            "<error: Other error: Legacy scalar_at operation is not supported for acme.mystery arrays>");
}

}  // namespace
}  // namespace tarnel
