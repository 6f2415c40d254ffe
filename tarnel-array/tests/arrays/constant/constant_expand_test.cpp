// Expansion of constants into canonical arrays, and appends into builders.
#include <gtest/gtest.h>

#include "tarnel/testing/tag_extension.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/builders/decimal_builder.hpp"
#include "tarnel/array/builders/varbinview_builder.hpp"
#include "tarnel/array/builders/primitive_builder.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Expands constant arrays into canonical ones and appends them to builders, then checks values,
// validity and how much storage was used. Most expansion tests go through one helper, which runs a
// single execution step on a constant and hands back the canonical result; a second helper prints
// the rows so that expansions, builders and constants can be compared as text. The append tests
// push several constants into one builder, mixing values, nulls and zero-length runs, before
// finishing it. Row counts far beyond memory have to come back as error results from both routes.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI32N = DType::primitive(PType::I32, Nullability::Nullable);

// Calls the encoding's own execute once instead of looping until canonical, so a constant that
// needed a second step would fail the Done check. The length and dtype checks here cover each
// expansion made through this helper, which lets the tests look only at the layout and the values.
ArrayRef expand(Scalar scalar, uint64_t n) {
  ExecutionCtx ctx(array_library_session());
  ArrayRef constant = ConstantArray::make(std::move(scalar), n);
  auto step = constant.vtable().execute(constant, ctx);
  EXPECT_TRUE(step.ok()) << step.error().to_string();
  EXPECT_EQ(step->kind, ExecutionStep::Kind::Done);
  EXPECT_TRUE(step->array.is_canonical());
  EXPECT_EQ(step->array.len(), n);
  EXPECT_EQ(step->array.dtype(), constant.dtype());
  return step->array;
}

// Reads each row through scalar_at, so the text reflects validity as well as stored values: a null
// row prints as null whatever bytes lie under it.
std::vector<std::string> rows(const ArrayRef& a) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < a.len(); ++i) out.push_back(a.scalar_at(i, test::LibraryCtx())->to_string());
  return out;
}

