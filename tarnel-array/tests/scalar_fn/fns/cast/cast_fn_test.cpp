// "tarnel.cast": the lazy cast of arrays, its execution through the
// encodings' kernels, and its expression operations.
#include <variant>

#include <gtest/gtest.h>

#include "arrays/varbin/varbin_fixtures.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/cast_opts.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/session.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
// Nullability is part of a DType, so kI32 and kI32Null compare unequal. The tests rely on this to
// tell a cast that changes nothing from one that changes only the nullability.
const DType kI32Null = DType::primitive(PType::I32, Nullability::Nullable);
const DType kU8 = DType::primitive(PType::U8, Nullability::NonNullable);

// Builds the cast, then executes it to canonical form in a fresh context. A cast refused while it
// is built and one that fails on a value while executing both come back as the error of this one
// result, so a test that must tell the two apart has to call cast itself.
TarnelResult<ArrayRef> run(const ArrayRef& array, const DType& target) {
  TN_ASSIGN_OR_RETURN(ArrayRef cast, array.cast(target));
  ExecutionCtx ctx(array_library_session());
  return execute_until_canonical(std::move(cast), ctx);
}

// Copies the stored values out of an array that must already be primitive, with T matching its
// element type. Validity is not consulted: a null row shows up as whatever value is stored under
// it.
template <class T>
std::vector<T> values_of(const ArrayRef& a) {
  const std::span<const T> s = PrimitiveArray::as_slice<T>(a.data<Primitive>());
  return {s.begin(), s.end()};
}

TEST(CastFn, LazyCastOfArrays) {
  const ArrayRef a = PrimitiveArray::from_values<int64_t>({1, 2, 3}, Validity::non_nullable()).into_array();
  // The same type: the array itself.
  TarnelResult<ArrayRef> same = a.cast(a.dtype());
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->ptr_eq(a));
  // Another type: a cast array, nothing executed.
  TarnelResult<ArrayRef> lazy = a.cast(kI32);
  ASSERT_TRUE(lazy.ok());
  // A pending function array reports the id of its function as its encoding, which is how the test
  // sees that the cast has not been executed yet.
  EXPECT_EQ(lazy->encoding_id(), CastFn::id());
  EXPECT_EQ(lazy->dtype(), kI32);
  EXPECT_EQ(CastFn::id().as_str(), "tarnel.cast");
  // A nullability-only cast is settled by the optimizer over the same buffer.
  const TarnelSession& session = array_library_session();
  TarnelResult<ArrayRef> nullable = a.cast(DType::primitive(PType::I64, Nullability::Nullable))->optimized(&session);
  ASSERT_TRUE(nullable.ok());
  ASSERT_TRUE(nullable->is<Primitive>());
  // Equal data pointers show that the values were not copied: only the type around the buffer
  // changed.
  EXPECT_EQ(nullable->data<Primitive>().buffer.as_host()->data(), a.data<Primitive>().buffer.as_host()->data());

  TarnelResult<ArrayRef> done = run(a, kI32);
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  EXPECT_EQ(values_of<int32_t>(*done), (std::vector<int32_t>{1, 2, 3}));

  // The value 1 fits in an i32, but 1 << 40 is 1099511627776, beyond the maximum of 2147483647. A
  // single row out of range fails the whole cast instead of becoming null.
  const ArrayRef big = PrimitiveArray::from_values<int64_t>({1, 1LL << 40}, Validity::non_nullable()).into_array();
  TarnelResult<ArrayRef> failed = run(big, kI32);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "Compute error: Cannot cast i64 to i32 \u2014 value exceeds target range");
}

