// Variant arrays: construction checks, the merge of shredded and core values,
// the lazy selections (empty ones included), and the serialized form.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/arrays/variant/variant_plugin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/canonical/canonical_validity.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"
#include "variant_fixtures.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

const DType kVariantN = DType::variant(Nullability::Nullable);
const DType kVariant = DType::variant(Nullability::NonNullable);

// Wraps a value as a variant and casts it to the nullable variant type, so that it has the same
// dtype as the null rows and the expected results.
Scalar var(Scalar nested) { return *Scalar::variant(std::move(nested)).cast(kVariantN); }

// A nullable core storage with one row per value (none: a null row).
ArrayRef core_of(std::vector<std::optional<Scalar>> rows) {
  // Each row becomes a constant array of length 1 and the rows are chunked together, because the
  // nested values may differ in type from row to row. A missing value becomes a null of the
  // variant type itself, not a variant with a null inside.
  std::vector<ArrayRef> chunks;
  for (auto& row : rows) {
    chunks.push_back(ConstantArray::make(row ? var(*row) : Scalar::null(kVariantN), 1));
  }
  // The dtype is passed explicitly, so it does not have to be derived from the chunks.
  return *ChunkedArray::try_new(std::move(chunks), kVariantN);
}

ArrayRef ints(std::vector<int32_t> values, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<int32_t>(values, std::move(validity)).array();
}

using test::object;

TEST(VariantArray, ConstructionChecks) {
  // The core must itself be of variant type; a utf8 constant of any length is refused.
  auto utf8_core = VariantArray::try_new(ConstantArray::make(Scalar::from_str("x"), 2));
  ASSERT_FALSE(utf8_core.ok());
  EXPECT_EQ(utf8_core.error().to_string(),
            "Other error: VariantArray core_storage dtype must be Variant, found utf8");

  // The outer length is that of the core, here 2, and the shredded child has to match it.
  auto short_shredded = VariantArray::try_new(core_of({Scalar::from_i32(1), std::nullopt}), ints({1}));
  ASSERT_FALSE(short_shredded.ok());
  EXPECT_EQ(short_shredded.error().to_string(),
            "Other error: VariantArray shredded length 1 does not match outer length 2");

  // The core is null in row 1 while the shredded child has a 2 there. Construction accepts this,
  // as it does not require the two children to agree row by row.
  auto made = VariantArray::try_new(core_of({Scalar::from_i32(1), std::nullopt}), ints({1, 2}));
  ASSERT_TRUE(made.ok()) << made.error().to_string();
  EXPECT_TRUE(made->is_canonical());
  EXPECT_EQ(made->dtype(), kVariantN);
  EXPECT_EQ(made->vtable().slot_name(*made, 0), "core_storage");
  EXPECT_EQ(made->vtable().slot_name(*made, 1), "shredded");
  auto validity = made->validity();
  ASSERT_TRUE(validity.ok());
  EXPECT_TRUE(validity->is_array());
}

