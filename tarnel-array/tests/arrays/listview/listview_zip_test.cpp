// The list-view encoding's zip kernel, reached through the kernels registered
// for ("tarnel.zip", "tarnel.listview"), against a row-by-row zip; and the
// structure of its result (offsets into the joined elements).
#include <gtest/gtest.h>

#include "../../scalar_fn/fns/zip/value_columns.hpp"
#include "../bool/zip_fill_null_between_oracles.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/listview/listview_zip.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Row `i` covers `elements[offsets[i]]` up to, but not including, `elements[offsets[i] +
// sizes[i]]`, so rows may overlap, repeat or leave elements unused. Offsets and sizes share the
// width `O`, which lets a test give each side of a zip its own offset type.
template <class O>
ArrayRef list_view(ArrayRef elements, std::vector<O> offsets, std::vector<O> sizes, Validity validity) {
  return ListViewArray::try_new(
             std::move(elements),
             PrimitiveArray::from_values<O>(std::span<const O>(offsets), Validity::non_nullable()).into_array(),
             PrimitiveArray::from_values<O>(std::span<const O>(sizes), Validity::non_nullable()).into_array(),
             std::move(validity), test::LibraryCtx())
      .value()
      .into_array();
}

class ListViewZip : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the cases of one test share this context but
  // separate tests do not.
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(ListViewZip, MatchesARowByRowChoice) {
  const ArrayRef five = test::column<int32_t>({1, 2, 3, 4, 5});
  const ArrayRef nullable_four = test::column<int32_t>({10, std::nullopt, 30, 40});
  // Row 1 is the null one.
  const Validity some_null = Validity::from_array(test::bool_column({true, false, true, true}));
  struct Case {
    const char* name;
    ArrayRef if_true, if_false, mask;
  };
  // In the first case the mask takes rows 0 and 2 from if_true and rows 1 and 3 from if_false,
  // giving [1], [null, 30, 40], [4], [40]. In the second, row 1 picks a list that spans all five
  // elements but is null under `some_null`, and row 3 picks an empty list, which must stay
  // distinct from a null one.
  const Case cases[] = {
      {"if_false rows address elements after if_true's",
       list_view<int32_t>(five, {0, 1, 3, 4}, {1, 2, 1, 1}, Validity::non_nullable()),
       list_view<int32_t>(nullable_four, {0, 1, 0, 3}, {1, 3, 0, 1}, Validity::non_nullable()),
       test::bool_column({true, false, true, false})},
      {"u8 offsets on one side, i32 on the other; nullable elements on one side",
       list_view<uint8_t>(five, {4, 0, 2, 0}, {1, 5, 2, 0}, some_null),
       list_view<int32_t>(nullable_four, {3, 2, 0, 1}, {1, 2, 4, 2}, Validity::all_valid()),
       test::bool_column({false, true, std::nullopt, true})},
      {"null lists on both sides, null mask rows",
       list_view<int64_t>(five, {0, 0, 0, 0}, {5, 4, 3, 2}, some_null),
       list_view<uint16_t>(five, {1, 1, 1, 1}, {0, 1, 2, 3},
                           Validity::from_array(test::bool_column({false, true, false, true}))),
       test::bool_column({std::nullopt, true, false, true})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef parent = test::parent_of(make_scalar_fn<ZipFn>(), {c.if_true, c.if_false, c.mask});
    const TarnelResult<std::optional<ArrayRef>> answer = test::run_kernels(parent, ctx);
    // The expected rows come from zipping the same three inputs one row at a time, so the kernel's
    // offset arithmetic plays no part in them.
    test::expect_rows(answer, parent, test::zip_rows(c.if_true, c.if_false, c.mask, ctx), ctx);
    // Without an answer there is nothing to dereference below; skipping the rest of this case
    // still lets the later cases run.
    if (!answer.ok() || !answer->has_value()) continue;
    // Picking rows from two sides breaks the ascending, gapless layout a plain list needs. The
    // first case's offsets become 0, 5 + 1 = 6, 3 and 5 + 3 = 8, so the result must not claim that
    // layout.
    EXPECT_FALSE(ListViewArray::from_array(**answer)->is_zero_copy_to_list());
  }
}

// The zipped rows' validity is resolved, not left as a lazy zip of the two.
TEST_F(ListViewZip, ResolvesTheValidity) {
  const ArrayRef elements = test::column<int32_t>({1, 2, 3});
  // Both sides are the same three one-element lists, so validity is the only thing that differs
  // between them.
  auto lists = [&](Validity validity) { return list_view<int32_t>(elements, {0, 1, 2}, {1, 1, 1}, std::move(validity)); };
  struct Case {
    const char* name;
    Validity if_true, if_false;
    Validity::Kind kind;
    test::Bools valid;  // when an array
  };
  // The mask used below is {true, false, true}: rows 0 and 2 take if_true's validity and row 1
  // takes if_false's. For the last case, bits {false, true, true} beside all invalid give {false,
  // false, true}. The first case shows that one nullable side is enough to make the result
  // nullable, though no row is null.
  const Case cases[] = {
      {"non-nullable beside all valid", Validity::non_nullable(), Validity::all_valid(), Validity::Kind::AllValid, {}},
      {"both non-nullable", Validity::non_nullable(), Validity::non_nullable(), Validity::Kind::NonNullable, {}},
      {"both all valid", Validity::all_valid(), Validity::all_valid(), Validity::Kind::AllValid, {}},
      {"all valid beside all invalid", Validity::all_valid(), Validity::all_invalid(), Validity::Kind::Array,
       {true, false, true}},
      {"bits beside all invalid", Validity::from_array(test::bool_column({false, true, true})), Validity::all_invalid(),
       Validity::Kind::Array, {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef parent =
        test::parent_of(make_scalar_fn<ZipFn>(), {lists(c.if_true), lists(c.if_false), test::bool_column({true, false, true})});
    const TarnelResult<std::optional<ArrayRef>> answer = test::run_kernels(parent, ctx);
    // A failed assertion leaves the whole test, so the cases after it do not run; the trace above
    // names the one that stopped it.
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
    ASSERT_TRUE(answer->has_value());
    const Validity validity = (*answer)->validity().value();
    EXPECT_EQ(validity.kind(), c.kind);
    if (validity.is_array()) {
      // A lazy zip would have kind Array as well, so the kind check alone could not tell it from
      // resolved bits. The encoding can.
      EXPECT_TRUE(validity.array().is<Bool>()) << validity.array().encoding_id();
      EXPECT_EQ(test::bools_of(validity.array()), c.valid);
    }
  }
}

TEST_F(ListViewZip, JoinsTheElementsWithoutCopyingThem) {
  const ArrayRef t_elements = test::column<int32_t>({1, 2, 3, 4, 5});
  const ArrayRef f_elements = test::column<int32_t>({6, 7, 8, 9, 10});
  // The two sides have different elements and different offsets, so a row taken from the wrong
  // side, or an offset left unshifted, shows up in the checks below.
  const ArrayRef t = list_view<int32_t>(t_elements, {0, 1}, {1, 1}, Validity::non_nullable());
  const ArrayRef f = list_view<int32_t>(f_elements, {0, 2}, {1, 3}, Validity::non_nullable());
  const std::optional<ArrayRef> zipped = listview_zip(t, f, test::bool_column({true, false}), ctx).value();
  ASSERT_TRUE(zipped.has_value());
  const ListViewArray view = *ListViewArray::from_array(*zipped);
  // Row 0 keeps if_true's offset 0. Row 1 comes from if_false, whose offset 2 moves past the five
  // elements of if_true to become 7; its size stays 3, so it still covers 8, 9 and 10.
  EXPECT_EQ(test::values_of<uint64_t>(view.offsets()), (test::Vals<uint64_t>{0, 7}));
  EXPECT_EQ(test::values_of<uint64_t>(view.sizes()), (test::Vals<uint64_t>{1, 3}));
  // Every element of both sides, if_true's first, each side one chunk of its own.
  const std::optional<ChunkedArray> elements = ChunkedArray::from_array(view.elements());
  ASSERT_TRUE(elements.has_value());
  ASSERT_EQ(elements->nchunks(), 2u);
  // This checks identity, not equal values: a chunk copied element by element would fail here.
  EXPECT_TRUE(elements->chunk(0).ptr_eq(t_elements));
  EXPECT_TRUE(elements->chunk(1).ptr_eq(f_elements));
}

TEST_F(ListViewZip, DeclinesWhatTheGenericPathAnswers) {
  const ArrayRef elements = test::column<int32_t>({1, 2});
  const ArrayRef t = list_view<int32_t>(elements, {0, 1}, {1, 1}, Validity::non_nullable());
  const ArrayRef mixed = test::bool_column({true, false});
  // Declining is a successful result holding an empty optional, not an error. The first two masks
  // never mix the sides: one is constant true, the other has no true row.
  EXPECT_FALSE(listview_zip(t, t, test::bool_constant(true, 2), ctx)->has_value());
  EXPECT_FALSE(listview_zip(t, t, test::bool_column({std::nullopt, false}), ctx)->has_value());
  // Row 0 of `t` is the one-element list [1]. Repeated as a constant it has the right type and
  // length, so it is the encoding of that side, not its shape, that makes the kernel decline, even
  // under a mixed mask.
  const Scalar empty_list = t.scalar_at(0, ctx).value();
  EXPECT_FALSE(listview_zip(t, ConstantArray::make(empty_list, 2), mixed, ctx)->has_value());
}

}  // namespace
}  // namespace tarnel
