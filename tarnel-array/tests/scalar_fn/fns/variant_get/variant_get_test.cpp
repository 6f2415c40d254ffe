// variant_get: the per-scalar path lookup, the options' forms, execution row
// by row, and the answers read from a shredded child.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/expr/expression.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/array/scalar_fn/fns/variant_get/variant_get.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "../../../arrays/variant/variant_fixtures.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

const DType kVariantN = DType::variant(Nullability::Nullable);
const DType kI64 = DType::primitive(PType::I64, Nullability::NonNullable);
// Lookups ask for kI64 but answer in this type, because a path may be missing in any row and the
// answer is then null.
const DType kI64N = DType::primitive(PType::I64, Nullability::Nullable);

using test::object;

Scalar ints_list(std::vector<int64_t> v) {
  std::vector<Scalar> elements;
  for (int64_t x : v) elements.push_back(Scalar::from_i64(x));
  return Scalar::list(kI64, std::move(elements), Nullability::NonNullable);
}

VariantPath path(std::vector<VariantPathElement> elements) { return VariantPath{std::move(elements)}; }
VariantPathElement f(const char* name) { return VariantPathElement::field(name); }
VariantPathElement at(uint64_t i) { return VariantPathElement::index(i); }

// The nested value of a variant result, or none for a null variant.
std::optional<Scalar> content(const Scalar& s) {
  // A null variant gives a null pointer and so an empty optional. A variant that holds a null
  // gives an optional with a null scalar in it. Many checks below rest on this difference. The
  // argument must be of variant type, since value() is called unchecked.
  const Scalar* inner = s.as_variant().value();
  return inner ? std::optional<Scalar>(*inner) : std::nullopt;
}