TEST(VariantArray, RowValuesMergeTypedAndCoreValues) {
  const Scalar a1 = Scalar::primitive<int32_t>(1, Nullability::Nullable);
  const Scalar b_null = Scalar::null(DType::utf8(Nullability::Nullable));
  // Field types of the shredded struct: a i32?, b utf8?.
  ArrayRef a = ints({1, 0, 5}, Validity::from_array(BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array()));
  // The only typed value of b is in row 2; in row 0 the null leaves the field to the core.
  std::vector<std::optional<std::string_view>> b_rows = {std::nullopt, std::nullopt, "typed"};
  ArrayRef b = VarBinViewArray::from_values(b_rows, DType::utf8(Nullability::Nullable)).into_array();
  // The struct as a whole is null in row 1, which is a different case from row 0, where the struct
  // is present and only its field b is null.
  ArrayRef shredded =
      *StructArray::new_unchecked(FieldNames{"a", "b"}, {a, b}, 3,
                                  Validity::from_array(BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array()));
  // Each core row leads to a different merge: an object that shares field b with the typed struct,
  // a string under a null struct, and a number that has no fields to merge.
  ArrayRef core = core_of({object({{"b", Scalar::from_str("core")}, {"c", Scalar::from_bool(true)}}),
                           Scalar::from_str("fallback"), Scalar::from_i32(9)});
  ArrayRef array = *VariantArray::try_new(core, shredded);

  // Row 0: a from the typed value, b and c from the core, in that order.
  auto row0 = array.scalar_at(0, test::LibraryCtx());
  ASSERT_TRUE(row0.ok()) << row0.error().to_string();
  EXPECT_EQ(row0->dtype(), kVariantN);
  // The nested value comes back as a pointer, so it is checked before it is dereferenced.
  const Scalar* merged = row0->as_variant().value();
  ASSERT_NE(merged, nullptr);
  const StructScalar fields = merged->as_struct();
  ASSERT_EQ(fields.struct_fields().names().size(), 3u);
  // The typed fields come first in the order of the shredded struct, then the fields found only in
  // the core. b stays in second place although its value comes from the core.
  EXPECT_EQ(fields.struct_fields().names()[0].view(), "a");
  EXPECT_EQ(fields.struct_fields().names()[1].view(), "b");
  EXPECT_EQ(fields.struct_fields().names()[2].view(), "c");
  // Every merged field is a variant again, so it takes one more unwrapping to reach the plain
  // value.
  EXPECT_EQ(*fields.field_by_idx(0)->as_variant().value(), Scalar::from_i32(1));
  EXPECT_EQ(*fields.field_by_idx(1)->as_variant().value(), Scalar::from_str("core"));
  EXPECT_EQ(*fields.field_by_idx(2)->as_variant().value(), Scalar::from_bool(true));

  // Row 1: the typed value is null, so the core's value stands.
  auto row1 = array.scalar_at(1, test::LibraryCtx());
  ASSERT_TRUE(row1.ok());
  EXPECT_EQ(*row1->as_variant().value(), Scalar::from_str("fallback"));

  // Row 2: a typed struct over a core value that is not an object: the typed value alone.
  auto row2 = array.scalar_at(2, test::LibraryCtx());
  ASSERT_TRUE(row2.ok());
  const StructScalar typed_only = row2->as_variant().value()->as_struct();
  // Both typed fields, a and b, remain; the core's 9 adds none.
  EXPECT_EQ(typed_only.struct_fields().names().size(), 2u);
}

TEST(VariantArray, MergeScalarsByTypedKind) {
  // A recognizable string that would show up in a result if the merge took the core where a typed
  // value is present.
  const Scalar core = var(Scalar::from_str("core"));
  // A typed list becomes a list of variant values; the core is not consulted.
  Scalar list = Scalar::list(DType::primitive(PType::I32, Nullability::NonNullable),
                             {Scalar::from_i32(1), Scalar::from_i32(2)}, Nullability::NonNullable);
  auto merged_list = VariantArray::merge_scalars(list, core, kVariantN);
  ASSERT_TRUE(merged_list.ok()) << merged_list.error().to_string();
  const ListScalar elements = merged_list->as_variant().value()->as_list();
  ASSERT_EQ(elements.len(), 2u);
  // The elements become non-nullable variants even though the target type of the whole list is
  // nullable.
  EXPECT_EQ(elements.element_dtype(), kVariant);
  EXPECT_EQ(*elements.element(1)->as_variant().value(), Scalar::from_i32(2));

  // A typed primitive is wrapped; the core value does not show.
  auto merged_prim = VariantArray::merge_scalars(Scalar::from_i64(4), core, kVariantN);
  ASSERT_TRUE(merged_prim.ok());
  EXPECT_EQ(*merged_prim->as_variant().value(), Scalar::from_i64(4));

  // A null typed value without a core value is the null of the target.
  auto nothing = VariantArray::merge_scalars(Scalar::null(DType::primitive(PType::I32, Nullability::Nullable)),
                                             std::nullopt, kVariantN);
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->is_null());
  EXPECT_EQ(nothing->dtype(), kVariantN);
}

TEST(VariantArray, MergeRowsFoldsTheTypedFormIntoTheCore) {
  ExecutionCtx ctx(array_library_session());
  // Row 0 has a typed 7. Row 1 is null, and the 0 stored there is only filler that must not appear
  // in the merged rows.
  ArrayRef typed = ints({7, 0}, Validity::from_array(BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array()));
  auto merged = VariantArray::merge_rows(typed, core_of({Scalar::from_str("x"), Scalar::from_str("y")}), ctx);
  ASSERT_TRUE(merged.ok()) << merged.error().to_string();
  // The merged array has no shredded child left, so the values read below come from its core: 7
  // has replaced "x", and "y" stayed because its typed row was null.
  EXPECT_FALSE(VariantArray::from_array(*merged)->shredded());
  EXPECT_EQ(*merged->scalar_at(0, test::LibraryCtx())->as_variant().value(), Scalar::from_i32(7));
  EXPECT_EQ(*merged->scalar_at(1, test::LibraryCtx())->as_variant().value(), Scalar::from_str("y"));
}

