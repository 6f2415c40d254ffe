// Every canonical form (and the offset-based list), with nulls, masked,
// filtered, taken and sliced through the lazy operations and executed; each
// result is compared row by row with the same selection done on the rows read
// one at a time.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarnel/testing/tag_extension.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar_fn/execution_args.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/case_names.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using Rows = std::vector<std::string>;

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kVariantN = DType::variant(Nullability::Nullable);

// Each bit stands for one row, true meaning valid. The bits sit in a bool array that is itself
// non-nullable, since a validity bit can't be null.
Validity valid_rows(std::initializer_list<bool> bits) {
  return Validity::from_array(BoolArray::from_bools(bits, Validity::non_nullable()).into_array());
}

ArrayRef ints(std::vector<int32_t> values, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<int32_t>(values, std::move(validity)).array();
}

ArrayRef list_view() {
  // Windows out of order and overlapping; the null row 3 still has a window.
  return ListViewArray::new_unchecked(ints({10, 11, 12, 13, 14, 15}), ints({4, 0, 1, 2, 5}), ints({2, 3, 0, 3, 1}),
                                      valid_rows({true, true, true, false, true}))
      .into_array();
}

ArrayRef variant() {
  std::vector<ArrayRef> rows;
  for (const std::optional<int32_t> v : {std::optional<int32_t>(1), std::optional<int32_t>(), std::optional(3),
                                         std::optional(4), std::optional(5)}) {
    // A constant holds one value, so each row becomes its own chunk of length 1. The cast turns
    // the value's variant scalar nullable, which gives the valid chunks the same type as the null
    // one in row 1.
    rows.push_back(ConstantArray::make(
        v ? *Scalar::variant(Scalar::from_i32(*v)).cast(kVariantN) : Scalar::null(kVariantN), 1));
  }
  return tarnel_expect(VariantArray::try_new(tarnel_expect(ChunkedArray::try_new(std::move(rows), kVariantN), "core")),
                       "variant");
}

// The tests index rows up to 4 and use masks of length 5, so a new form must have exactly five
// rows. `make` is a function so that each test builds its own input.
struct Form {
  std::string name;
  std::function<ArrayRef()> make;  // five rows
};

std::vector<Form> forms() {
  // Rows 1 and 4 are null. Against kKeep this covers each pairing: valid and kept (0, 2), null and
  // dropped (1), valid and dropped (3), null and kept (4). The entries below capture this lambda
  // by value because they outlive the call to forms().
  const auto some = [] { return valid_rows({true, false, true, true, false}); };
  return {
      {"null", [] { return NullArray::make(5); }},
      {"bool", [=] { return BoolArray::from_bools({true, true, false, true, false}, some()).into_array(); }},
      {"primitive", [=] { return ints({1, 2, 3, 4, 5}, some()); }},
      {"primitive without nulls", [] { return ints({1, 2, 3, 4, 5}); }},
      {"decimal",
       [=] { return DecimalArray::new_i64(Buffer<int64_t>::copy_from({100, -250, 3, 4000, 5}), DecimalDType(10, 2), some()); }},
      {"utf8",
       [] {
         // The third value has 27 characters and the others one, so short strings and one too long
         // to sit inside its view pass through the same selections.
         const std::vector<std::optional<std::string_view>> values = {"a", std::nullopt, "a string longer than a view",
                                                                      "d", std::nullopt};
         return VarBinViewArray::from_values(values, DType::utf8(Nullability::Nullable)).into_array();
       }},
      {"list view", [] { return list_view(); }},
      {"offset-based list",
       [=] {
         // Five rows need six offsets: row 0 is [7, 8], row 2 is [9] and row 3 is [10]. The null
         // rows 1 and 4 have equal start and end offsets, so they span no elements.
         return ListArray::try_new(ints({7, 8, 9, 10}), ints({0, 2, 2, 3, 4, 4}), some(), test::LibraryCtx()).value().into_array();
       }},
      {"fixed-size list", [=] { return FixedSizeListArray::new_(ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 2, some(), 5); }},
      {"struct",
       [=] {
         // Nulls sit at two levels that don't coincide. Row 0 is a valid struct whose field "a" is
         // null, while rows 1 and 4 are null structs over valid fields, so mixing up the two
         // validities changes the displayed rows.
         return *StructArray::new_unchecked(FieldNames{"a", "b"},
                                            {ints({1, 2, 3, 4, 5}, valid_rows({false, true, true, true, true})),
                                             ints({6, 7, 8, 9, 10})},
                                            5, some());
       }},
      {"extension",
       [=] {
         // The nulls belong to the storage array, so the extension type is built over the nullable
         // i32 to agree with it. The next form uses plain i32 storage, where a mask has to
         // introduce nullability.
         const DType ext = serde_test::tag(kI32.as_nullable(), "t");
         return ExtensionArray::make(ext.as_extension(), ints({1, 2, 3, 4, 5}, some()));
       }},
      {"extension over non-nullable storage",
       [] { return ExtensionArray::make(serde_test::tag(kI32, "t").as_extension(), ints({1, 2, 3, 4, 5})); }},
      {"variant", [] { return variant(); }},
      {"variant with shredded values", [=] {
         // The core storage is reused from the plain variant and a typed i32 child is added beside
         // it. Both hold 1, 3 and 4 in rows 0, 2 and 3, and both are null in row 1. In row 4 the
         // typed child is null while the core storage holds 5.
         const ArrayRef plain = variant();
         return tarnel_expect(VariantArray::try_new(VariantArray::from_array(plain)->core_storage(),
                                                    ints({1, 0, 3, 4, 5}, some())),
                              "shredded");
       }},
  };
}