TEST(VariantGet, ScalarLookupFollowsThePathOrGivesNull) {
  // One row with a list, a variant nested inside the outer one and a typed null, so that each kind
  // of step and each kind of miss can be tried on the same value.
  const Scalar row = Scalar::variant(object({{"a", ints_list({10, 20, 30})},
                                             {"v", Scalar::variant(object({{"b", Scalar::from_str("deep")}}))},
                                             {"n", Scalar::null(DType::primitive(PType::I32, Nullability::Nullable))}}));
  struct Case {
    const char* name;
    VariantPath path;
    std::optional<Scalar> expected;  // the variant's content; none: a null variant
  };
  // A step that does not fit the value, such as a field of a list, an index of a struct or index 3
  // in a list of three, gives a null variant and not an error. The nested variant is passed
  // through without a step of its own, and field names are matched by case.
  const Case cases[] = {
      {"field then index", path({f("a"), at(2)}), Scalar::from_i64(30)},
      {"index past the end", path({f("a"), at(3)}), std::nullopt},
      {"missing field", path({f("x")}), std::nullopt},
      {"field of a list", path({f("a"), f("b")}), std::nullopt},
      {"index of a struct", path({at(0)}), std::nullopt},
      {"through a variant field", path({f("v"), f("b")}), Scalar::from_str("deep")},
      {"other letter case", path({f("A")}), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = variant_get_scalar(row, VariantGetOptions{c.path, std::nullopt}, kVariantN);
    ASSERT_TRUE(got.ok()) << c.name;
    // A miss keeps the variant type too: the result is a null variant, not an untyped null.
    EXPECT_EQ(got->dtype(), kVariantN) << c.name;
    EXPECT_EQ(content(*got), c.expected) << c.name;
  }
  // An explicit null is a variant holding a null, unlike a missing path.
  auto null_field = variant_get_scalar(row, VariantGetOptions{path({f("n")}), std::nullopt}, kVariantN);
  ASSERT_TRUE(null_field.ok());
  // Must be checked first: only if the variant itself is valid does content return something for
  // the next check to open.
  ASSERT_FALSE(null_field->is_null());
  EXPECT_TRUE(content(*null_field)->is_null());
  // A variant holds no typed null: the null i32 is held as the null of the Null type.
  EXPECT_EQ(content(*null_field)->dtype(), DType::null());
  // The empty path gives the content itself.
  auto whole = variant_get_scalar(Scalar::variant(Scalar::from_i64(4)), VariantGetOptions{}, kVariantN);
  EXPECT_EQ(content(*whole), Scalar::from_i64(4));
  // The empty path over a null variant has no content to give, so the null stays a null variant.
  EXPECT_TRUE(variant_get_scalar(Scalar::null(kVariantN), VariantGetOptions{}, kVariantN)->is_null());
}

TEST(VariantGet, TypedLookupCastsOrGivesNull) {
  const DType i32n = DType::primitive(PType::I32, Nullability::Nullable);
  // The request is for a non-nullable i32, while the result type passed to each call is nullable,
  // as a miss or a failed cast needs it to be.
  const VariantGetOptions as_i32{path({f("x")}), DType::primitive(PType::I32, Nullability::NonNullable)};
  // The stored number is an i64, and the lookup casts it to the requested i32: 7 arrives as a
  // nullable i32.
  auto number = variant_get_scalar(Scalar::variant(object({{"x", Scalar::from_i64(7)}})), as_i32, i32n);
  ASSERT_TRUE(number.ok());
  EXPECT_EQ(*number, Scalar::primitive<int32_t>(7, Nullability::Nullable));
  // The field exists, but its text cannot become a number. This gives null just as a missing field
  // does, so a typed lookup cannot tell the two apart.
  auto text = variant_get_scalar(Scalar::variant(object({{"x", Scalar::from_str("seven")}})), as_i32, i32n);
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(text->is_null());
}

TEST(VariantGet, ReturnTypeAndOptionForms) {
  const VariantGetOptions typed{path({f("a"), at(0)}), kI64};
  ScalarFnRef fn = variant_get_fn(typed);
  const DType int_input[] = {kI64};
  auto refused = fn.return_dtype(int_input);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Other error: VariantGet input must be Variant, found i64");
  const DType variant_input[] = {DType::variant(Nullability::NonNullable)};
  // A non-nullable request over a non-nullable input still gives i64?, since either one says
  // nothing about whether the path exists.
  EXPECT_EQ(*fn.return_dtype(variant_input), kI64N);
  // With no requested type the answer stays a variant, and it becomes nullable for the same
  // reason.
  EXPECT_EQ(*variant_get_fn(VariantGetOptions{}).return_dtype(variant_input), kVariantN);

  std::string sql;
  variant_get(root(), typed).fmt_sql(sql);
  // The SQL form prints the path as a quoted string argument and the type as a third argument,
  // whereas the display form below joins them with "as".
  EXPECT_EQ(sql, "variant_get($, \"$.a[0]\", i64)");
  std::string shown;
  typed.fmt_display(shown);
  EXPECT_EQ(shown, "$.a[0] as i64");

  auto bytes = VariantGetFn::serialize(typed);
  // serialize may fail, and it may also succeed with nothing to write. Both have to be ruled out
  // before the bytes are opened twice below.
  ASSERT_TRUE(bytes.ok() && bytes->has_value());
  auto back = VariantGetFn::deserialize(**bytes, array_library_session());
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_TRUE(*back->options_if<VariantGetFn>() == typed);
  // Equality has to cover the type as well as the path: the same path without a requested type is
  // another lookup.
  EXPECT_FALSE((VariantGetOptions{typed.path, std::nullopt} == typed));

  const uint8_t empty_element[] = {0x0a, 0x00};  // one path entry without a value
  auto missing = VariantGetFn::deserialize(empty_element, array_library_session());
  // An entry without a value is refused, not skipped. Skipping it would leave the empty path,
  // which selects the whole value.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "Other error: Variant path element missing value");
}

// A nullable core storage with one row per value (none: a null row).
ArrayRef core_of(std::vector<std::optional<Scalar>> rows) {
  std::vector<ArrayRef> chunks;
  for (auto& row : rows) {
    chunks.push_back(ConstantArray::make(row ? *Scalar::variant(*row).cast(kVariantN) : Scalar::null(kVariantN), 1));
  }
  return *ChunkedArray::try_new(std::move(chunks), kVariantN);
}

// Reads each row through scalar_at, so the checks depend on the values and not on the encoding of
// the result. A row that is neither null nor convertible to i64 would stop the test.
std::vector<std::optional<int64_t>> i64_rows(const ArrayRef& array) {
  ExecutionCtx ctx(array_library_session());
  std::vector<std::optional<int64_t>> out;
  for (uint64_t i = 0; i < array.len(); ++i) {
    Scalar s = *array.scalar_at(i, ctx);
    out.push_back(s.is_null() ? std::nullopt : std::optional<int64_t>(*s.try_into_i64()));
  }
  return out;
}

// variant_get_array gives the first step only, whose result may still be lazy. The executor then
// carries it on to canonical form in the same context, and an error from either part is returned.
TarnelResult<ArrayRef> run(const ArrayRef& input, VariantGetOptions options) {
  ExecutionCtx ctx(array_library_session());
  TN_ASSIGN_OR_RETURN(ArrayRef stepped, variant_get_array(input.len(), std::move(options), input, ctx));
  return execute_until_canonical(std::move(stepped), ctx);
}

TEST(VariantGet, ExecutesRowByRow) {
  // The rows cover the three outcomes for "x": present with 1, a null row, and an object that has
  // only "y". Asking for "x" as i64 gives 1, null, null.
  ArrayRef input = *VariantArray::try_new(
      core_of({object({{"x", Scalar::from_i64(1)}}), std::nullopt, object({{"y", Scalar::from_i64(3)}})}));
  auto typed = run(input, VariantGetOptions{path({f("x")}), kI64});
  ASSERT_TRUE(typed.ok()) << typed.error().to_string();
  EXPECT_EQ(typed->dtype(), kI64N);
  EXPECT_EQ(i64_rows(*typed), (std::vector<std::optional<int64_t>>{1, std::nullopt, std::nullopt}));

  // The same input asked for "y" without a type: row 0 lacks the field and gives a null variant,
  // and row 2 gives a variant holding 3.
  auto as_variant = run(input, VariantGetOptions{path({f("y")}), std::nullopt});
  ASSERT_TRUE(as_variant.ok()) << as_variant.error().to_string();
  EXPECT_EQ(as_variant->dtype(), kVariantN);
  EXPECT_TRUE(as_variant->scalar_at(0, test::LibraryCtx())->is_null());
  EXPECT_EQ(content(*as_variant->scalar_at(2, test::LibraryCtx())), Scalar::from_i64(3));

  // Through execution too, a field that holds a null gives a valid row
  // holding the null, a field that is not there a null row.
  const Scalar null_i32 = Scalar::null(DType::primitive(PType::I32, Nullability::Nullable));
  // Both rows hold a null, but under different names: "n" is there in row 0 and absent from row 1.
  ArrayRef nulls = *VariantArray::try_new(core_of({object({{"n", null_i32}}), object({{"m", null_i32}})}));
  auto explicit_null = run(nulls, VariantGetOptions{path({f("n")}), std::nullopt});
  ASSERT_TRUE(explicit_null.ok()) << explicit_null.error().to_string();
  const Scalar found = *explicit_null->scalar_at(0, test::LibraryCtx());
  ASSERT_FALSE(found.is_null());
  EXPECT_EQ(content(found), Scalar());
  EXPECT_TRUE(explicit_null->scalar_at(1, test::LibraryCtx())->is_null());

  // A column without rows must come through as well, still in the variant encoding and with length
  // 0.
  auto none = run(*VariantArray::empty(kVariantN), VariantGetOptions{});
  ASSERT_TRUE(none.ok()) << none.error().to_string();
  EXPECT_EQ(none->len(), 0u);
  EXPECT_TRUE(none->is<Variant>());
}

TEST(VariantGet, ReadsTheShreddedColumnAndFallsBackOnTheCore) {
  // Row 1's typed value is null: its answer comes from the core storage.
  ArrayRef x = PrimitiveArray::from_values<int64_t>(
                   {10, 0, 30}, Validity::from_array(BoolArray::from_bools({true, false, true}, Validity::non_nullable())
                                                         .into_array()))
                   .into_array();
  // "y" exists in the shredded struct only. No row of the core below has it, so an answer for "y"
  // could come from nowhere else.
  ArrayRef y = PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::non_nullable()).into_array();
  ArrayRef shredded = *StructArray::new_unchecked(FieldNames{"x", "y"}, {x, y}, 3, Validity::non_nullable());
  // Rows 0 and 2 of the core are empty objects, so their answers can come only from the shredded
  // column. Row 1 holds 20, where the shredded column has a filler 0 under its null.
  ArrayRef core = core_of({object({}), object({{"x", Scalar::from_i64(20)}}), object({})});
  ArrayRef input = *VariantArray::try_new(core, shredded);

  auto typed = run(input, VariantGetOptions{path({f("x")}), kI64});
  ASSERT_TRUE(typed.ok()) << typed.error().to_string();
  // 10 and 30 are read from the shredded column and 20 from the core. A 0 in the middle would mean
  // that the validity of the shredded column was ignored, and a null that the core was not asked.
  EXPECT_EQ(i64_rows(*typed), (std::vector<std::optional<int64_t>>{10, 20, 30}));

  // y is shredded as i32: an i64 request goes to the core, which lacks y.
  auto other_type = run(input, VariantGetOptions{path({f("y")}), kI64});
  ASSERT_TRUE(other_type.ok()) << other_type.error().to_string();
  // The shredded values 1, 2, 3 are not widened to i64. A shredded column answers a typed request
  // only if its type fits, and all three rows are null here.
  EXPECT_EQ(i64_rows(*other_type), (std::vector<std::optional<int64_t>>{std::nullopt, std::nullopt, std::nullopt}));

  auto merged = run(input, VariantGetOptions{path({f("x")}), std::nullopt});
  ASSERT_TRUE(merged.ok()) << merged.error().to_string();
  // Without a requested type, both sources are merged into one variant column. Row 0 comes from
  // the shredded column and row 1 from the core.
  EXPECT_EQ(content(*merged->scalar_at(0, test::LibraryCtx())), Scalar::primitive<int64_t>(10, Nullability::Nullable));
  EXPECT_EQ(content(*merged->scalar_at(1, test::LibraryCtx())), Scalar::from_i64(20));
}

