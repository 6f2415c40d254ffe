// Typed views: building them, reading them, and the downcasts that stop.

#include <gtest/gtest.h>

#include "scalar_test_util.hpp"

namespace tarnel {
namespace {

using namespace scalar_test;

// Covers the typed views of a scalar and the conversions around them. A view can be asked for in
// three ways that differ on the wrong kind: try_new and try_from_scalar return an error, the _opt
// downcasts return an empty optional, and the plain as_ downcasts end the process with exit code
// 101. A null of the right kind is no mismatch and gives a view that is itself null. The later
// tests read lists, structs, extensions and variants through their views, then check conversions
// and the UTF-8 increment helpers.
TEST(ScalarViews, WrongKindIsAnError) {
  const Scalar i = Scalar::from_i32(1);
  EXPECT_EQ(err(BoolScalar::try_new(i.dtype(), i.value())), "Other error: Expected bool scalar, found i32");
  EXPECT_EQ(err(ListScalar::try_new(i.dtype(), i.value())), "Other error: Expected list scalar, found i32");
  EXPECT_EQ(err(Utf8Scalar::try_new(i.dtype(), i.value())),
            "Other error: Can only construct utf8 scalar from utf8 dtype, found i32");
  EXPECT_EQ(err(BinaryScalar::try_new(i.dtype(), i.value())),
            "Other error: Can only construct binary scalar from binary dtype, found i32");
  EXPECT_EQ(err(StructScalar::try_from_scalar(i)), "Other error: Expected struct scalar, found i32");
  EXPECT_EQ(err(VariantScalar::try_from_scalar(i)), "Other error: Expected variant scalar, found i32");
  EXPECT_EQ(err(DecimalScalar::try_new(i.dtype(), i.value())),
            "Other error: Cannot convert DType i32 into DecimalType");
  // The type alone decides: utf8 is refused although the value is null.
  EXPECT_EQ(err(PrimitiveScalar::try_new(utf8(), std::nullopt)), "Other error: Cannot convert DType utf8 into PType");
  // This path words its refusal with "got", where try_new above says "Can only construct"; the
  // tests pin both texts.
  EXPECT_EQ(err(Utf8Scalar::try_from_scalar(i)), "Other error: Expected utf8 scalar, got i32");
  EXPECT_EQ(err(i.try_into_binary()), "Other error: Expected binary scalar, got i32");
}

TEST(ScalarViews, NullScalarsGiveNullViews) {
  EXPECT_TRUE(Scalar::null(DType::boolean(Y)).as_bool().is_null());
  EXPECT_TRUE(Scalar::null(utf8(Y)).as_utf8().is_null());
  EXPECT_TRUE(Scalar::null(DType::binary(Y)).as_binary().is_null());
  EXPECT_TRUE(Scalar::null(DType::list(i32(), Y)).as_list().is_null());
  EXPECT_TRUE(Scalar::null(strct({"a"}, {i32()}, Y)).as_struct().is_null());
  EXPECT_TRUE(Scalar::null(DType::variant(Y)).as_variant().is_null());
  EXPECT_TRUE(Scalar::null(even_ext(i64(Y))).as_extension().is_null());
  EXPECT_TRUE(Scalar::null(DType::decimal(DecimalDType(5, 1), Y)).as_decimal().is_null());
  // The primitive view reports a null through an empty pvalue.
  EXPECT_FALSE(Scalar::null(i32(Y)).as_primitive().pvalue().has_value());
  // The result succeeds and holds an empty optional, so callers can tell a null text from a scalar
  // of the wrong type.
  EXPECT_EQ(ok(Utf8Scalar::try_from_scalar(Scalar::null(utf8(Y)))), std::nullopt);
  EXPECT_EQ(ok(Scalar::null(DType::binary(Y)).try_into_binary()), std::nullopt);
}

// An empty optional here means only that the kind is wrong; compare the test above, where a null
// scalar still gives a view.
TEST(ScalarViews, OptionalDowncasts) {
  const Scalar i = Scalar::from_i32(1);
  EXPECT_FALSE(i.as_bool_opt().has_value());
  EXPECT_FALSE(i.as_utf8_opt().has_value());
  EXPECT_FALSE(i.as_binary_opt().has_value());
  EXPECT_TRUE(i.as_primitive_opt().has_value());
  EXPECT_EQ(Scalar::from_bool(true).as_bool_opt()->value(), true);
  EXPECT_FALSE(Scalar::from_bool(true).as_primitive_opt().has_value());
}

TEST(ScalarViewsDeath, DowncastsOfAnotherKindStop) {
  const Scalar i = Scalar::from_i32(1);
  // The first pattern pins the whole message, prefix and newline included; the rest check only the
  // part that names the kind.
  EXPECT_EXIT(i.as_bool(), ::testing::ExitedWithCode(101),
              "^Assertion failed error: Failed to convert scalar to bool\n$");
  EXPECT_EXIT(Scalar::from_bool(true).as_primitive(), ::testing::ExitedWithCode(101),
              "Failed to convert scalar to primitive");
  EXPECT_EXIT(i.as_decimal(), ::testing::ExitedWithCode(101), "Failed to convert scalar to decimal");
  EXPECT_EXIT(i.as_utf8(), ::testing::ExitedWithCode(101), "Failed to convert scalar to utf8");
  EXPECT_EXIT(i.as_binary(), ::testing::ExitedWithCode(101), "Failed to convert scalar to binary");
  EXPECT_EXIT(i.as_list(), ::testing::ExitedWithCode(101), "Failed to convert scalar to list");
  EXPECT_EXIT(i.as_struct(), ::testing::ExitedWithCode(101), "Failed to convert scalar to struct");
  EXPECT_EXIT(i.as_variant(), ::testing::ExitedWithCode(101), "Failed to convert scalar to variant");
  EXPECT_EXIT(i.as_extension(), ::testing::ExitedWithCode(101), "Failed to convert scalar to extension");
}

TEST(ScalarValueDeath, AccessorsOfAnotherVariantStop) {
  const ScalarValue t = text("x");
  // These accessors work on a bare ScalarValue, which carries no type, so the message names the
  // variant wanted and not the one found.
  EXPECT_EXIT(t.as_tuple(), ::testing::ExitedWithCode(101), "^Other error: ScalarValue is not a Tuple\n$");
  EXPECT_EXIT(t.as_bool(), ::testing::ExitedWithCode(101), "ScalarValue is not a Bool");
  EXPECT_EXIT(t.as_primitive(), ::testing::ExitedWithCode(101), "ScalarValue is not a Primitive");
  EXPECT_EXIT(t.as_decimal(), ::testing::ExitedWithCode(101), "ScalarValue is not a Decimal");
  EXPECT_EXIT(t.as_binary(), ::testing::ExitedWithCode(101), "ScalarValue is not a Binary");
  EXPECT_EXIT(t.as_variant(), ::testing::ExitedWithCode(101), "ScalarValue is not a Variant");
  // The into_ accessors consume their value, so each call gets a fresh copy and t stays usable.
  EXPECT_EXIT(ScalarValue(t).into_binary(), ::testing::ExitedWithCode(101), "ScalarValue is not a Binary");
  EXPECT_EXIT(ScalarValue::boolean(true).as_utf8(), ::testing::ExitedWithCode(101), "ScalarValue is not a Utf8");
  EXPECT_EQ(ScalarValue(t).into_utf8().as_str(), "x");
}

TEST(ScalarViews, ListReaders) {
  const Scalar list = Scalar::list(i32(Y), {Scalar::primitive(int32_t{1}, Y), Scalar::null(i32(Y))}, N);
  const ListScalar view = list.as_list();
  EXPECT_EQ(view.element_dtype(), i32(Y));
  EXPECT_EQ(view.len(), 2u);
  EXPECT_EQ(view.element(0), Scalar::primitive(int32_t{1}, Y));
  // A null element is a present scalar that is null; only an index past the end gives an empty
  // optional, as index 2 does below.
  EXPECT_TRUE(view.element(1)->is_null());
  EXPECT_EQ(view.element(2), std::nullopt);
  EXPECT_EQ(view.elements()->size(), 2u);
  // A null list has no elements at all, which differs from an empty list with zero elements.
  EXPECT_EQ(Scalar::null(DType::list(i32(), Y)).as_list().elements(), std::nullopt);
  // Fixed-size lists read through the same view.
  const Scalar fsl = Scalar::create_list(i32(), {Scalar::from_i32(5)}, N, ListKind::FixedSizeList);
  EXPECT_EQ(fsl.as_list().element(0), Scalar::from_i32(5));
}

TEST(ScalarViews, StructReaders) {
  const DType dtype = strct({"a", "b"}, {i32(), utf8(Y)});
  const Scalar s = Scalar::struct_(dtype, {Scalar::from_i32(1), Scalar::null(utf8(Y))});
  const StructScalar view = s.as_struct();
  EXPECT_EQ(view.field_by_idx(0), Scalar::from_i32(1));
  // A null field keeps its declared type, so the caller still learns that it is utf8?.
  EXPECT_EQ(view.field_by_idx(1)->dtype(), utf8(Y));
  EXPECT_TRUE(view.field_by_idx(1)->is_null());
  EXPECT_EQ(view.field_by_idx(2), std::nullopt);
  const auto fields = view.fields();
  // ASSERT ends the test on failure, so the lines below never read an empty optional or a missing
  // entry.
  ASSERT_TRUE(fields.has_value());
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ(*(*fields)[0].dtype.owned(), i32());
  // fields() shows a null field as an entry without a value, beside its type.
  EXPECT_FALSE((*fields)[1].value.has_value());
  EXPECT_EQ(Scalar::null(strct({"a"}, {i32()}, Y)).as_struct().fields(), std::nullopt);
}

// field_by_idx stops on a null struct, whereas fields() returns an empty optional. Callers that
// may hold a null struct have to check is_null first.
TEST(ScalarViewsDeath, NullStructHasNoFields) {
  const Scalar s = Scalar::null(strct({"a"}, {i32()}, Y));
  EXPECT_EXIT(s.as_struct().field_by_idx(0), ::testing::ExitedWithCode(101),
              "Can't take field out of null struct scalar");
}

TEST(ScalarViews, ExtensionAndVariantReaders) {
  const Scalar ext = Scalar::extension(even_ext().as_extension(), Scalar::from_i64(8));
  EXPECT_EQ(ext.as_extension().to_storage_scalar(), Scalar::from_i64(8));
  // Unwrapping a null extension keeps the null and takes the nullable storage type, i64?.
  EXPECT_EQ(Scalar::null(even_ext(i64(Y))).as_extension().to_storage_scalar(), Scalar::null(i64(Y)));
  const Scalar v = Scalar::variant(Scalar::from_i32(3));
  EXPECT_EQ(*v.as_variant().value(), Scalar::from_i32(3));
}

TEST(ScalarConversions, TryIntoBool) {
  EXPECT_EQ(ok(Scalar::from_bool(true).try_into_bool()), true);
  // Null is an error here and does not turn into false.
  EXPECT_EQ(err(Scalar::null(DType::boolean(Y)).try_into_bool()),
            "Other error: Can't extract present value from null scalar");
  EXPECT_EQ(err(Scalar::from_str("x").try_into_bool()), "Other error: Expected bool scalar, found utf8");
}

TEST(ScalarConversions, Reinterpret) {
  // Reinterpreting keeps the bits: -1 as i32 has all 32 bits set, which reads as 4294967295 in
  // u32.
  const Scalar u = ok(Scalar::from_i32(-1).reinterpret(PType::U32));
  EXPECT_EQ(u.dtype(), prim(PType::U32));
  EXPECT_EQ(ok(u.try_into_u32()), 4294967295u);
  // Both types must have the same width; 32 bits cannot be read as 64.
  EXPECT_EQ(err(Scalar::from_i32(1).reinterpret(PType::I64)),
            "Other error: can't reinterpret cast between integers of two different widths");
  // A null has no bits to reinterpret, so only the type changes, and it stays nullable.
  const Scalar null_f32 = ok(Scalar::null(i32(Y)).reinterpret(PType::F32));
  EXPECT_EQ(null_f32.dtype(), prim(PType::F32, Y));
  EXPECT_TRUE(null_f32.is_null());
  EXPECT_EQ(ok(Scalar::from_u16(7).reinterpret(PType::U16)), Scalar::from_u16(7));
}

TEST(ScalarConversions, IntoNullable) {
  const Scalar s = Scalar::from_i32(5).into_nullable();
  EXPECT_EQ(s.dtype(), i32(Y));
  // Applying it to an already nullable scalar changes nothing. The copies are there because
  // into_nullable consumes its scalar.
  EXPECT_EQ(Scalar(s).into_nullable().dtype(), i32(Y));
  EXPECT_EQ(Scalar(s).into_nullable(), s);
}

TEST(Utf8Increment, Owned) {
  struct Case {
    std::string in;
    std::string out;
    // False when the last character has no successor that the helper can use; the text then comes
    // back unchanged. Empty text has nothing to change but counts as incremented.
    bool incremented;
  };
  // The step is by code point, not by byte, so the result may need more bytes than the input:
  // U+FFFF takes three and U+10000 four.
  const Case cases[] = {
      {"abc", "abd", true},
      {"", "", true},
      {"a\x7f", "a\xc2\x80", true},                   // U+007F to U+0080: one byte longer
      {"x\xf4\x8f\xbf\xbf", "x\xf4\x8f\xbf\xbf", false},  // U+10FFFF has no successor
      {"\xed\x9f\xbf", "\xed\x9f\xbf", false},         // U+D7FF would become a surrogate
      {"\xef\xbf\xbf", "\xf0\x90\x80\x80", true},      // U+FFFF to U+10000
  };
  for (const auto& c : cases) {
    const IncrementedText r = increment_last_char(c.in);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.incremented, c.incremented) << c.in;
  }
}

// The in-place form changes the text only when the successor takes the same number of bytes.
// U+007F and U+FFFF would each grow by one byte, so they stay as they are, although the owned form
// increments them.
TEST(Utf8Increment, InPlace) {
  // Copies the text out, because the returned buffer is a temporary that is gone once the lambda
  // returns.
  const auto run = [](std::string_view in) {
    return std::string(increment_last_char_in_place(BufferString::try_from_slice(in).value()).as_str());
  };
  EXPECT_EQ(run("cba"), "cbb");
  EXPECT_EQ(run("\xc3\xa9"), "\xc3\xaa");  // é to ê, same length
  EXPECT_EQ(run("a\x7f"), "a\x7f");
  EXPECT_EQ(run(""), "");
  EXPECT_EQ(run("\xed\x9f\xbf"), "\xed\x9f\xbf");
  EXPECT_EQ(run("\xef\xbf\xbf"), "\xef\xbf\xbf");

  // A shared text is copied, never written under its other holders.
  const BufferString original = BufferString::try_from_slice("abc").value();
  // original still holds the same text during the call, which forces the copy.
  const BufferString incremented = increment_last_char_in_place(original);
  EXPECT_EQ(original.as_str(), "abc");
  EXPECT_EQ(incremented.as_str(), "abd");
}

}  // namespace
}  // namespace tarnel