// A cast over an encoded array goes through the encoding's own rules first
// (a dictionary casts its values) and still gives the converted rows.
TEST(CastFn, NonCanonicalInputs) {
  // Codes pick entries of the values by position: {1, 0, 1} over {-5, 70000} reads as 70000, -5,
  // 70000.
  const ArrayRef codes = PrimitiveArray::from_values<uint8_t>({1, 0, 1}, Validity::non_nullable()).into_array();
  const ArrayRef values = PrimitiveArray::from_values<int32_t>({-5, 70000}, Validity::non_nullable()).into_array();
  const ArrayRef dict = DictArray::new_unchecked(codes, values);
  TarnelResult<ArrayRef> done = run(dict, DType::primitive(PType::I64, Nullability::NonNullable));
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  // The input is already canonical here, and executing it again must leave the rows as they are.
  // The context is taken by mutable reference, which a plain temporary cannot bind to; the one
  // behind the unique_ptr can, and it lives until the end of the statement.
  TarnelResult<ArrayRef> flat = execute_until_canonical(*done, *std::make_unique<ExecutionCtx>(array_library_session()));
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(values_of<int64_t>(*flat), (std::vector<int64_t>{70000, -5, 70000}));

  // Execute over a non-canonical argument: one step, then a new lazy cast.
  ExecutionCtx ctx(array_library_session());
  // The end of a slice is exclusive, so rows 1 and 2 remain, holding 2 and 3.
  const ArrayRef sliced = *PrimitiveArray::from_values<int32_t>({1, 2, 3, 4}, Validity::non_nullable()).into_array().slice(1, 3);
  // The direct call below is of interest only while the slice is still a lazy array; a slice that
  // already came back canonical skips it.
  if (!sliced.is_canonical()) {
    // Only the type of the result is checked, because after a single step it may still be a lazy
    // cast with no values to read.
    TarnelResult<ArrayRef> step =
        make_scalar_fn<CastFn>(kU8).execute(ExecutionArgs({sliced}, sliced.len()), ctx);
    ASSERT_TRUE(step.ok()) << step.error().to_string();
    EXPECT_EQ(step->dtype(), kU8);
  }
}

TEST(CastFn, Constants) {
  ExecutionCtx ctx(array_library_session());
  // Calling the function's execute directly leaves out array.cast and the rules that run while a
  // cast is built, so these results and error texts come from the function itself.
  const ScalarFnRef to_i32 = make_scalar_fn<CastFn>(kI32Null);
  TarnelResult<ArrayRef> cast =
      to_i32.execute(ExecutionArgs({ConstantArray::make(Scalar::from_u8(7), 4)}, 4), ctx);
  ASSERT_TRUE(cast.ok());
  // The dereference needs the result to be a constant still: the one scalar is converted, here
  // from u8 to nullable i32, and not spread over the 4 rows.
  EXPECT_EQ(as_constant(*cast)->dtype(), kI32Null);

  const ArrayRef null = ConstantArray::make(Scalar::null(DType::primitive(PType::I64, Nullability::Nullable)), 3);
  cast = to_i32.execute(ExecutionArgs({null}, 3), ctx);
  ASSERT_TRUE(cast.ok());
  EXPECT_TRUE(as_constant(*cast)->is_null());
  EXPECT_EQ(cast->len(), 3u);
  // A null constant has no form in a non-nullable type, so the cast that worked for kI32Null is
  // refused for kI32. The question mark in the message marks i64 as nullable.
  cast = make_scalar_fn<CastFn>(kI32).execute(ExecutionArgs({null}, 3), ctx);
  ASSERT_FALSE(cast.ok());
  EXPECT_EQ(cast.error().to_string(), "Other error: No CastReduce to cast constant array from i64? to i32");
}