TEST(VariantArray, SelectionsMoveIntoBothChildren) {
  // Each shredded value is the core value plus 10, so a result tells both which row was read and
  // which child it came from.
  ArrayRef array = *VariantArray::try_new(
      core_of({Scalar::from_i32(0), Scalar::from_i32(1), Scalar::from_i32(2), Scalar::from_i32(3)}),
      ints({10, 11, 12, 13}));
  auto sliced = array.slice(1, 3);
  ASSERT_TRUE(sliced.ok()) << sliced.error().to_string();
  // The result is a variant array itself and not a lazy slice around one: the selection has moved
  // down into the children. The filter and take below are held to the same.
  ASSERT_TRUE(sliced->is<Variant>());
  // Rows 1 and 2 remain, so the shredded child has length 2 and its first value is 11.
  EXPECT_EQ(VariantArray::from_array(*sliced)->shredded().len(), 2u);
  EXPECT_EQ(*sliced->scalar_at(0, test::LibraryCtx())->as_variant().value(), Scalar::from_i32(11));

  auto filtered = array.filter(Mask::from_indices(4, {0, 3}));
  ASSERT_TRUE(filtered.ok()) << filtered.error().to_string();
  ASSERT_TRUE(filtered->is<Variant>());
  // Keeping rows 0 and 3 makes old row 3, with the value 13, the new row 1.
  EXPECT_EQ(*filtered->scalar_at(1, test::LibraryCtx())->as_variant().value(), Scalar::from_i32(13));

  // Index 2 is repeated, so the result is longer than the number of distinct rows taken, and its
  // rows 0 and 1 both read 12.
  auto taken = array.take(PrimitiveArray::from_values<uint32_t>(std::vector<uint32_t>{2, 2, 0}, Validity::non_nullable()).array());
  ASSERT_TRUE(taken.ok()) << taken.error().to_string();
  ASSERT_TRUE(taken->is<Variant>());
  EXPECT_EQ(taken->len(), 3u);
  EXPECT_EQ(*taken->scalar_at(1, test::LibraryCtx())->as_variant().value(), Scalar::from_i32(12));
}

// A dictionary over variant values, as built directly or read from a file
// (nothing optimized), executes through the variant take: both children are
// taken at the codes.
TEST(VariantArray, ADictionaryOverVariantValuesExecutes) {
  ExecutionCtx ctx(array_library_session());
  // The codes reverse the order and leave out value 1, so passing the dictionary's values through
  // unchanged would fail on both length and contents.
  const ArrayRef codes = PrimitiveArray::from_values<uint32_t>(std::vector<uint32_t>{2, 0}, Validity::non_nullable()).array();
  // The flag says whether the result must still have a shredded child, and with it which set of
  // numbers to expect.
  struct Case {
    const char* name;
    ArrayRef values;
    bool shredded;
  };
  const Case cases[] = {
      {"with a shredded child",
       *VariantArray::try_new(core_of({Scalar::from_i32(0), Scalar::from_i32(1), Scalar::from_i32(2)}),
                              ints({10, 11, 12})),
       true},
      {"core only", *VariantArray::try_new(core_of({Scalar::from_i32(0), Scalar::from_i32(1), Scalar::from_i32(2)})),
       false},
  };
  for (const Case& c : cases) {
    auto executed = execute_until_canonical(DictArray::new_unchecked(codes, c.values), ctx);
    ASSERT_TRUE(executed.ok()) << c.name << ": " << executed.error().to_string();
    ASSERT_TRUE(executed->is<Variant>()) << c.name;
    EXPECT_EQ(executed->len(), 2u) << c.name;
    EXPECT_EQ(static_cast<bool>(VariantArray::from_array(*executed)->shredded()), c.shredded) << c.name;
    // Code 2 selects 12 from the shredded child when there is one, and 2 from the core otherwise.
    EXPECT_EQ(*executed->scalar_at(0, ctx)->as_variant().value(), Scalar::from_i32(c.shredded ? 12 : 2)) << c.name;
    EXPECT_EQ(*executed->scalar_at(1, ctx)->as_variant().value(), Scalar::from_i32(c.shredded ? 10 : 0)) << c.name;
  }
}

