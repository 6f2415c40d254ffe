/*
 * Runs the cascading compressor over integer columns, structs, variants and list views, and checks
 * the encoding that comes out, the values read back, or the trace left behind. Several tests feed
 * it a five-value column and look for a dictionary wherever that column should have been
 * compressed. The recording receiver is never handed to the compressor, so it has to exist before
 * the call whose spans or events are checked.
 */
#include <gtest/gtest.h>

#include "fake_schemes.hpp"
#include "recording_receiver.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/compressor/dict_schemes.hpp"
#include "tarnel/compressor/trace.hpp"
#include "tarnel/encodings/builtin_session.hpp"

namespace tarnel::compressor {
namespace {

using test::RecordingReceiver;

ArrayRef low_cardinality(uint64_t n) {
  std::vector<int64_t> v(n);
  // 7919 leaves 4 when divided by 5, so the rows cycle through 0, 4000, 3000, 2000, 1000. That
  // gives five distinct values and no two equal neighbours: every run has length 1, so only the
  // repetition across the column is there to exploit.
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<int64_t>((i * 7919) % 5) * 1000;
  return PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(v), Validity::non_nullable()).into_array();
}

TEST(Cascade, ChildAtDepthZeroComesBackUnchanged) {
  ExecutionCtx exec(builtin_session());
  RecordingReceiver receiver;
  const CascadingCompressor compressor({&int_dict_scheme()});
  CompressorContext ctx;
  ctx.remaining_depth = 0;
  const ArrayRef child = low_cardinality(100);
  auto out = compressor.compress_child(child, ctx, "tarnel.int.dict", 1, exec);
  ASSERT_TRUE(out.ok());
  // Pointer identity, not equal contents: a rebuilt copy of the child would fail here.
  EXPECT_TRUE(out->ptr_eq(child));
  // Compares the whole list, so any further event fails the test as well.
  EXPECT_EQ(receiver.event_messages(), std::vector<std::string>{"cascade_exhausted"});
}

TEST(Cascade, StatisticsAreGeneratedOncePerArray) {
  ExecutionCtx exec(builtin_session());
  RecordingReceiver receiver;
  const CascadingCompressor compressor({&int_dict_scheme()});
  auto out = compressor.compress(low_cardinality(4000), exec);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out->is<Dict>());
  // The column, then its values and its codes: one integer statistics each.
  std::vector<std::string> kinds;
  for (const auto& span : receiver.spans) {
    // The key and the expected text below are the literals used in stats/cache.cpp; renaming them
    // there breaks this test.
    if (span.name == "generate_stats") kinds.push_back(std::get<std::string>(span.values.at("stats_kind")));
  }
  // Checks number and kind together. A fourth entry would mean that some array had its statistics
  // generated twice, or that another array was analysed.
  EXPECT_EQ(kinds, std::vector<std::string>(3, "tarnel_compressor::stats::integer::IntegerStats"));
  EXPECT_EQ(receiver.span_names().front(), "compress");
}

TEST(Cascade, StructFieldsEachFromTheirOwnRoot) {
  ExecutionCtx exec(builtin_session());
  const CascadingCompressor compressor({&int_dict_scheme()});
  // Both columns hold the same data, so finding a dictionary in each shows that the second field
  // is treated just like the first.
  auto input = StructArray::new_unchecked(FieldNames{"a", "b"}, {low_cardinality(3000), low_cardinality(3000)},
                                          3000, Validity::non_nullable());
  ASSERT_TRUE(input.ok());
  auto out = compressor.compress(*input, exec);
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  auto fields = StructArray::from_array(*out)->fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_TRUE(fields[0].is<Dict>());
  EXPECT_TRUE(fields[1].is<Dict>());
}

// A variant's core storage keeps its encoding and has its children
// compressed; its typed form is compressed as any array, or slot by slot when
// it is a variant itself.
TEST(Cascade, VariantCompressesWhatItHolds) {
  ExecutionCtx exec(builtin_session());
  const CascadingCompressor compressor({&int_dict_scheme()});
  const DType variant_type = DType::variant(Nullability::Nullable);
  const uint64_t n = 3000;
  const Scalar value = *Scalar::variant(Scalar::from_i32(5)).cast(variant_type);
  // The chunks of 1000 and 2000 rows add up to n, the length of the typed form. Two chunks also
  // make the core's encoding recognisable in the result.
  auto core = ChunkedArray::try_new({ConstantArray::make(value, 1000), ConstantArray::make(value, 2000)}, variant_type);
  ASSERT_TRUE(core.ok());
  auto inner = VariantArray::try_new(ConstantArray::make(value, n), low_cardinality(n));
  ASSERT_TRUE(inner.ok());
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "typed form is a variant" : "typed form is an integer column");
    auto input = VariantArray::try_new(*core, nested ? *inner : low_cardinality(n));
    ASSERT_TRUE(input.ok()) << input.error().to_string();
    auto out = compressor.compress(*input, exec);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    const std::optional<VariantArray> variant = VariantArray::from_array(*out);
    ASSERT_TRUE(variant.has_value());
    EXPECT_TRUE(variant->core_storage().is<Chunked>());
    // In the nested case the integer column sits one level deeper, so the typed form has to be
    // unwrapped twice to reach it.
    const ArrayRef typed = nested ? VariantArray::from_array(variant->shredded())->shredded() : variant->shredded();
    EXPECT_TRUE(typed.is<Dict>());
    // The first and last row of each chunk: 0 and 999, then 1000 and 2999.
    for (const uint64_t row : {0u, 999u, 1000u, 2999u}) {
      EXPECT_EQ(*out->scalar_at(row, exec), *input->scalar_at(row, exec)) << row;
    }
  }
}