TEST(ConstantExpansion, Primitive) {
  // Null rows still need slots in the values buffer. They are filled with zeros, so the raw slice
  // is predictable even though validity marks each row invalid.
  ArrayRef nulls = expand(Scalar::null(kI32N), 3);
  ASSERT_TRUE(nulls.is<Primitive>());
  EXPECT_EQ(std::vector<int32_t>(PrimitiveArray::from_array(nulls)->as_slice<int32_t>().begin(),
                                 PrimitiveArray::from_array(nulls)->as_slice<int32_t>().end()),
            (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(nulls.validity()->kind(), Validity::Kind::AllInvalid);
  ArrayRef sevens = expand(Scalar::from_i64(7), 2);
  EXPECT_EQ(rows(sevens), (std::vector<std::string>{"7i64", "7i64"}));
  // A non-nullable dtype gives NonNullable, which is a different kind from the AllValid of a
  // nullable type whose rows happen to be present.
  EXPECT_EQ(sevens.validity()->kind(), Validity::Kind::NonNullable);
}

TEST(ConstantExpansion, Bool) {
  // Ten rows need ten bits, which spill into a second byte, so a fill that stopped after the first
  // byte would count 8 instead of 10.
  ArrayRef trues = expand(Scalar::from_bool(true), 10);
  ASSERT_TRUE(trues.is<Bool>());
  EXPECT_EQ(BoolArray::from_array(trues)->bit_buffer().true_count(), 10u);
  EXPECT_EQ(trues.validity()->kind(), Validity::Kind::NonNullable);
  ArrayRef nulls = expand(Scalar::null(DType::boolean(Nullability::Nullable)), 4);
  // Under null rows the bits are cleared, the boolean counterpart of the zeros under null
  // integers.
  EXPECT_EQ(BoolArray::from_array(nulls)->bit_buffer().true_count(), 0u);
  EXPECT_EQ(nulls.validity()->kind(), Validity::Kind::AllInvalid);
}

// Scale is fixed at 0 and the type is nullable, so a present value expands to AllValid. The width
// of the DecimalValue passed in is independent of the precision, which is what lets a test hold a
// small number in 128 bits.
Scalar decimal_scalar(DecimalValue value, uint8_t precision) {
  return Scalar::decimal(value, DecimalDType(precision, 0), Nullability::Nullable);
}

// A null carries no DecimalValue and so no width of its own; the precision is the one thing left
// to choose a width from.
Scalar null_decimal(uint8_t precision) {
  return Scalar::null(DType::decimal(DecimalDType(precision, 0), Nullability::Nullable));
}

// A value keeps the width it is held in: 5 as __int128 with precision 10 expands to I128, although
// 64 bits would do. A null takes the smallest width that fits its precision: two digits reach 99
// and fit 8 bits, ten digits overflow 32 bits and need 64, and 39 digits are more than 128 bits
// can hold in full, giving 256.
TEST(ConstantExpansion, DecimalValuesKeepTheirWidthAndNullsTakeThePrecisions) {
  struct Case {
    const char* name;
    Scalar scalar;
    DecimalType width;
    Validity::Kind validity;
  };
  const Case cases[] = {
      {"a value held wider than its precision needs", decimal_scalar(DecimalValue(__int128{5}), 10), DecimalType::I128,
       Validity::Kind::AllValid},
      {"a value in the width of its precision", decimal_scalar(DecimalValue(int64_t{5}), 10), DecimalType::I64,
       Validity::Kind::AllValid},
      {"a value of precision 5 held as 128 bits", decimal_scalar(DecimalValue(__int128{-3}), 5), DecimalType::I128,
       Validity::Kind::AllValid},
      {"a null of precision 10", null_decimal(10), DecimalType::I64, Validity::Kind::AllInvalid},
      {"a null of precision 2", null_decimal(2), DecimalType::I8, Validity::Kind::AllInvalid},
      {"a null of precision 39", null_decimal(39), DecimalType::I256, Validity::Kind::AllInvalid},
  };
  for (const Case& c : cases) {
    ArrayRef expanded = expand(c.scalar, 3);
    const DecimalData* data = expanded.data_if<Decimal>();
    // Has to be an ASSERT, because the next line reads through the pointer, which is null when the
    // expansion is not a decimal array.
    ASSERT_NE(data, nullptr) << c.name;
    EXPECT_EQ(data->values_type, c.width) << c.name;
    EXPECT_EQ(expanded.validity()->kind(), c.validity) << c.name;
    // Compares against the unexpanded constant, so the chosen width must not change what a reader
    // of the rows sees.
    EXPECT_EQ(rows(expanded), rows(ConstantArray::make(c.scalar, 3))) << c.name;
  }
}

TEST(ConstantExpansion, NullType) {
  // A default Scalar is the null of the Null type, whose canonical array is Null itself, with no
  // separate value type.
  ArrayRef nulls = expand(Scalar(), 5);
  EXPECT_TRUE(nulls.is<Null>());
}

// A string view holds up to 12 bytes inline; a longer value needs a data buffer that the views
// point into. The two cases sit on either side of that limit: the 12-byte text needs no buffer,
// while the 13-byte one needs a single buffer however many rows repeat it.
TEST(ConstantExpansion, StringsKeepALongValueOnce) {
  struct Case {
    std::string value;
    size_t data_buffers;
  };
  for (const Case& c : {Case{"twelve bytes", 0}, Case{"thirteen byte", 1}}) {
    ArrayRef views = expand(Scalar::from_str(c.value), 3);
    VarBinViewArray typed = *VarBinViewArray::from_array(views);
    EXPECT_EQ(typed.buffers()->size(), c.data_buffers) << c.value;
    // String scalars print inside double quotes, so the expected text adds them around the value.
    EXPECT_EQ(rows(views), std::vector<std::string>(3, "\"" + c.value + "\"")) << c.value;
  }
  ArrayRef nulls = expand(Scalar::null(DType::utf8(Nullability::Nullable)), 2);
  // Null strings have no bytes to point at, so no data buffer is created for them.
  EXPECT_EQ(VarBinViewArray::from_array(nulls)->buffers()->size(), 0u);
  EXPECT_EQ(nulls.validity()->kind(), Validity::Kind::AllInvalid);
}

// Only the struct layer is expanded. Each field becomes a constant child of the same length, so a
// wide struct constant costs no per-row field data, and a caller that needs canonical fields has
// to execute them itself.
TEST(ConstantExpansion, StructFieldsStayConstant) {
  const DType dtype = DType::struct_(
      StructFields::from_dtypes(FieldNames{"a", "b"}, {kI32, DType::utf8(Nullability::NonNullable)}),
      Nullability::Nullable);
  ArrayRef value = expand(Scalar::struct_(dtype, {Scalar::from_i32(1), Scalar::from_str("x")}), 4);
  StructArray s = *StructArray::from_array(value);
  EXPECT_EQ(as_constant(s.field(0)), Scalar::from_i32(1));
  EXPECT_EQ(as_constant(s.field(1)), Scalar::from_str("x"));
  EXPECT_EQ(value.validity()->kind(), Validity::Kind::AllValid);

  ArrayRef null = expand(Scalar::null(dtype), 2);
  StructArray n = *StructArray::from_array(null);
  // The fields are non-nullable and cannot hold a null, so a null struct gives them default
  // values, 0 for the i32. The nulls live in the struct's own validity, checked below.
  EXPECT_EQ(as_constant(n.field(0)), Scalar::from_i32(0));
  EXPECT_EQ(as_constant(n.field(1)), Scalar::from_str(""));
  EXPECT_EQ(null.validity()->kind(), Validity::Kind::AllInvalid);
}

// The element type is passed explicitly, so an empty vector still makes a typed list. With the
// fixed-size kind the number of values becomes the list size, which is 2 for both uses here.
Scalar i32_list(std::vector<int32_t> values, ListKind kind) {
  std::vector<Scalar> children;
  for (const int32_t v : values) children.push_back(Scalar::from_i32(v));
  return Scalar::create_list(kI32, std::move(children), Nullability::Nullable, kind);
}

// A list constant keeps its elements once and views them from every row; a
// fixed-size list has no views, so its elements are written per row.
TEST(ConstantExpansion, ListsAndFixedSizeLists) {
  struct Case {
    const char* name;
    Scalar scalar;
    // Expected length of the elements child over all four rows. For a list it is the length of one
    // value, 3 for {1, 2, 3}; for a fixed-size list it is rows times size, 4 * 2 = 8, and a null
    // one still fills those 8 places.
    uint64_t elements;
  };
  const DType list = DType::list(kI32, Nullability::Nullable);
  const DType fixed = DType::fixed_size_list(kI32, 2, Nullability::Nullable);
  const Case cases[] = {
      {"list", i32_list({1, 2, 3}, ListKind::List), 3},
      {"empty list", i32_list({}, ListKind::List), 0},
      {"null list", Scalar::null(list), 0},
      {"fixed-size list", i32_list({4, 5}, ListKind::FixedSizeList), 8},
      {"null fixed-size list", Scalar::null(fixed), 8},
  };
  for (const Case& c : cases) {
    ArrayRef expanded = expand(c.scalar, 4);
    // Picks both the expected encoding and the way to reach the elements, since the two list
    // layouts expose them through different calls.
    const bool is_list = c.scalar.dtype().is_list();
    EXPECT_TRUE(is_list ? expanded.is<ListView>() : expanded.is<FixedSizeList>()) << c.name;
    const ArrayRef elements =
        is_list ? ListViewArray::from_array(expanded)->elements() : FixedSizeListArray::elements(expanded);
    EXPECT_EQ(elements.len(), c.elements) << c.name;
    EXPECT_EQ(rows(expanded), std::vector<std::string>(4, c.scalar.to_string())) << c.name;
    EXPECT_EQ(expanded.validity()->kind(),
              c.scalar.is_null() ? Validity::Kind::AllInvalid : Validity::Kind::AllValid) << c.name;
  }
}

// Canonical form reaches through the extension: its storage comes out as a primitive array and not
// as a constant wrapped in an extension.
TEST(ConstantExpansion, ExtensionStorageIsCanonical) {
  const DType dtype = serde_test::tag(kI32, "day");
  ArrayRef ext = expand(Scalar::extension(dtype.as_extension(), Scalar::from_i32(3)), 2);
  ASSERT_TRUE(ext.is<Extension>());
  EXPECT_TRUE(ExtensionArray::from_array(ext)->storage().is<Primitive>());
}

TEST(ConstantExpansion, UnionHasNoCanonicalForm) {
  ExecutionCtx ctx(array_library_session());
  // A null of a union type is enough to show the refusal, and it is returned as an error result
  // instead of ending the process.
  auto executed = execute_until_canonical(ConstantArray::make(Scalar::null(DType::union_(Nullability::Nullable)), 1), ctx);
  EXPECT_FALSE(executed.ok());
}

// A constant's row count may come from a file with no bytes behind it: an
// expansion or an append that memory cannot hold is an error, never a stop.
TEST(ConstantExpansion, RowsBeyondMemoryAreErrors) {
  // Past any machine's memory even as one bit per row.
  constexpr uint64_t kVast = uint64_t{1} << 48;
  // Bits alone for 2^48 rows take 2^45 bytes, or 32 TiB, and i64 values take 2^51. The list covers
  // values and nulls of several types because each layout allocates its rows separately, and each
  // such allocation has to report failure. Both string lengths are there since their views take
  // per-row memory even when the text is inline.
  const Scalar scalars[] = {
      Scalar::from_i64(7),
      Scalar::null(kI32N),
      Scalar::from_bool(true),
      Scalar::null(DType::boolean(Nullability::Nullable)),
      Scalar::from_str("short"),
      Scalar::from_str("a string longer than twelve"),
      Scalar::null(DType::utf8(Nullability::Nullable)),
      i32_list({4, 5}, ListKind::FixedSizeList),
      Scalar::null(DType::fixed_size_list(kI32, 2, Nullability::Nullable)),
      Scalar::extension(serde_test::tag(kI32, "day").as_extension(), Scalar::from_i32(3)),
  };
  for (const Scalar& s : scalars) {
    SCOPED_TRACE(s.to_string());
    ExecutionCtx ctx(array_library_session());
    const TarnelResult<ArrayRef> expanded = execute_until_canonical(ConstantArray::make(s, kVast), ctx);
    ASSERT_FALSE(expanded.ok());
    // Matching the allocation message makes sure the refusal is about memory and not some
    // unrelated error met on the way.
    EXPECT_NE(expanded.error().to_string().find("memory allocation of"), std::string::npos)
        << expanded.error().to_string();
  }
  // Appends of a terabyte of rows, into a builder that already holds some.
  for (const Scalar& s : {Scalar::from_i64(7), Scalar::null(kI32N), Scalar::from_bool(true)}) {
    SCOPED_TRACE(s.to_string());
    ExecutionCtx ctx(array_library_session());
    // Created with a small capacity, so making the builder succeeds and the failure has to come
    // from the append.
    auto builder = builder_with_capacity(s.dtype(), 4);
    const TarnelResult<void> appended = ConstantArray::make(s, kVast).append_to_builder(*builder, ctx);
    ASSERT_FALSE(appended.ok());
    EXPECT_NE(appended.error().to_string().find("memory allocation of"), std::string::npos)
        << appended.error().to_string();
  }
  // A builder sized by such a count fails where it is asked for.
  const TarnelResult<std::unique_ptr<ArrayBuilder>> sized = try_builder_with_capacity(kI32, kVast);
  ASSERT_FALSE(sized.ok());
  EXPECT_NE(sized.error().to_string().find("memory allocation of"), std::string::npos);
  // An ordinary capacity through the same call succeeds, so the refusal above depends on the size
  // asked for.
  EXPECT_TRUE(try_builder_with_capacity(kI32, 1000).ok());
}

// Validity in a nullable builder is lazy. Four present values leave it unmaterialized; the two
// nulls then force a real mask, which must mark the four earlier rows valid. The trailing append
// of zero nulls adds nothing, so finish yields 4 + 2 = 6 rows.
TEST(ConstantAppend, PrimitiveValuesAndNulls) {
  ExecutionCtx ctx(array_library_session());
  auto builder = builder_with_capacity(kI32N, 0);
  ASSERT_TRUE(ConstantArray::make(Scalar::primitive<int32_t>(7, Nullability::Nullable), 4).append_to_builder(*builder, ctx).ok());
  // The typed pointer refers to the same builder that later appends go to, so its validity can be
  // watched between them.
  auto* typed = builder_as<PrimitiveBuilder<int32_t>>(*builder);
  ASSERT_NE(typed, nullptr);
  EXPECT_FALSE(typed->validity().is_materialized());
  ASSERT_TRUE(ConstantArray::make(Scalar::null(kI32N), 2).append_to_builder(*builder, ctx).ok());
  ASSERT_TRUE(ConstantArray::make(Scalar::null(kI32N), 0).append_to_builder(*builder, ctx).ok());
  EXPECT_TRUE(typed->validity().is_materialized());
  EXPECT_EQ(rows(builder->finish()), (std::vector<std::string>{"7i32", "7i32", "7i32", "7i32", "null", "null"}));
}

// The builder picks its width from the precision, 10 giving I64 and 40 giving I256, and an
// incoming constant is converted to that width whatever width it is held in.
TEST(ConstantAppend, DecimalsGoStraightIntoTheBuildersWidth) {
  ExecutionCtx ctx(array_library_session());
  struct Case {
    const char* name;
    uint8_t builder_precision;
    DecimalValue value;
    DecimalType builder_width;
    const char* shown;
  };
  // Negative numbers make the conversions visible: widening -12345 from 64 to 256 bits without
  // copying the sign would yield a huge positive number, and narrowing from 128 bits must keep the
  // sign as well.
  const Case cases[] = {
      {"narrowed from 128 to 64 bits", 10, DecimalValue(__int128{-12345}), DecimalType::I64,
       "decimal64(-12345, precision=10, scale=0)"},
      {"sign-extended from 64 to 256 bits", 40, DecimalValue(int64_t{-12345}), DecimalType::I256,
       "decimal256(-12345, precision=40, scale=0)"},
      {"the same width", 10, DecimalValue(int64_t{99}), DecimalType::I64, "decimal64(99, precision=10, scale=0)"},
  };
  for (const Case& c : cases) {
    const DType dtype = DType::decimal(DecimalDType(c.builder_precision, 0), Nullability::Nullable);
    auto builder = builder_with_capacity(dtype, 0);
    auto* decimal = builder_as<DecimalBuilder>(*builder);
    ASSERT_NE(decimal, nullptr) << c.name;
    EXPECT_EQ(decimal->values_type(), c.builder_width) << c.name;
    const Scalar value = Scalar::decimal(c.value, DecimalDType(c.builder_precision, 0), Nullability::Nullable);
    ASSERT_TRUE(ConstantArray::make(value, 4).append_to_builder(*builder, ctx).ok()) << c.name;
    ASSERT_TRUE(ConstantArray::make(Scalar::null(dtype), 2).append_to_builder(*builder, ctx).ok()) << c.name;
    // A zero-length append of a present value after the nulls must leave the row count at six.
    ASSERT_TRUE(ConstantArray::make(value, 0).append_to_builder(*builder, ctx).ok()) << c.name;
    ArrayRef built = builder->finish();
    EXPECT_EQ(built.data_if<Decimal>()->values_type, c.builder_width) << c.name;
    const std::string shown = c.shown;
    const std::string null = Scalar::null(dtype).to_string();
    // The printed text names the builder's width: the value passed in as 128 bits reads back as
    // decimal64.
    EXPECT_EQ(rows(built), (std::vector<std::string>{shown, shown, shown, shown, null, null})) << c.name;
  }
}

TEST(ConstantAppend, ALongStringIsStoredOnceAndItsViewRepeated) {
  ExecutionCtx ctx(array_library_session());
  const DType text = DType::utf8(Nullability::Nullable);
  auto builder = builder_with_capacity(text, 0);
  // Built with try_new so that the scalar carries the nullable text type of the builder; an append
  // requires the two dtypes to match.
  const Scalar twenty = *Scalar::try_new(text, ScalarValue::utf8(*BufferString::try_from_slice("a string of twenty b")));
  ASSERT_TRUE(ConstantArray::make(twenty, 1000).append_to_builder(*builder, ctx).ok());
  ASSERT_TRUE(ConstantArray::make(Scalar::null(text), 2).append_to_builder(*builder, ctx).ok());
  ASSERT_TRUE(ConstantArray::make(twenty, 0).append_to_builder(*builder, ctx).ok());
  const Scalar short_text = *Scalar::try_new(text, ScalarValue::utf8(*BufferString::try_from_slice("short")));
  ASSERT_TRUE(ConstantArray::make(short_text, 3).append_to_builder(*builder, ctx).ok());
  auto* views = builder_as<VarBinViewBuilder>(*builder);
  ASSERT_NE(views, nullptr);
  // Finishing through the typed builder keeps the data buffers reachable, which the byte count
  // below needs.
  const VarBinViewArray built = views->finish_varbinview();
  // 1000 long rows, 2 nulls, 0 from the empty append and 3 short rows.
  ASSERT_EQ(built.array().len(), 1005u);
  uint64_t stored = 0;
  for (size_t i = 0; i < built.data().nbuffers(); ++i) stored += built.data().buffer(i).len();
  // The 20-byte text is stored once for its 1000 rows. The empty append does not store it a second
  // time, and the 5-byte text stays inline in its views.
  EXPECT_EQ(stored, 20u);
  const std::vector<std::string> shown = rows(built.array());
  EXPECT_EQ(shown[0], twenty.to_string());
  EXPECT_EQ(shown[999], twenty.to_string());
  EXPECT_EQ(shown[1000], "null");
  EXPECT_EQ(shown[1001], "null");
  EXPECT_EQ(shown[1004], short_text.to_string());
  // Binary values the same way.
  auto blobs = builder_with_capacity(DType::binary(Nullability::NonNullable), 0);
  // Thirteen bytes is one more than a view holds inline, so these rows take the path through a
  // data buffer.
  const Scalar blob = *Scalar::try_new(DType::binary(Nullability::NonNullable),
                                       ScalarValue::binary(ByteBuffer::copy_from(std::vector<uint8_t>(13, 7))));
  ASSERT_TRUE(ConstantArray::make(blob, 4).append_to_builder(*blobs, ctx).ok());
  EXPECT_EQ(rows(blobs->finish()), (std::vector<std::string>(4, blob.to_string())));
}

TEST(ConstantAppend, OtherKindsMatchTheirExpansion) {
  ExecutionCtx ctx(array_library_session());
  const DType st = DType::struct_(StructFields::from_dtypes(FieldNames{"a"}, {kI32}), Nullability::Nullable);
  const Scalar scalars[] = {
      Scalar::from_bool(true),
      Scalar::null(DType::boolean(Nullability::Nullable)),
      Scalar::from_str("a string of twenty b"),
      Scalar::struct_(st, {Scalar::from_i32(4)}),
      Scalar::null(st),
      Scalar(),
      i32_list({1, 2}, ListKind::List),
      i32_list({3, 4}, ListKind::FixedSizeList),
  };
  // The constant's own rows serve as the expected output, so a new type needs only a scalar in the
  // list above.
  for (const Scalar& s : scalars) {
    ArrayRef constant = ConstantArray::make(s, 3);
    auto builder = builder_with_capacity(s.dtype(), 0);
    ASSERT_TRUE(constant.append_to_builder(*builder, ctx).ok()) << s.to_string();
    EXPECT_EQ(rows(builder->finish()), rows(constant)) << s.to_string();
  }
}

}  // namespace
}  // namespace tarnel