Rows rows_of(const ArrayRef& array) {
  ExecutionCtx ctx(array_library_session());
  Rows out;
  for (uint64_t i = 0; i < array.len(); ++i) out.push_back(array.scalar_at(i, ctx).value().to_string());
  return out;
}

// Execution gets a fresh context. The checks are EXPECT because gtest's ASSERT macros return
// without a value and can't be used in a function that returns an array.
ArrayRef executed(TarnelResult<ArrayRef> lazy) {
  EXPECT_TRUE(lazy.ok()) << lazy.error().to_string();
  ExecutionCtx ctx(array_library_session());
  TarnelResult<Canonical> canonical = Canonical::execute(std::move(lazy).value(), ctx);
  EXPECT_TRUE(canonical.ok()) << canonical.error().to_string();
  return std::move(canonical).value().into_array();
}

// The masks written out in the tests and the filter indices {0, 2, 4} repeat this selection, so
// they have to change together with it.
const std::vector<bool> kKeep = {true, false, true, false, true};
// Comparing against this one text relies on a null displaying the same way whatever its type.
const std::string kNull = Scalar::null(DType::null()).to_string();

class CanonicalSelections : public ::testing::TestWithParam<Form> {};

TEST_P(CanonicalSelections, MaskMatchesTheRows) {
  const ArrayRef input = GetParam().make();
  const Rows all = rows_of(input);
  Rows expected;
  for (size_t i = 0; i < all.size(); ++i) expected.push_back(kKeep[i] ? all[i] : kNull);
  const ArrayRef mask = BoolArray::from_bools({true, false, true, false, true}, Validity::non_nullable()).into_array();
  // Through the encodings' rules, then through the function's own execution.
  const ArrayRef reduced = executed(mask_array(input, mask));
  EXPECT_EQ(rows_of(reduced), expected);
  // This holds for the forms without nulls too: masking can make any row null, so the result type
  // has to allow it.
  EXPECT_TRUE(reduced.dtype().is_nullable());
  ExecutionCtx ctx(array_library_session());
  TarnelResult<ArrayRef> run = make_scalar_fn<MaskFn>().execute(ExecutionArgs({input, mask}, 5), ctx);
  ASSERT_TRUE(run.ok()) << run.error().to_string();
  EXPECT_EQ(rows_of(executed(std::move(run))), expected);
}

TEST_P(CanonicalSelections, MaskedArrayOverTheCanonicalForm) {
  // Executed first because the test needs a canonical array to wrap, and the offset-based list,
  // for one, is not stored in a canonical form.
  const ArrayRef input = executed(GetParam().make());
  const Rows all = rows_of(input);
  Rows expected;
  for (size_t i = 0; i < all.size(); ++i) expected.push_back(kKeep[i] ? all[i] : kNull);
  ExecutionCtx ctx(array_library_session());
  // The added validity combines with the input's own: a row is valid where both say so. Row 4 is
  // true here but stays null in forms where it already was, and the kind of canonical array must
  // not change.
  TarnelResult<Canonical> masked = canonical_and_validity(*Canonical::try_from_array(input),
                                                          valid_rows({true, false, true, false, true}), ctx);
  ASSERT_TRUE(masked.ok()) << masked.error().to_string();
  EXPECT_EQ(masked->kind(), Canonical::try_from_array(input)->kind());
  EXPECT_EQ(rows_of(std::move(masked).value().into_array()), expected);
}

TEST_P(CanonicalSelections, FilterMatchesTheRows) {
  const ArrayRef input = GetParam().make();
  const Rows all = rows_of(input);
  Rows expected;
  for (size_t i = 0; i < all.size(); ++i) {
    if (kKeep[i]) expected.push_back(all[i]);
  }
  EXPECT_EQ(rows_of(executed(input.filter(Mask::from_indices(5, {0, 2, 4})))), expected);
  // A mask that selects nothing must still execute, to an array of no rows.
  EXPECT_EQ(rows_of(executed(input.filter(Mask::new_false(5)))), Rows{});
}

TEST_P(CanonicalSelections, TakeMatchesTheRows) {
  const ArrayRef input = GetParam().make();
  const Rows all = rows_of(input);
  // A null index gives a null row whatever its stored value.
  const ArrayRef indices =
      PrimitiveArray::from_values<uint32_t>({4, 0, 3, 3, 1}, valid_rows({true, true, false, true, true})).array();
  // The indices go backwards and repeat row 3. The null slot stores 3, an index in range, so a
  // take that ignored index validity would show all[3] there instead of a null.
  EXPECT_EQ(rows_of(executed(input.take(indices))), (Rows{all[4], all[0], kNull, all[3], all[1]}));
  const ArrayRef plain = PrimitiveArray::from_values<uint8_t>({2, 2}, Validity::non_nullable()).array();
  EXPECT_EQ(rows_of(executed(input.take(plain))), (Rows{all[2], all[2]}));
}

TEST_P(CanonicalSelections, SliceMatchesTheRows) {
  const ArrayRef input = GetParam().make();
  const Rows all = rows_of(input);
  // The end is exclusive, so this gives rows 1, 2 and 3. Starting past row 0 makes the
  // offset-based forms begin at a non-zero offset; the equal bounds below give no rows.
  EXPECT_EQ(rows_of(executed(input.slice(1, 4))), (Rows{all.begin() + 1, all.begin() + 4}));
  EXPECT_EQ(rows_of(executed(input.slice(2, 2))), Rows{});
}

// gtest accepts only letters, digits and underscores in these names and needs them unique, so form
// names must stay distinct once test_name_of has converted their spaces and hyphens.
INSTANTIATE_TEST_SUITE_P(EveryForm, CanonicalSelections, ::testing::ValuesIn(forms()),
                         [](const ::testing::TestParamInfo<Form>& info) { return test::test_name_of(info.param.name); });

}  // namespace
}  // namespace tarnel