// Rows a file claims with no bytes behind them (constants): a constant core
// answers once for every row, and a shredded column of no valid row falls
// back on it without bits of the claimed length. Null values take no memory
// at any length.
TEST(VariantGet, ClaimedRowsOfConstantsAnswerWithoutRowsOfMemory) {
  // At this length even one bit per row would take 2^59 bytes, so any step that allocates by row
  // count fails at once.
  constexpr uint64_t kClaimed = uint64_t{1} << 62;
  // A single scalar stands for all rows, whatever their number. It has "y" but no "x", so a lookup
  // of "x" finds nothing here either.
  const auto core = [](uint64_t rows) {
    return ConstantArray::make(*Scalar::variant(object({{"y", Scalar::from_i64(4)}})).cast(kVariantN), rows);
  };
  // The shredded "x" is a column of nulls and has no valid row, so each answer for "x" has to be
  // looked for in the constant core.
  const auto shredded_nulls = [&](uint64_t rows) {
    const ArrayRef shredded =
        *StructArray::new_unchecked(FieldNames{"x"}, {NullArray::make(rows)}, rows, Validity::non_nullable());
    return *VariantArray::try_new(core(rows), shredded);
  };
  // The short length runs the same checks on a size where writing out the rows would do no harm. A
  // failure at the claimed length alone thus points to work done per row.
  for (const uint64_t rows : {uint64_t{3}, kClaimed}) {
    SCOPED_TRACE(rows);
    auto as_variant = run(*VariantArray::try_new(core(rows)), VariantGetOptions{path({f("y")}), std::nullopt});
    ASSERT_TRUE(as_variant.ok()) << as_variant.error().to_string();
    EXPECT_EQ(as_variant->len(), rows);
    // Reads the last row, which has to be reachable at the claimed length without the rows before
    // it being written out.
    EXPECT_EQ(content(*as_variant->scalar_at(rows - 1, test::LibraryCtx())), Scalar::from_i64(4));

    // Asks for the Null type, whose values take no memory, so the canonical result can have the
    // full claimed length.
    auto fallen_back = run(shredded_nulls(rows), VariantGetOptions{path({f("x")}), DType::null()});
    ASSERT_TRUE(fallen_back.ok()) << fallen_back.error().to_string();
    EXPECT_EQ(fallen_back->dtype(), DType::null());
    EXPECT_EQ(fallen_back->len(), rows);
  }
  // An i64 result has a value for every row once it is canonical, so this request is made at 3
  // rows only. The one constant answer, 4, is repeated for each of them.
  auto typed = run(*VariantArray::try_new(core(3)), VariantGetOptions{path({f("y")}), kI64});
  ASSERT_TRUE(typed.ok()) << typed.error().to_string();
  EXPECT_EQ(i64_rows(*typed), (std::vector<std::optional<int64_t>>{4, 4, 4}));
}

TEST(VariantPath, DebugFormListsItsElements) {
  const VariantPath p = path({f("a"), VariantPathElement::index(2), f("b")});
  // Fields print with quotes and indices without, so a field named "2" and the index 2 stay
  // distinct in this form.
  EXPECT_EQ(to_debug_string(p), R"(VariantPath([Field("a"), Index(2), Field("b")]))");
  EXPECT_EQ(to_debug_string(VariantPath{}), "VariantPath([])");
  // Only the options are searched for, because the debug form of the function has more text around
  // them. A lookup without a requested type shows its dtype as None.
  EXPECT_NE(to_debug_string(variant_get_fn(VariantGetOptions{p, std::nullopt}))
                .find(R"(VariantGetOptions { path: VariantPath([Field("a"), Index(2), Field("b")]), dtype: None })"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnel
