// Pack: the struct type, execution, the array rewrite, text and option bytes.
#include <gtest/gtest.h>

#include "../zip/value_columns.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"

namespace tarnel {
namespace {

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

TEST(Pack, TypeAndExecution) {
  ExecutionCtx ctx(array_library_session());
  // The option alone decides the nullability of the struct. Both children are non-nullable in both
  // passes, and only n changes the expected type.
  for (Nullability n : {Nullability::NonNullable, Nullability::Nullable}) {
    const ScalarFnRef f = make_scalar_fn<PackFn>(PackOptions{FieldNames{"a", "b"}, n});
    const DType utf8 = DType::utf8(Nullability::NonNullable);
    const DType expected = DType::struct_(StructFields::from_dtypes(FieldNames{"a", "b"}, {kI32, utf8}), n);
    EXPECT_EQ(f.return_dtype(std::vector<DType>{kI32, utf8}).value(), expected);
    // Children are matched to the names by position: the i32 column becomes "a" and the utf8
    // column "b", which is why field(1) is read as strings below.
    const ArrayRef packed = test::run(f, {test::column<int32_t>({1, 2}), test::utf8_column({"x", "y"})}, 2, ctx).value();
    const StructArray st = *StructArray::from_array(packed);
    EXPECT_EQ(packed.dtype(), expected);
    // A nullable pack is nullable in type only: its validity is AllValid, since packing never
    // makes a null row. A non-nullable one must report NonNullable, not AllValid.
    EXPECT_EQ(st.validity().kind(), n == Nullability::Nullable ? Validity::Kind::AllValid : Validity::Kind::NonNullable);
    EXPECT_EQ(test::strings_of(st.field(1)), (test::Strs{"x", "y"}));
  }
  // No names: no children, the empty struct of the row count.
  const ScalarFnRef empty = make_scalar_fn<PackFn>(PackOptions{});
  EXPECT_EQ(empty.arity(), Arity::exact(0));
  // With no child to take a length from, the 3 rows can only come from the row count passed to the
  // call.
  EXPECT_EQ(test::run(empty, {}, 3, ctx)->len(), 3u);
}

TEST(Pack, LazyPackBecomesAStructWithoutExecution) {
  for (Nullability n : {Nullability::NonNullable, Nullability::Nullable}) {
    const ScalarFnRef f = make_scalar_fn<PackFn>(PackOptions{FieldNames{"a"}, n});
    // No execution context exists in this test, so the struct must come out of apply itself. The
    // validity kinds are the same as those of the executed form.
    const ArrayRef packed = ScalarFnArray::apply(f, {test::column<int32_t>({1, 2})}).value();
    ASSERT_TRUE(packed.is<Struct>());
    EXPECT_EQ(StructArray::from_array(packed)->validity().kind(),
              n == Nullability::Nullable ? Validity::Kind::AllValid : Validity::Kind::NonNullable);
  }
}

TEST(Pack, TextValidityAndOptionBytes) {
  const Expression e = pack(FieldNames{"a", "b"}, Nullability::Nullable,
                            {get_item("x", root()), get_item("y", root())});
  // The question mark after the closing parenthesis is the only trace of the nullability in this
  // text.
  EXPECT_EQ(e.to_string(), "pack(a: $.x, b: $.y)?");
  // Although the pack is nullable, its validity is the literal true, because no row of it is ever
  // null. The literal itself is a non-nullable boolean.
  EXPECT_EQ(validity_expr(e).value(), lit(Scalar::boolean(true, Nullability::NonNullable)));
  // The children are named after the fields, so index 1 gives "b" and not some general argument
  // name.
  EXPECT_EQ(e.scalar_fn().child_name(1).as_str(), "b");

  struct Case {
    PackOptions options;
    std::vector<uint8_t> bytes;
  };
  // The second encoding is the first with two bytes more, so the nullability is written only when
  // it is Nullable. Options without names or nullability take no bytes at all, and decode must
  // read empty input back as exactly those options.
  const Case cases[] = {
      {{FieldNames{"a", "bc"}, Nullability::NonNullable}, {0x0A, 0x01, 0x61, 0x0A, 0x02, 0x62, 0x63}},
      {{FieldNames{"a", "bc"}, Nullability::Nullable}, {0x0A, 0x01, 0x61, 0x0A, 0x02, 0x62, 0x63, 0x10, 0x01}},
      {{FieldNames{}, Nullability::NonNullable}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.options.encode(), c.bytes);
    EXPECT_EQ(PackOptions::decode(c.bytes).value(), c.options);
  }
  const std::vector<uint8_t> wrong_wire = {0x12, 0x00};
  const std::string error = PackOptions::decode(wrong_wire).error().to_string();
  // Only parts of the message are checked: it has to name both the options and the field that
  // could not be read, while the rest of the wording is left free.
  EXPECT_NE(error.find("PackOpts"), std::string::npos) << error;
  EXPECT_NE(error.find("nullable"), std::string::npos) << error;
  // The nullability is spelt out: the "?" mark alone would be lost in a list of options.
  const std::pair<size_t, std::string_view> displays[] = {
      {0, "names: [a, bc], nullability: NonNullable"},
      {1, "names: [a, bc], nullability: Nullable"},
      {2, "names: [], nullability: NonNullable"},
  };
  // The indices point into the cases above, so reordering those cases changes which options are
  // displayed here. Each pass starts with an empty string, since fmt_display writes into the one
  // it is given.
  for (const auto& [index, text] : displays) {
    std::string display;
    cases[index].options.fmt_display(display);
    EXPECT_EQ(display, text);
  }
}

}  // namespace
}  // namespace tarnel