TEST(CastFn, NullAndBoolKernels) {
  TarnelResult<ArrayRef> cast = run(NullArray::make(2), kI32Null);
  ASSERT_TRUE(cast.ok()) << cast.error().to_string();
  EXPECT_EQ(cast->len(), 2u);
  EXPECT_EQ(cast->scalar_at(1, test::LibraryCtx())->is_null(), true);
  // The target's nullability alone decides the outcome: the same two null rows were accepted as
  // nullable i32.
  cast = run(NullArray::make(2), kI32);
  ASSERT_FALSE(cast.ok());
  EXPECT_EQ(cast.error().to_string(), "Other error: Cannot cast Null to i32");

  const ArrayRef bools = BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array();
  cast = run(bools, kU8);
  ASSERT_TRUE(cast.ok()) << cast.error().to_string();
  EXPECT_EQ(values_of<uint8_t>(*cast), (std::vector<uint8_t>{1, 0, 1}));
  cast = run(bools, DType::primitive(PType::F16, Nullability::NonNullable));
  ASSERT_TRUE(cast.ok());
  EXPECT_EQ(values_of<f16>(*cast), (std::vector<f16>{f16::one(), f16::zero(), f16::one()}));

  // The second bool array is the validity of the first: row 0 is a valid true, row 1 is null with
  // false stored under it.
  const ArrayRef with_null =
      BoolArray::from_bools({true, false}, Validity::from_array(BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array()))
          .into_array();
  // The value type stays boolean, but the null in row 1 cannot be held by the non-nullable target,
  // so the cast fails.
  cast = run(with_null, DType::boolean(Nullability::NonNullable));
  EXPECT_FALSE(cast.ok());
  cast = run(with_null, kI32Null);
  ASSERT_TRUE(cast.ok());
  // values_of ignores validity, so the 0 is merely what is stored under the null of row 1. The
  // is_valid check that follows is what proves the null survived the cast.
  EXPECT_EQ(values_of<int32_t>(*cast), (std::vector<int32_t>{1, 0}));
  EXPECT_FALSE(cast->is_valid(1, *std::make_unique<ExecutionCtx>(array_library_session())).value());
}

// Casts that need nothing computed are settled by the encodings' own parent
// rules when the cast is built, without a session: the result is already of
// the input's encoding (a null array becomes a null constant), and a null
// array cast to a non-nullable type fails there and then.
TEST(CastFn, EncodingsSettleCastsWhenTheyAreBuilt) {
  const ArrayRef ints = PrimitiveArray::from_values<int32_t>({1, 2, 3, 4}, Validity::non_nullable()).into_array();
  // Offsets {0, 1, 4} cut the four integers into two lists, [1] and [2, 3, 4]. The list view case
  // describes the same lists by start and size: its offsets are the first two of these, {0, 1},
  // and its sizes are {1, 3}.
  const ArrayRef offsets = PrimitiveArray::from_values<uint32_t>({0, 1, 4}, Validity::non_nullable()).into_array();
  const ArrayRef sizes = PrimitiveArray::from_values<uint32_t>({1, 3}, Validity::non_nullable()).into_array();
  // Casting to this type changes the elements from i32 to i64 as well as the outer nullability.
  // The loop checks the outer encoding and the full type, not the element values.
  const DType i64_list = DType::list(DType::primitive(PType::I64, Nullability::NonNullable), Nullability::Nullable);
  const DType date = *Date::dtype(TimeUnit::Days, Nullability::NonNullable);
  const struct {
    const char* name;
    ArrayRef array;
    DType target;
    Id encoding;  // of the cast's result
  } cases[] = {
      {"primitive", ints, kI32Null, Primitive::id()},
      {"bool", BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array(),
       DType::boolean(Nullability::Nullable), Bool::id()},
      {"decimal",
       DecimalArray::new_unchecked(Buffer<int32_t>::copy_from({10, 20}), DecimalDType(5, 1), Validity::non_nullable()),
       DType::decimal(DecimalDType(5, 1), Nullability::Nullable), Decimal::id()},
      {"extension", ExtensionArray::make(date.as_extension(), ints), date.as_nullable(), Extension::id()},
      {"list", ListArray::try_new(ints, offsets, Validity::non_nullable(), test::LibraryCtx()).value().into_array(),
       i64_list, List::id()},
      {"list view",
       ListViewArray::try_new(ints, offsets.slice(0, 2).value(), sizes, Validity::non_nullable(), test::LibraryCtx())
           .value()
           .into_array(),
       i64_list, ListView::id()},
      {"null", NullArray::make(3), kI32Null, Constant::id()},
  };
  for (const auto& c : cases) {
    // Neither a session nor a context is passed, and nothing is executed afterwards. A cast that
    // no rule settled would report CastFn::id() below instead of the expected encoding.
    const TarnelResult<ArrayRef> cast = c.array.cast(c.target);
    ASSERT_TRUE(cast.ok()) << c.name << ": " << cast.error().to_string();
    EXPECT_EQ(cast->encoding_id(), c.encoding) << c.name;
    EXPECT_EQ(cast->dtype(), c.target) << c.name;
  }
  // Calling cast without run pins the failure to the moment the cast is built.
  const TarnelResult<ArrayRef> refused = NullArray::make(3).cast(kI32);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Other error: Cannot cast Null to i32");
}

