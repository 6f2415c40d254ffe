// Byte lengths of strings and binary values.
#include <gtest/gtest.h>

#include "../binary/binary_test_util.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/byte_length/byte_length.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using Lengths = std::vector<std::optional<uint64_t>>;

// Reads a column through its scalars, so constant and ordinary results can be compared with the
// same list. Null is tested first, as a null scalar has no number to convert.
Lengths lengths_of(const ArrayRef& a) {
  Lengths out;
  for (uint64_t i = 0; i < a.len(); ++i) {
    Scalar s = a.scalar_at(i, test::LibraryCtx()).value();
    out.push_back(s.is_null() ? std::nullopt : std::optional<uint64_t>(s.try_into_u64().value()));
  }
  return out;
}

// The caller chooses the type, so the same helper builds string and binary columns, nullable or
// not.
ArrayRef strings(std::vector<std::optional<std::string_view>> values, DType dtype) {
  return VarBinViewArray::from_values(values, std::move(dtype)).into_array();
}

TarnelResult<ArrayRef> run(ArrayRef input) {
  ExecutionCtx ctx(array_library_session());
  // The row count must be read before input is moved into the arguments on the next line.
  const uint64_t rows = input.len();
  return make_scalar_fn<ByteLengthFn>().execute(ExecutionArgs({std::move(input)}, rows), ctx);
}

TEST(ByteLength, CountsBytesNotCharacters) {
  const std::string long_value(40, 'x');
  // The third value is three characters but five bytes, since each accented letter takes two bytes
  // in UTF-8. The 40-byte value is too long to be kept inline in its view, so both storage forms
  // are measured.
  const ArrayRef input = strings({"abc", "", "\xC3\xA9t\xC3\xA9", long_value}, DType::utf8(Nullability::NonNullable));
  const ArrayRef lengths = run(input).value();
  EXPECT_EQ(lengths.dtype(), DType::primitive(PType::U64, Nullability::NonNullable));
  EXPECT_EQ(lengths_of(lengths), (Lengths{3, 0, 5, 40}));
}

TEST(ByteLength, NullRowsStayNullAndTheTypeFollowsTheInput) {
  const DType binary = DType::binary(Nullability::Nullable);
  const ArrayRef holes = run(strings({"ab", std::nullopt, "abcd"}, binary)).value();
  EXPECT_EQ(holes.dtype(), DType::primitive(PType::U64, Nullability::Nullable));
  // The null row gives null and not 0, which keeps it distinct from an empty string.
  EXPECT_EQ(lengths_of(holes), (Lengths{2, std::nullopt, 4}));
  // A nullable column without nulls still gives a nullable result.
  const ArrayRef full = run(strings({"ab"}, DType::utf8(Nullability::Nullable))).value();
  EXPECT_EQ(full.dtype(), DType::primitive(PType::U64, Nullability::Nullable));
}

TEST(ByteLength, ConstantsAnswerFromTheScalar) {
  const ArrayRef null = run(ConstantArray::make(Scalar::null(DType::utf8(Nullability::Nullable)), 4)).value();
  // The answer stays a constant of the same length, so one scalar is measured instead of four
  // rows.
  ASSERT_TRUE(null.is<Constant>());
  EXPECT_EQ(null.len(), 4u);
  EXPECT_EQ(lengths_of(null), (Lengths{std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  const ArrayRef text = run(ConstantArray::make(Scalar::from_str("hello"), 2)).value();
  ASSERT_TRUE(text.is<Constant>());
  EXPECT_EQ(text.dtype(), DType::primitive(PType::U64, Nullability::NonNullable));
  EXPECT_EQ(lengths_of(text), (Lengths{5, 5}));
}

TEST(ByteLength, TypingAndDisplay) {
  const ScalarFnRef f = make_scalar_fn<ByteLengthFn>();
  const DType list = DType::list(DType::utf8(Nullability::NonNullable), Nullability::NonNullable);
  // The type check works on types alone, without data. A list is refused even when its elements
  // are strings.
  EXPECT_EQ(f.return_dtype(std::span<const DType>(&list, 1)).error().to_string(),
            "Other error: byte_length() requires Utf8 or Binary, got list(utf8)");
  // Executing on a wrong type gives the same message as the type check, so a caller that skips
  // typing still gets an error.
  EXPECT_EQ(run(test::column<int32_t>({1})).error().to_string(),
            "Other error: byte_length() requires Utf8 or Binary, got i32");
  EXPECT_EQ(byte_length_expr(root()).to_string(), "tarnel.byte_length($)");
  // A length is null exactly where its input is, so validity can be asked of the input without
  // computing lengths.
  EXPECT_EQ(validity_expr(byte_length_expr(root())).value(), is_not_null(root()));
  EXPECT_EQ(*f.serialize().value(), std::vector<uint8_t>{});
  EXPECT_EQ(f.child_name(0), ChildName("input"));
}

TEST(ByteLengthDeathTest, AChildPastTheFirstIsAProgrammingError) {
  // An out-of-range child index stops the program, whereas a wrong input type comes back as an
  // error.
  EXPECT_STOPS(make_scalar_fn<ByteLengthFn>().child_name(1),
               "internal error: entered unreachable code: Invalid child index 1 for byte_length()");
}

}  // namespace
}  // namespace tarnel
