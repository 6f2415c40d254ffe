/*
 * Checks dictionary layouts from both sides: reading rows by looking up codes in a child of
 * values, and writing a column either as such pairs or through a fallback. The reader tests build
 * layouts by hand from in-memory children, whose counters tell when values or codes are fetched.
 * The writer tests give DictStrategy separate strategies for codes, values and fallback, plus a
 * compressor that decides between dictionary and fallback. They push chunks through it, then
 * inspect what those strategies received or read the column back. HintRecorder takes the
 * fallback's place where the stream handed to it is what matters.
 */
#include <gtest/gtest.h>

#include <tarnel/array/array/depth_first.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/shared/shared.hpp>
#include <tarnel/array/builders/array_builder.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/byte_length/byte_length.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>

#include <tarnel/compressor/cascading_compressor.hpp>
#include <tarnel/compressor/dict_schemes.hpp>

#include "tarnel/layout/layouts/chunked/chunked_strategy.hpp"
#include "tarnel/layout/layouts/dict/dict_layout.hpp"
#include "tarnel/layout/layouts/dict/dict_strategy.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/rows.hpp"
#include "tarnel/testing/stops.hpp"
#include "test_env.hpp"

namespace tarnel {
namespace {

using testing::i32_array;
using testing::MemoryLayout;
using testing::MemoryStrategy;
using testing::TestEnv;

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

// Nullable changes only the type here, as every row is still valid. A test that needs a null code
// builds its own array.
ArrayRef u8_array(std::vector<uint8_t> values, Nullability n = Nullability::NonNullable) {
  return PrimitiveArray::from_values(std::span<const uint8_t>(values),
                                     n == Nullability::Nullable ? Validity::all_valid() : Validity::non_nullable())
      .into_array();
}

TEST(DictLayout, MetadataBytes) {
  auto values = MemoryLayout::make(i32_array({7, 8}));
  auto u8_codes = MemoryLayout::make(u8_array({0, 1, 1}));
  EXPECT_EQ(DictLayout::make(values, u8_codes, true)->metadata(), (std::vector<uint8_t>{0x10, 0x00, 0x18, 0x01}));
  // Wider, nullable codes and the opposite flag, so that each of these inputs differs from the
  // first layout's.
  auto u16_codes = MemoryLayout::make(
      PrimitiveArray::from_values(std::span<const uint16_t>(std::vector<uint16_t>{0, 1}), Validity::all_valid()).into_array());
  EXPECT_EQ(DictLayout::make(values, u16_codes, false)->metadata(),
            (std::vector<uint8_t>{0x08, 0x01, 0x10, 0x01, 0x18, 0x00}));
  auto layout = DictLayout::make(values, u8_codes, false);
  // The rows are counted by the codes, 3, and not by the 2 values.
  EXPECT_EQ(layout->row_count(), 3u);
  // Values are child 0 and codes child 1. For an index beyond them child returns an error, while
  // child_type, which returns a plain type, stops the program.
  EXPECT_EQ(layout->child(2).error().message(), "Unreachable child index: 2");
  EXPECT_EQ(layout->child_type(0), LayoutChildType::auxiliary("values"));
  EXPECT_EQ(layout->child_type(1), LayoutChildType::transparent("codes"));
  EXPECT_STOPS((void)layout->child_type(2), "Other error: Unreachable child index: 2");
}

TEST(DictReader, FilterEvaluatesOverTheValuesAndMapsThroughTheCodes) {
  TestEnv env;
  // Values [1, 9, 5]; codes 2, 0, 2: the rows hold 5, 1, 5.
  auto layout = DictLayout::make(MemoryLayout::make(i32_array({1, 9, 5})), MemoryLayout::make(u8_array({2, 0, 2})), false);
  auto reader = *layout->new_reader(ReaderArgs{"c", nullptr, env.session, empty_reader_map()});
  Expression is_five = eq_expr(root(), lit(Scalar::primitive<int32_t>(5, Nullability::NonNullable)));
  // Over the values 1, 9, 5 the filter gives false, false, true. Codes 2, 0, 2 then pick true,
  // false, true, hence two matches at rows 0 and 2.
  auto all = reader->evaluate_filter({0, 3}, is_five, MaskFuture::new_true(3));
  ASSERT_TRUE(all.ok());
  auto mask = env.run(all->get());
  ASSERT_TRUE(mask.ok()) << mask.error().to_string();
  EXPECT_EQ(mask->true_count(), 2u);
  EXPECT_EQ(mask->first(), std::optional<uint64_t>(0));
  EXPECT_EQ(mask->last(), std::optional<uint64_t>(2));
  // Row 0 also holds 5 but is not in the input mask, so it must stay out of the result. Positions
  // still count from the start of the range, which puts the one match at 2.
  auto masked = reader->evaluate_filter({0, 3}, is_five, MaskFuture::ready(Mask::from_indices(3, {1, 2})));
  auto masked_result = env.run(masked->get());
  EXPECT_EQ(masked_result->true_count(), 1u);
  EXPECT_EQ(masked_result->first(), std::optional<uint64_t>(2));

  auto rows = reader->evaluate_projection({0, 3}, root(), MaskFuture::new_true(3));
  ASSERT_TRUE(rows.ok());
  auto array = env.run(std::move(rows).value());
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(testing::i32_values(*array, env.session), (std::vector<int32_t>{5, 1, 5}));
}

// The dictionary is read once per distinct filter expression, however many
// ranges are filtered at once, and once for every projection; a filter after
// a projection takes the projections' dictionary.
TEST(DictReader, TheDictionaryIsReadOncePerFilterExpression) {
  TestEnv env;
  auto values = MemoryLayout::make(i32_array({1, 9, 5}));
  auto layout = DictLayout::make(values, MemoryLayout::make(u8_array({2, 0, 2, 1})), false);
  auto reader = *layout->new_reader(ReaderArgs{"c", nullptr, env.session, empty_reader_map()});
  // Builds a new expression object at each call, so the two filters for 5 below can share a read
  // only if expressions are compared by content.
  auto equals = [](int32_t v) { return eq_expr(root(), lit(Scalar::primitive<int32_t>(v, Nullability::NonNullable))); };
  // Both filters are created before either is run. The rows hold 5, 1 and 5, 9, so each half has
  // one match.
  auto head = reader->evaluate_filter({0, 2}, equals(5), MaskFuture::new_true(2));
  auto tail = reader->evaluate_filter({2, 4}, equals(5), MaskFuture::new_true(2));
  ASSERT_TRUE(head.ok() && tail.ok());
  EXPECT_EQ(env.run(head->get())->true_count(), 1u);
  EXPECT_EQ(env.run(tail->get())->true_count(), 1u);
  EXPECT_EQ(values->reads.load(), 1);
  // The second round checks that projections share the values among themselves: the count goes
  // from 1 to 2 in the first round and stays there.
  for (int i = 0; i < 2; ++i) {
    auto rows = reader->evaluate_projection({0, 4}, root(), MaskFuture::new_true(4));
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(testing::i32_values(*env.run(std::move(rows).value()), env.session), (std::vector<int32_t>{5, 1, 5, 9}));
  }
  EXPECT_EQ(values->reads.load(), 2);
  // No filter for 9 has run before, so this one would cost a third read if it did not use the
  // values the projections already hold.
  auto nine = reader->evaluate_filter({0, 4}, equals(9), MaskFuture::new_true(4));
  ASSERT_TRUE(nine.ok());
  EXPECT_EQ(env.run(nine->get())->last(), std::optional<uint64_t>(3));
  EXPECT_EQ(values->reads.load(), 2);
}

// A filter that no value of the dictionary passes, or that every one passes
// over codes that cannot be null, is answered without reading the codes.
TEST(DictReader, CodesAreReadOnlyWhereTheDictionaryLeavesTheAnswerOpen) {
  struct Case {
    const char* name;
    int32_t at_least;        // the filter: value >= at_least
    Nullability codes;       // null codes fail every filter
    uint64_t matches;        // of the rows 5, 1, 5, 9
    int codes_read;
  };
  // The values are 1, 9 and 5. A bound of 10 passes none of them, so null codes cannot matter. A
  // bound of 1 passes all, but a null code fails its row, so nullable codes must be read and the
  // last row drops out: 3 matches. A bound of 5 passes 9 and 5, which are rows 0, 2 and 3.
  const Case cases[] = {
      {"no value passes", 10, Nullability::NonNullable, 0, 0},
      {"no value passes, nullable codes", 10, Nullability::Nullable, 0, 0},
      {"every value passes", 1, Nullability::NonNullable, 4, 0},
      {"every value passes, nullable codes", 1, Nullability::Nullable, 3, 1},
      {"some values pass", 5, Nullability::NonNullable, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    ArrayRef codes = u8_array({2, 0, 2, 1});
    if (c.codes == Nullability::Nullable) {  // the last code is null
      // The last slot still stores code 1, but validity makes the row null, so the 9 behind that
      // code must not count as a match.
      const ArrayRef valid = BoolArray::from_bools({true, true, true, false}, Validity::non_nullable()).into_array();
      codes = PrimitiveArray::from_values(std::span<const uint8_t>(std::vector<uint8_t>{2, 0, 2, 1}),
                                          Validity::from_array(valid))
                  .into_array();
    }
    // Kept in a variable of its own so that its read counter can be checked after the filter has
    // run.
    auto code_layout = MemoryLayout::make(codes);
    auto layout = DictLayout::make(MemoryLayout::make(i32_array({1, 9, 5})), code_layout, false);
    auto reader = *layout->new_reader(ReaderArgs{"c", nullptr, env.session, empty_reader_map()});
    Expression at_least =
        gte_expr(root(), lit(Scalar::primitive<int32_t>(c.at_least, Nullability::NonNullable)));
    auto filter = reader->evaluate_filter({0, 4}, at_least, MaskFuture::new_true(4));
    ASSERT_TRUE(filter.ok());
    auto mask = env.run(filter->get());
    ASSERT_TRUE(mask.ok()) << mask.error().to_string();
    EXPECT_EQ(mask->true_count(), c.matches);
    EXPECT_EQ(code_layout->reads.load(), c.codes_read);
  }
}

TEST(DictReader, CodesPastTheDictionaryAreAnErrorWhenExecuted) {
  TestEnv env;
  // Code 7 points past a dictionary of two values; code 0 is a good one beside it.
  auto layout = DictLayout::make(MemoryLayout::make(i32_array({1, 9})), MemoryLayout::make(u8_array({0, 7})), false);
  auto reader = *layout->new_reader(ReaderArgs{"c", nullptr, env.session, empty_reader_map()});
  auto rows = reader->evaluate_projection({0, 2}, root(), MaskFuture::new_true(2));
  ASSERT_TRUE(rows.ok());
  auto array = env.run(std::move(rows).value());
  // A projection may fail while it runs, or hand back an array that has not looked up its codes
  // yet. Both are accepted, but in the second case the bad row has to fail when it is read alone
  // and when the whole array is executed.
  if (array.ok()) {
    ExecutionCtx ctx(env.session);
    EXPECT_FALSE(array->scalar_at(1, ctx).ok());
    EXPECT_FALSE(std::move(*array).execute(ctx).ok());
  }
  // The filter passes one of the two values, so the answer depends on the codes and they have to
  // be read. A mask leaves no later step in which the bad code could show up, so the run itself
  // must fail.
  auto filter = reader->evaluate_filter({0, 2}, eq_expr(root(), lit(Scalar::primitive<int32_t>(9, Nullability::NonNullable))),
                                        MaskFuture::new_true(2));
  ASSERT_TRUE(filter.ok());
  EXPECT_FALSE(env.run(filter->get()).ok());
}

TEST(DictReader, ProjectionPushesPerValueWorkDownToTheValues) {
  TestEnv env;
  const DType utf8 = DType::utf8(Nullability::NonNullable);
  auto builder = builder_with_capacity(utf8, 3);
  for (const char* text : {"a", "bbb", "cc"}) ASSERT_TRUE(builder->append_scalar(Scalar::from_str(text)).ok());
  // Codes 1, 1, 0, 2 spell the rows bbb, bbb, a, cc, whose lengths are 3, 3, 1, 2.
  auto layout = DictLayout::make(MemoryLayout::make(builder->finish()), MemoryLayout::make(u8_array({1, 1, 0, 2})), false);
  auto reader = *layout->new_reader(ReaderArgs{"c", nullptr, env.session, empty_reader_map()});
  // The length depends on the value alone, so it can be worked out for the three dictionary
  // entries and then spread over the four rows by the codes.
  auto lengths = reader->evaluate_projection({0, 4}, byte_length_expr(root()), MaskFuture::new_true(4));
  ASSERT_TRUE(lengths.ok()) << lengths.error().to_string();
  auto array = env.run(std::move(lengths).value());
  ASSERT_TRUE(array.ok()) << array.error().to_string();
  ExecutionCtx ctx(env.session);
  std::vector<std::string> texts;
  for (uint64_t i = 0; i < array->len(); ++i) texts.push_back(array->scalar_at(i, ctx)->to_string());
  EXPECT_EQ(texts, (std::vector<std::string>{"3u64", "3u64", "1u64", "2u64"}));
  // The per-value results sit under one shared node: every consumer of the
  // rows executes them once.
  bool shared = false;
  // Searches the whole tree, so the test does not depend on how deep the shared node sits.
  DepthFirstArrayIterator nodes(*array);
  while (std::optional<ArrayRef> node = nodes.next()) shared = shared || node->is<Shared>();
  EXPECT_TRUE(shared) << to_debug_string(*array);
}

TEST(DictStrategy, RepeatedValuesBecomeDictionariesAndReadBack) {
  TestEnv env;
  auto codes = std::make_shared<MemoryStrategy>();
  auto values = std::make_shared<MemoryStrategy>();
  auto fallback = std::make_shared<MemoryStrategy>();
  // The byte limit is far above what these few integers take, so the limit of 3 entries is the one
  // that ends a dictionary.
  const DictLayoutOptions options{1 << 20, 3};
  // The strategies for codes and fallback are wrapped to accept several chunks. The one for values
  // is passed bare and receives one array per dictionary, so the size of values->written counts
  // the dictionaries.
  LayoutStrategyRef strategy = std::make_shared<DictStrategy>(
      std::make_shared<ChunkedLayoutStrategy>(codes), values, std::make_shared<ChunkedLayoutStrategy>(fallback),
      std::make_shared<compressor::CascadingCompressor>(
          std::vector<compressor::SchemeRef>{&compressor::int_dict_scheme()}), options);
  // At most 3 values per dictionary: 1 2 3 | 4 ... splits into groups.
  std::vector<ArrayRef> chunks = {i32_array({1, 2, 1, 2, 3, 3}), i32_array({3, 4, 4, 5, 5, 5}), i32_array({5, 5})};
  auto layout = testing::write_chunks(env, strategy, kI32, chunks);
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  EXPECT_TRUE(fallback->written.empty());
  EXPECT_EQ((*layout)->row_count(), 14u);
  // Five distinct values at three per dictionary need at least two. The exact number is left open,
  // because it depends on where the writer cuts.
  EXPECT_GE(values->written.size(), 2u);
  auto reader = *(*layout)->new_reader(ReaderArgs{"c", nullptr, env.session, empty_reader_map()});
  auto rows = reader->evaluate_projection({0, 14}, root(), MaskFuture::new_true(14));
  ASSERT_TRUE(rows.ok());
  auto array = env.run(std::move(rows).value());
  ASSERT_TRUE(array.ok()) << array.error().to_string();
  EXPECT_EQ(testing::i32_values(*array, env.session),
            (std::vector<int32_t>{1, 2, 1, 2, 3, 3, 3, 4, 4, 5, 5, 5, 5, 5}));

  // Distinct values throughout: the fallback writes the column.
  auto unique = testing::write_chunks(env, strategy, kI32, {i32_array({1, 2, 3, 4})});
  ASSERT_TRUE(unique.ok());
  EXPECT_EQ(fallback->written.size(), 1u);
}

// A value longer than a dictionary may hold starts a dictionary of its own,
// which holds the limit's bytes beside it: its repeats and the values around
// them share one copy of it, and the dictionaries after it keep the limit.
TEST(DictStrategy, AValueLongerThanTheByteLimitStartsADictionaryOfItsOwn) {
  constexpr uint64_t kMaxBytes = 64;
  // By the count used further down these take 116 and 216 bytes, so neither fits in 64 even alone.
  // A short string takes 16, so four of them fill a dictionary exactly.
  const std::string long_a(100, 'a'), long_b(200, 'b');
  struct Case {
    const char* name;
    std::vector<test::StringRows> chunks;
    size_t dictionaries;
  };
  // Each case opens with repeated short strings, which give the probe reason to choose a
  // dictionary before a long value arrives. The comments list the dictionaries, separated by bars,
  // with the entries in the order they are added.
  const Case cases[] = {
      // x, y | a, x | b, y, null | a, x: a new long value ends the dictionary
      // of the one before.
      {"among short values",
       {{"x", "y", "x", "y"}, {long_a}, {"x", long_b, "y", std::nullopt}, {long_a, "x"}},
       4},
      // x, y | a | b, null, x (past the empty chunk), b up to the last row.
      {"a chunk of long values alone, an empty chunk, all nulls, a long last row",
       {{"x", "y", "x", "y"}, {long_a, long_b}, {}, {std::nullopt, std::nullopt}, {"x", long_b}},
       3},
      // x, y | a, y, a, z, a: one copy of the value for all its rows.
      {"a long value's repeats", {{"x", "y", "x", "y"}, {long_a, "y"}, {long_a, "z"}, {long_a}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    auto values = std::make_shared<MemoryStrategy>();
    // The limit of 100 entries is more than a case has rows, so here only bytes can end a
    // dictionary. The compressor knows the string scheme alone, as the column holds strings.
    LayoutStrategyRef strategy = std::make_shared<DictStrategy>(
        std::make_shared<ChunkedLayoutStrategy>(std::make_shared<MemoryStrategy>()), values,
        std::make_shared<MemoryStrategy>(),
        std::make_shared<compressor::CascadingCompressor>(
            std::vector<compressor::SchemeRef>{&compressor::string_dict_scheme()}),
        DictLayoutOptions{kMaxBytes, 100});
    std::vector<ArrayRef> chunks;
    // The expected rows across all chunks: an empty chunk adds nothing, and nulls keep their
    // places.
    test::StringRows all;
    for (const test::StringRows& chunk : c.chunks) {
      chunks.push_back(test::strings(chunk));
      all.insert(all.end(), chunk.begin(), chunk.end());
    }
    // The type is nullable for every case, including the one without nulls.
    auto layout = testing::write_chunks(env, strategy, DType::utf8(Nullability::Nullable), chunks);
    ASSERT_TRUE(layout.ok()) << layout.error().to_string();
    auto reader = *(*layout)->new_reader(ReaderArgs{"c", nullptr, env.session, empty_reader_map()});
    auto read = reader->evaluate_projection({0, all.size()}, root(), MaskFuture::new_true(all.size()));
    ASSERT_TRUE(read.ok());
    auto array = env.run(std::move(read).value());
    ASSERT_TRUE(array.ok()) << array.error().to_string();
    // Reading everything back shows that each run of codes is matched with its own dictionary,
    // since the same code means different strings in different ones.
    EXPECT_EQ(test::string_rows(*array, env.session), all);
    EXPECT_EQ(values->written.size(), c.dictionaries);
    for (const auto& written : values->written) {
      const test::StringRows entries = test::string_rows(written->array(), env.session);
      // As the builder counts: a view an entry, and the bytes of those longer than a view holds.
      uint64_t bytes = 0;
      uint64_t longest = 0;
      for (const auto& entry : entries) {
        // A null or a string of up to 12 bytes costs 16, and the string of 100 costs 116.
        const uint64_t entry_bytes = 16 + (entry && entry->size() > 12 ? entry->size() : 0);
        bytes += entry_bytes;
        longest = std::max(longest, entry_bytes);
      }
      // Within the limit, beside the one entry that alone passes it.
      EXPECT_LE(bytes - (longest > kMaxBytes ? longest : 0), kMaxBytes)
          << bytes << " bytes in " << entries.size() << " entries";
    }
  }
}

TEST(DictStrategy, TheProbeCompressorDecides) {
  TestEnv env;
  auto codes = std::make_shared<MemoryStrategy>();
  auto values = std::make_shared<MemoryStrategy>();
  auto fallback = std::make_shared<MemoryStrategy>();
  // The same repeated values as a dictionary would take, but a probe that never chooses one.
  LayoutStrategyRef strategy = std::make_shared<DictStrategy>(
      std::make_shared<ChunkedLayoutStrategy>(codes), values, std::make_shared<ChunkedLayoutStrategy>(fallback),
      std::make_shared<compressor::CascadingCompressor>(std::vector<compressor::SchemeRef>{}),
      DictLayoutOptions{});
  auto layout = testing::write_chunks(env, strategy, kI32, {i32_array({1, 1, 1, 1}), i32_array({1, 1})});
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  // Both chunks arrive, including the one the probe had looked at, and no codes or values are
  // written beside them.
  EXPECT_EQ(fallback->written.size(), 2u);
  EXPECT_TRUE(codes->written.empty());
  EXPECT_TRUE(values->written.empty());
}

// Notes the size hint of its stream before each item is taken and at the end.
class HintRecorder final : public LayoutStrategy {
 public:
  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext, SegmentSinkRef, SequentialArrayStreamPtr stream,
                                                        SequenceId, TarnelSession) const override {
    std::optional<ArrayRef> first;
    for (;;) {
      // Recorded ahead of next, so a stream of n chunks leaves n + 1 entries, the last one taken
      // when nothing is left.
      hints.emplace_back(stream->size_hint().lower, stream->size_hint().upper);
      auto item = co_await stream->next();
      if (!item) break;
      if (!item->ok()) co_return std::move(*item).take_error();
      // The first chunk becomes the returned layout, so the stream must yield at least one. Later
      // chunks are only counted, which is enough for a test that looks at hints and not at rows.
      if (!first) first = (*item)->chunk;
    }
    co_return LayoutRef(MemoryLayout::make(std::move(*first)));
  }
  uint64_t buffered_bytes() const override { return 0; }
  // Mutable because write_stream is const. There is no lock, so the test reads it only after the
  // run has finished.
  mutable std::vector<std::pair<uint64_t, std::optional<uint64_t>>> hints;
};

// The chunk the probe took is put back in front of the rest, and counted.
TEST(DictStrategy, TheFallbackCountsThePutBackChunk) {
  struct Case {
    const char* name;
    // Chooses the source: a stream over a list of known length, or chunks_stream, which does not
    // announce how many chunks will follow.
    bool exact_input;
    std::vector<std::pair<uint64_t, std::optional<uint64_t>>> hints;
  };
  // With a known length the chunk put back and the two still waiting make 3, then 2, 1, 0. With an
  // unknown length only the chunk put back is certain, so the lower bound is 1 and then 0, while
  // the upper bound stays open throughout.
  const Case cases[] = {
      {"three chunks at hand", true, {{3, 3}, {2, 2}, {1, 1}, {0, 0}}},
      {"the chunks of one array", false, {{1, std::nullopt}, {0, std::nullopt}, {0, std::nullopt}, {0, std::nullopt}}},
  };
  for (const Case& c : cases) {
    TestEnv env;
    auto fallback = std::make_shared<HintRecorder>();
    LayoutStrategyRef strategy = std::make_shared<DictStrategy>(
        std::make_shared<MemoryStrategy>(), std::make_shared<MemoryStrategy>(), fallback,
        std::make_shared<compressor::CascadingCompressor>(std::vector<compressor::SchemeRef>{}), DictLayoutOptions{});
    // The coroutine uses the lambda's references while it runs, so the lambda and the locals it
    // refers to must outlive env.run below.
    auto work = [&]() -> asio::awaitable<TarnelResult<LayoutRef>> {
      // One part of the root id goes to the chunks, the other to write_stream.
      auto [first, eof] = SequenceId::split(SequenceId::root());
      std::vector<ArrayRef> chunks = {i32_array({1, 1}), i32_array({1}), i32_array({1, 1, 1})};
      SequentialArrayStreamPtr stream;
      if (c.exact_input) {
        std::vector<TarnelResult<SequencedChunk>> items;
        // Each chunk takes the next id in list order, so the sequence follows the order of the
        // rows.
        for (ArrayRef& chunk : chunks) items.emplace_back(SequencedChunk{first.advance(), std::move(chunk)});
        stream = sequential_stream_of(kI32, std::move(items));
      } else {
        stream = chunks_stream(kI32, std::move(first), std::move(chunks));
      }
      auto awaited = co_await strategy->write_stream(ArrayContext(), nullptr, std::move(stream), std::move(eof), env.session);
      co_return awaited;
    };
    auto layout = env.run(work());
    ASSERT_TRUE(layout.ok()) << c.name << ": " << layout.error().to_string();
    EXPECT_EQ(fallback->hints, c.hints) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