// No pair of rows is at fault here: i32 to utf8 has no kernel at all, and the message names the
// encoding, the source type and the target.
TEST(CastFn, NoKernelForTheTarget) {
  const ArrayRef a = PrimitiveArray::from_values<int32_t>({1}, Validity::non_nullable()).into_array();
  TarnelResult<ArrayRef> cast = run(a, DType::utf8(Nullability::NonNullable));
  ASSERT_FALSE(cast.ok());
  EXPECT_EQ(cast.error().to_string(), "Other error: No CastKernel to cast canonical array tarnel.primitive from i32 to utf8");
}

// Text and bytes are cast into each other over the views, which the result
// shares; bytes become text only when every valid row is UTF-8. A dictionary
// of bytes is cast the same way.
TEST(CastFn, TextAndBytes) {
  const DType text = DType::utf8(Nullability::NonNullable);
  const DType text_null = DType::utf8(Nullability::Nullable);
  const DType bytes = DType::binary(Nullability::NonNullable);
  const DType bytes_null = DType::binary(Nullability::Nullable);
  const std::string long_text = "long enough to live outside the view";
  // The byte 0xff never occurs in valid UTF-8. Appending it to the long text gives an invalid
  // value outside the view, which has its own error message, distinct from that of short values
  // inlined in the view.
  const std::string bad_long = long_text + "\xff";
  const ArrayRef codes = PrimitiveArray::from_values<uint8_t>({1, 0, 1}, Validity::non_nullable()).into_array();
  const VarBinViewArray bad = test::views({"a", "\xff"}, bytes);
  // Reuses the views and buffers of bad but marks row 1 null, so the invalid byte lies under a
  // null. The cast must then succeed, since validation looks at valid rows only.
  const ArrayRef bad_under_null = VarBinViewArray::new_handle_unchecked(
      bad.views_handle(), bad.buffers(), bytes_null,
      Validity::from_array(BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array())).into_array();
  // In "\xc3(" the first byte opens a two-byte sequence that "(" cannot continue. Nullable bytes
  // without a null row may become non-nullable text, because the rows decide and not the source
  // type. For the invalid dictionary the reported index counts rows, not entries: codes {1, 0, 1}
  // place the bad entry 1 at row 0, hence "view at index 0".
  const struct {
    std::string name;
    ArrayRef from;
    DType to;
    std::variant<test::Strings, std::string> expected;  // rows, or the error
  } cases[] = {
      {"text to bytes", test::views({"a", long_text}, text).into_array(), bytes, test::Strings{"a", long_text}},
      {"text to nullable bytes", test::views({"a", std::nullopt}, text_null).into_array(), bytes_null,
       test::Strings{"a", std::nullopt}},
      {"bytes to text", test::views({"a", long_text}, bytes).into_array(), text_null, test::Strings{"a", long_text}},
      {"nullable bytes without nulls to text", test::views({"a", long_text}, bytes_null).into_array(), text,
       test::Strings{"a", long_text}},
      {"invalid bytes under a null row", bad_under_null, text_null,
       test::Strings{"a", std::nullopt}},
      {"invalid inlined bytes", test::views({"a", "\xc3("}, bytes).into_array(), text,
       "Invalid argument error: view at index 1: inlined bytes failed utf-8 validation"},
      {"invalid outlined bytes", test::views({bad_long, "a"}, bytes).into_array(), text_null,
       "Invalid argument error: view at index 0: outlined bytes fails utf-8 validation"},
      {"a null row into non-nullable bytes", test::views({"a", std::nullopt}, text_null).into_array(), bytes,
       "Invalid argument error: Cannot cast array with invalid values to non-nullable type."},
      {"dictionary of bytes to text", DictArray::new_unchecked(codes, test::views({"a", long_text}, bytes).into_array()),
       text, test::Strings{long_text, "a", long_text}},
      {"dictionary of invalid bytes", DictArray::new_unchecked(codes, test::views({"a", "\xff"}, bytes).into_array()),
       text, "Invalid argument error: view at index 0: inlined bytes failed utf-8 validation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<ArrayRef> cast = run(c.from, c.to);
    // The alternative held by expected selects the check: a string is the exact error text,
    // otherwise the rows are compared.
    if (const auto* error = std::get_if<std::string>(&c.expected)) {
      ASSERT_FALSE(cast.ok());
      EXPECT_EQ(cast.error().to_string(), *error);
      continue;
    }
    ASSERT_TRUE(cast.ok()) << cast.error().to_string();
    EXPECT_EQ(cast->dtype(), c.to);
    EXPECT_EQ(test::strings_of(*cast), std::get<test::Strings>(c.expected));
    // Dictionary inputs are not view arrays and skip this part. For the others, equal buffers and
    // an identical views pointer prove that neither the text nor the views were copied.
    if (const std::optional<VarBinViewArray> from = VarBinViewArray::from_array(c.from)) {
      const std::optional<VarBinViewArray> to = VarBinViewArray::from_array(*cast);
      ASSERT_TRUE(to.has_value());
      EXPECT_EQ(to->buffers(), from->buffers());
      EXPECT_EQ(to->views_handle().as_host()->data(), from->views_handle().as_host()->data());
    }
  }
}

TEST(CastFn, ExpressionOperations) {
  const Expression e = cast(root(), kI32);
  EXPECT_EQ(e.to_string(), "cast($ as i32)");

  // Reduce removes a cast to the input's own type only (nullability counts).
  const ArrayRef a = PrimitiveArray::from_values<int32_t>({1}, Validity::non_nullable()).into_array();
  // The array is built through try_new_with_len because a.cast(kI32) would return a itself and
  // leave no cast to reduce.
  const ScalarFnArray same = *ScalarFnArray::from_array(
      *ScalarFnArray::try_new_with_len(make_scalar_fn<CastFn>(kI32), {a}, 1));
  // The result has three outcomes: an error, an empty optional when the function has no simpler
  // form, or the array that replaces the cast.
  TarnelResult<std::optional<ArrayRef>> reduced = ScalarFnArray::reduce_by_function(same.array(), same.scalar_fn());
  ASSERT_TRUE(reduced.ok());
  ASSERT_TRUE(reduced->has_value());
  EXPECT_TRUE((*reduced)->ptr_eq(a));
  const ArrayRef to_nullable = *ScalarFnArray::try_new_with_len(make_scalar_fn<CastFn>(kI32Null), {a}, 1);
  reduced = ScalarFnArray::reduce_by_function(to_nullable, make_scalar_fn<CastFn>(kI32Null));
  ASSERT_TRUE(reduced.ok());
  // The function itself leaves a cast from i32 to nullable i32 alone. Such casts are settled by
  // the rules of the input's encoding instead, as EncodingsSettleCastsWhenTheyAreBuilt shows for
  // primitives.
  EXPECT_FALSE(reduced->has_value());

  // Validity: true for a non-nullable target, else the input's validity.
  EXPECT_EQ(*e.scalar_fn().validity(e), lit(Scalar::boolean(true, Nullability::NonNullable)));
  const Expression nullable = cast(root(), kI32Null);
  EXPECT_EQ(*nullable.scalar_fn().validity(nullable), *validity_expr(root()));

  // Serialized options: CastOpts with the target, decoded back to an equal handle.
  TarnelResult<std::optional<std::vector<uint8_t>>> bytes = e.scalar_fn().serialize();
  ASSERT_TRUE(bytes.ok() && bytes->has_value());
  EXPECT_EQ((**bytes)[0], 0x0A);
  TarnelResult<ScalarFnRef> back = CastFn::deserialize(**bytes, array_library_session());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, e.scalar_fn());
  // Equality of handles covers the options, down to the nullability of the target, so a round trip
  // that lost it would be noticed.
  EXPECT_NE(*back, make_scalar_fn<CastFn>(kI32Null));

  // A cast has one child, at index 0. Asking for the name of another stops the program instead of
  // returning an error.
  EXPECT_STOPS((void)e.scalar_fn().child_name(1),
               "internal error: entered unreachable code: Invalid child index 1 for Cast expression");
}