// An empty slice or a filter keeping no row of a variant column is the empty variant array.
TEST(VariantArray, CanonicalFilterFiltersBothChildrenLazily) {
  // Keeps rows 0 and 2 of 3, so row r of the result is row 2 * r of the source.
  const Mask keep = Mask::from_indices(3, {0, 2});
  ExecutionCtx ctx(array_library_session());
  // The last core row is null. In the core-only case it is kept as a null row, while in the other
  // case the typed 6 covers it.
  const std::pair<const char*, ArrayRef> cases[] = {
      {"with a typed form", *VariantArray::try_new(core_of({Scalar::from_i32(1), Scalar::from_str("x"), std::nullopt}),
                                                   ints({4, 5, 6}))},
      {"core only", *VariantArray::try_new(core_of({Scalar::from_i32(1), Scalar::from_str("x"), std::nullopt}))},
  };
  for (const auto& [name, array] : cases) {
    SCOPED_TRACE(name);
    auto canonical = Canonical::try_from_array(array);
    ASSERT_TRUE(canonical.has_value());
    auto filtered = filter_canonical(std::move(*canonical), keep, ctx);
    ASSERT_TRUE(filtered.ok()) << filtered.error();
    const VariantArray kept = *VariantArray::from_array(filtered->array());
    ASSERT_EQ(kept.len(), 2u);
    // Filtering must neither drop a shredded child nor add one.
    EXPECT_EQ(static_cast<bool>(kept.shredded()), static_cast<bool>(VariantArray::from_array(array)->shredded()));
    for (uint64_t row = 0; row < 2; ++row) {
      // Compares whole scalars without unwrapping them, so the null row can be compared like the
      // others.
      EXPECT_EQ(*kept.array().scalar_at(row, test::LibraryCtx()), *array.scalar_at(row * 2, test::LibraryCtx())) << "row " << row;
    }
  }
}

TEST(VariantArray, EmptySelectionsGiveTheEmptyVariant) {
  ExecutionCtx ctx(array_library_session());
  ArrayRef array = *VariantArray::try_new(core_of({Scalar::from_i32(0), Scalar::from_i32(1)}), ints({1, 2}));
  // Three ways to select nothing: an empty range in the middle, a mask that is false throughout,
  // and a mask built from an empty index list.
  auto slices = {array.slice(1, 1), array.filter(Mask::new_false(2)), array.filter(Mask::from_indices(2, {}))};
  for (auto& result : slices) {
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result->len(), 0u);
    EXPECT_EQ(result->dtype(), kVariantN);
    EXPECT_TRUE(result->is<Variant>());
    // An empty result must also execute as a variant, with no rows to take a type from.
    auto canonical = Canonical::execute(*result, ctx);
    ASSERT_TRUE(canonical.ok());
    EXPECT_EQ(canonical->kind(), CanonicalKind::Variant);
  }
  // The empty array takes the requested dtype as it is, here the non-nullable one.
  auto empty = Canonical::empty(kVariant);
  ASSERT_TRUE(empty.ok()) << empty.error().to_string();
  EXPECT_EQ(empty->array().dtype(), kVariant);
}

// A chunked column of variant type executes to one variant array whose core
// storage and shredded child are chunked; chunks must agree on the shredded form.
TEST(VariantArray, ChunksExecuteToOneVariantArray) {
  ExecutionCtx ctx(array_library_session());
  // Three one-row chunks of the same outer dtype that differ only in their shredded child: none,
  // i32 and i64.
  ArrayRef plain = *VariantArray::try_new(core_of({Scalar::from_i32(1)}));
  ArrayRef typed = *VariantArray::try_new(core_of({Scalar::from_i32(2)}), ints({2}));
  ArrayRef typed_i64 = *VariantArray::try_new(
      core_of({Scalar::from_i32(3)}), PrimitiveArray::from_values<int64_t>({3}, Validity::non_nullable()).into_array());
  // Chunks of their own whose shredded types differ: it fails when it is executed.
  ArrayRef failing = *ChunkedArray::try_new({typed, typed_i64}, kVariantN);

  // Two chunks with the same shredded type can be joined. The chunking moves inside: the core is
  // chunked, and the shredded child covers the rows of both chunks.
  auto joined = Canonical::execute(*ChunkedArray::try_new({typed, typed}, kVariantN), ctx);
  ASSERT_TRUE(joined.ok()) << joined.error().to_string();
  const VariantArray both = *VariantArray::from_array(joined->array());
  EXPECT_TRUE(both.core_storage().is<Chunked>());
  EXPECT_EQ(both.shredded().len(), 2u);

  struct Case {
    const char* name;
    std::vector<ArrayRef> chunks;
    const char* message;
  };
  const Case cases[] = {
      {"presence", {plain, typed},
       "Other error: cannot canonicalize ChunkedArray<Variant>: chunks disagree on shredded presence"},
      {"type", {typed, typed_i64},
       "Other error: cannot canonicalize ChunkedArray<Variant>: shredded dtype mismatch (i32 vs i64)"},
      // Every chunk executes before the shredded forms are compared.
      {"a failing chunk after a disagreement", {typed, plain, failing},
       "Other error: cannot canonicalize ChunkedArray<Variant>: shredded dtype mismatch (i32 vs i64)"},
  };
  for (const Case& c : cases) {
    // The outer chunked array can be built because the chunks share the nullable variant dtype;
    // the disagreement comes out only on execution.
    auto refused = Canonical::execute(*ChunkedArray::try_new(c.chunks, kVariantN), ctx);
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_EQ(refused.error().to_string(), c.message) << c.name;
  }
}