ArrayRef u32s(std::vector<uint32_t> v) {
  return PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(v), Validity::non_nullable()).into_array();
}

ArrayRef list_view(uint64_t elements, std::vector<uint32_t> offsets, std::vector<uint32_t> sizes, bool flagged) {
  std::vector<int32_t> values(elements);
  // Each element's value is its own index, so a wrongly shifted offset shows up as a wrong value
  // in the row comparison.
  for (uint64_t i = 0; i < elements; ++i) values[i] = static_cast<int32_t>(i);
  ArrayRef items = PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(values), Validity::non_nullable())
                       .into_array();
  return ListViewArray::new_unchecked(std::move(items), u32s(std::move(offsets)), u32s(std::move(sizes)),
                                      Validity::non_nullable(), flagged)
      .into_array();
}

// Elements that no row uses (a slice's or a filter's leftovers) never reach
// the file, whichever list form the result takes.
TEST(Cascade, ListsKeepOnlyTheElementsTheirRowsUse) {
  ExecutionCtx exec(builtin_session());
  // No schemes at all, so the trimming checked here cannot depend on one being chosen.
  const CascadingCompressor compressor({});
  struct Case {
    const char* name;
    ArrayRef input;
    uint64_t elements;
  };
  const ArrayRef four_rows = list_view(100, {75, 0, 25, 50}, {5, 5, 5, 5}, false);
  // The expected count runs from the lowest offset in use to the highest end, gaps included. The
  // filter keeps the rows at 25 to 30 and 50 to 55, which gives 55 - 25 = 30. In the overlapping
  // case the rows reach from 90 to 120, again 30, and the empty row at 95 adds nothing.
  const std::vector<Case> cases = {
      {"two rows over the middle of many elements", list_view(100000, {15, 10}, {5, 5}, false), 10},
      {"rows back to back over the middle", list_view(100000, {10, 15}, {5, 5}, true), 10},
      {"rows left by a filter", *four_rows.filter(Mask::from_indices(4, {2, 3})), 30},
      {"overlapping rows", list_view(1000, {100, 90, 95}, {20, 5, 0}, false), 30},
      {"no rows", list_view(100, {}, {}, false), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = compressor.compress(c.input, exec);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    const std::optional<ListViewArray> view = ListViewArray::from_array(*out);
    const std::optional<ListArray> list = ListArray::from_array(*out);
    // Either list form is accepted, but one must be present before the next line dereferences it.
    ASSERT_TRUE(view || list);
    EXPECT_EQ(view ? view->elements().len() : list->elements().len(), c.elements);
    // Has to hold before the loop, which reads the output at every row of the input. With no rows,
    // this and the element count are the whole check.
    ASSERT_EQ(out->len(), c.input.len());
    for (uint64_t row = 0; row < c.input.len(); ++row) {
      EXPECT_EQ(*out->scalar_at(row, exec), *c.input.scalar_at(row, exec)) << row;
    }
  }
}

TEST(Cascade, OptionalSlotsKeepTheirPlaces) {
  ExecutionCtx exec(builtin_session());
  const CascadingCompressor compressor({&int_dict_scheme()});
  ArraySlots slots;
  slots.push_back(low_cardinality(3000));
  // An empty slot between two filled ones: dropping it would move the last column to index 1.
  slots.push_back(ArrayRef());
  slots.push_back(low_cardinality(10));
  auto out = compress_optional_slots(slots, compressor, exec);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->size(), 3u);
  EXPECT_TRUE((*out)[0].is<Dict>());
  EXPECT_FALSE((*out)[1]);
  // Only the length is checked, so the test does not depend on which encoding a ten-row column
  // ends up with.
  EXPECT_EQ((*out)[2].len(), 10u);
}

}  // namespace
}  // namespace tarnel::compressor