TEST(CastFn, OrderPreservingCasts) {
  const DType utf8 = DType::utf8(Nullability::NonNullable);
  EXPECT_TRUE(cast_preserves_order(kU8, kI32));
  // Narrowing does not matter to this predicate: a nullable f64 to a non-nullable i32 still counts
  // as preserving order.
  EXPECT_TRUE(cast_preserves_order(DType::primitive(PType::F64, Nullability::Nullable), kI32));
  EXPECT_TRUE(cast_preserves_order(utf8, DType::utf8(Nullability::Nullable)));
  // Numbers and text sort differently: 9 comes before 10, but "10" comes before "9". Neither
  // direction can therefore keep the order.
  EXPECT_FALSE(cast_preserves_order(kI32, utf8));
  EXPECT_FALSE(cast_preserves_order(utf8, kI32));
}

TEST(CastFn, CastsThatNeverFail) {
  // Precision counts all digits and scale those after the point, so precision minus scale digits
  // remain before it.
  const auto decimal = [](uint8_t precision, int8_t scale, Nullability n = Nullability::NonNullable) {
    return DType::decimal(DecimalDType(precision, scale), n);
  };
  const DType utf8 = DType::utf8(Nullability::NonNullable);
  struct Case {
    const char* name;
    DType from, to;
    bool never_fails;
  };
  // The answer depends on the types alone, so one possible bad value makes it false: 300 is an i32
  // but no u8. Decimal (9, 2) has 7 digits before the point and 2 after. (12, 3) offers 9 and 3,
  // enough on both sides; (9, 3) offers only 6 before; (12, 1) offers 11 before but only 1 after.
  const Case cases[] = {
      {"a wider integer", kU8, kI32, true},
      {"a narrower integer", kI32, kU8, false},
      {"a string to its nullable form", utf8, utf8.as_nullable(), true},
      {"nullable to non-nullable", utf8.as_nullable(), utf8, false},
      {"a decimal with more digits on both sides", decimal(9, 2), decimal(12, 3), true},
      {"a decimal with fewer digits before the point", decimal(9, 2), decimal(9, 3), false},
      {"a decimal with fewer digits after the point", decimal(9, 2), decimal(12, 1), false},
      {"a decimal to a nullable one", decimal(9, 2), decimal(9, 2, Nullability::Nullable), true},
      {"a string to an integer", utf8, kI32, false},
  };
  for (const Case& c : cases) EXPECT_EQ(cast_never_fails(c.from, c.to), c.never_fails) << c.name;
}

}  // namespace
}  // namespace tarnel