TEST(VariantArray, CanonicalWithValidityKeepsAConstantCore) {
  ExecutionCtx ctx(array_library_session());
  // Both children are constant arrays, so the test can tell which of them gets expanded.
  ArrayRef array = *VariantArray::try_new(ConstantArray::make(var(Scalar::from_i32(3)), 2),
                                          ConstantArray::make(Scalar::from_i32(3), 2));
  // Both functions have the same signature and must give the same result here.
  for (auto op : {&to_canonical_with_validity, &to_canonical_recursive}) {
    auto canonical = op(array, ctx);
    ASSERT_TRUE(canonical.ok()) << canonical.error().to_string();
    const VariantArray result = *VariantArray::from_array(canonical->array());
    // The core stays constant, while the shredded constant is expanded to a primitive array.
    EXPECT_TRUE(result.core_storage().is<Constant>());
    EXPECT_TRUE(result.shredded().is<Primitive>());
  }
}

TEST(VariantArray, SerializedFormRoundTrips) {
  const TarnelSession& session = array_library_session();
  ArrayRef plain = *VariantArray::try_new(core_of({Scalar::from_i32(0)}));
  // Without a shredded child the metadata is empty, so its mere presence already tells a reader
  // that a second child belongs to the array.
  auto plain_meta = VariantArray::serialize_metadata(plain);
  ASSERT_TRUE(plain_meta.ok());
  EXPECT_TRUE(plain_meta->empty());

  ArrayRef shredded_struct = *StructArray::new_unchecked(FieldNames{"a"}, {ints({4})}, 1, Validity::non_nullable());
  ArrayRef with_struct = *VariantArray::try_new(core_of({Scalar::from_i32(0)}), shredded_struct);
  auto meta = VariantArray::serialize_metadata(with_struct);
  ASSERT_TRUE(meta.ok());
  ASSERT_FALSE(meta->empty());
  // The tag byte is (1 << 3) | 2 = 10, the field number above the wire type.
  EXPECT_EQ((*meta)[0], 0x0a);  // field 1, length-delimited

  // Passes the core alone while the metadata announces a shredded child, so the child count is
  // refused.
  ArrayChildrenVec one_child({with_struct.slots()[0]});
  auto missing = VariantArray::build(kVariantN, 1, *meta, {}, one_child, session);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "Other error: Expected 2 children, got 1");

  ArrayChildrenVec two_children({with_struct.slots()[0], shredded_struct});
  // The dtype and metadata passed here describe the same array as the two children, so the parts
  // are accepted and slot 1 keeps the struct dtype.
  auto rebuilt = VariantArray::build(kVariantN, 1, *meta, {}, two_children, session);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().to_string();
  EXPECT_EQ(rebuilt->slots[1].dtype(), shredded_struct.dtype());

  struct Case {
    const char* name;
    DType dtype;
    size_t buffers;
    const char* message;
  };
  // Each case changes one input. The metadata is empty and one child is passed, which fits an
  // array without a shredded child, so the child count cannot be the reason for the refusal.
  const Case cases[] = {
      {"buffers", kVariantN, 1, "Other error: VariantArray expects 0 buffers, got 1"},
      {"dtype", DType::utf8(Nullability::Nullable), 0, "Other error: Expected Variant DType"},
  };
  for (const Case& c : cases) {
    // The buffer is empty, yet it is still refused, because the check goes by the number of
    // buffers and not by their bytes.
    std::vector<BufferHandle> buffers(c.buffers, BufferHandle(ByteBuffer::empty_aligned(Alignment(1))));
    auto refused = VariantArray::build(c.dtype, 1, {}, buffers, one_child, session);
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_EQ(refused.error().to_string(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
