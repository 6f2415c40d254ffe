// The export entry and dispatch, checked by handing each result over through
// the C structs and importing it back.

#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/display/array_display.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/dtype/temporal/uuid.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/testing/library_ctx.hpp"
#include "tarnel/testing/trace_recorder.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

using arrow::DataType;
using arrow::ExportedArray;
using arrow::Field;
using arrow::TypeId;

// Short for the tables below. Inside expect_each the name is hidden by a template parameter that
// is an array size.
constexpr Nullability N = Nullability::NonNullable;

// Nullability follows from the validity argument, so the default gives a non-nullable array.
// Values under null rows are stored as given, which lets tests put an out-of-range number beneath
// a null.
template <class T>
ArrayRef prim(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), std::move(validity)).into_array();
}

// True marks a valid row. The result is backed by an array of bits and is nullable even when no
// bit is false.
Validity mask(std::initializer_list<bool> bits) {
  return Validity::from_array(BoolArray::from_bools(bits, Validity::non_nullable()).into_array());
}

// Takes one offset more than there are rows: {0, 1, 3} over "abc" gives "a" and "bc". A null row
// still spans bytes, so the same offsets with a mask of {true, false} leave "bc" behind the null.
ArrayRef offset_values(std::vector<int32_t> offsets, std::string_view bytes, DType dtype, Validity validity) {
  return VarBinArray::make(prim<int32_t>(std::move(offsets)),
                           ByteBuffer::copy_from(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())),
                           std::move(dtype), std::move(validity))
      .into_array();
}

ArrayRef strings(std::vector<int32_t> offsets, std::string_view bytes, Validity validity = Validity::non_nullable()) {
  // Read before the validity is moved from. Arguments are evaluated in no fixed order, so asking
  // for the nullability inside the call below could read a validity that is already moved.
  const DType dtype = DType::utf8(validity.nullability());
  return offset_values(std::move(offsets), bytes, dtype, std::move(validity));
}

ArrayRef binary(std::vector<int32_t> offsets, std::string_view bytes, Validity validity = Validity::non_nullable()) {
  // Taken before the move for the same reason as in strings().
  const DType dtype = DType::binary(validity.nullability());
  return offset_values(std::move(offsets), bytes, dtype, std::move(validity));
}

// Shares one plug-in session and one execution context among the exports of a test. The test
// framework builds a new fixture for each test, so an exporter registered in one test is gone in
// the next. Going through the C structs means an expected string covers the export, the handover
// and the import together.
class ToArrow : public ::testing::Test {
 protected:
  // The export handed over through the C structs and imported back; the
  // export's error, or what failed on the way, goes to `failure`.
  std::optional<arrow::ImportedArray> handed_over(ArrayRef array, const std::optional<Field>& target,
                                                  std::string& failure) {
    // An export error is stored without a prefix, while the later stages add "handing over: " or
    // "import: ". The expected strings in the tables can therefore tell which stage refused.
    TarnelResult<ExportedArray> e = to_arrow(session, std::move(array), target, ctx);
    if (!e.ok()) {
      failure = e.error().to_string();
      return std::nullopt;
    }
    // Copied first, because into_c consumes the export and the C array does not carry its own
    // type; the import needs the type passed beside it.
    const DataType type = e->data_type;
    ArrowArray c;
    if (TarnelResult<void> handed = std::move(*e).into_c(&c); !handed.ok()) {
      failure = "handing over: " + handed.error().to_string();
      return std::nullopt;
    }
    TarnelResult<arrow::ImportedArray> imported = arrow::import_array(&c, type);
    if (!imported.ok()) {
      failure = "import: " + imported.error().to_string();
      return std::nullopt;
    }
    return *std::move(imported);
  }

  // "ArrowType [values]" of the export handed over and imported back, or the error.
  std::string exported(ArrayRef array, std::optional<Field> target = std::nullopt) {
    std::string failure;
    const std::optional<arrow::ImportedArray> imported = handed_over(std::move(array), target, failure);
    if (!imported) return failure;
    const DataType& type = imported->data_type();
    // Shown as the type, the run ends and the run values, in that order. Ends are read as
    // non-nullable and values as nullable, so a null run still prints.
    if (type.id() == TypeId::RunEndEncoded) {
      // No logical type holds runs; the two children are shown instead.
      TarnelResult<ArrayRef> ends = from_arrow(imported->children()[0], false);
      TarnelResult<ArrayRef> values = from_arrow(imported->children()[1], true);
      if (!ends.ok() || !values.ok()) return "back: children";
      return fmt::format("{} {} {}", type.to_string(), ArrayDisplay(*ends, ArrayDisplayMode::value_list(), ::tarnel::test::LibraryCtx()).to_string(),
                         ArrayDisplay(*values, ArrayDisplayMode::value_list(), ::tarnel::test::LibraryCtx()).to_string());
    }
    // The target field is passed on because its metadata may name an extension type, which decides
    // how the values are read back. Nullability is forced on so that reading back does not depend
    // on the target's flag. Without a target an unnamed field of the imported type is used.
    TarnelResult<ArrayRef> back = from_arrow_field(session, *imported, target ? target->with_nullable(true)
                                                                               : Field("", type, true));
    if (!back.ok()) return "back: " + back.error().to_string();
    return fmt::format("{} {}", type.to_string(), ArrayDisplay(*back, ArrayDisplayMode::value_list(), ::tarnel::test::LibraryCtx()).to_string());
  }
  // Wraps the type in an unnamed nullable field. Tests of a non-nullable top level would have to
  // pass a Field themselves.
  std::string exported(ArrayRef array, DataType type) { return exported(std::move(array), Field("", std::move(type), true)); }

  // Holds the plug-ins that to_arrow consults; it is separate from the library session behind the
  // execution context.
  ArrowSession session;
  ExecutionCtx ctx{array_library_session()};
};

// Values are unscaled integers: 5 with scale 2 stands for 0.05. Storage is 64-bit whatever the
// precision, so a narrower Arrow decimal needs a real narrowing.
ArrayRef decimals(std::vector<int64_t> values, uint8_t precision, int8_t scale) {
  return DecimalArray::new_i64(Buffer<int64_t>::copy_from(std::span<const int64_t>(values)),
                               DecimalDType(precision, scale), Validity::non_nullable());
}

// One row for each kind of target and for its refusals. Several rows sit just past a limit. The
// decimal 2147483648 is one more than a 32-bit integer holds and is refused even beneath a null
// row. The long string constant has 2048 rows of 1048576 bytes, which is again 2147483648 and too
// far for 32-bit offsets. The run-end rows use 40000 rows, past the 32767 that 16-bit ends reach.
TEST_F(ToArrow, EveryTargetFamily) {
  // Two rows, "a" and a null that covers the bytes "bc". None of the expected results may show
  // those bytes.
  const ArrayRef utf8 = strings({0, 1, 3}, "abc", mask({true, false}));
  // The 64-bit offsets {0, 2, 3} cut the values into [1, 2] and [3]. With no target they lead to a
  // LargeList, which shows that the offset width is taken from the array.
  const ArrayRef list64 =
      ListArray::try_new(prim<int32_t>({1, 2, 3}), prim<int64_t>({0, 2, 3}), Validity::all_valid(), ::tarnel::test::LibraryCtx())->array();
  // Codes {1, 0, 1} over "a" and "b" decode to b, a, b.
  const ArrayRef dict = DictArray::new_unchecked(prim<uint8_t>({1, 0, 1}), strings({0, 1, 2}, "ab"));
  const ArrayRef a_struct = *StructArray::new_unchecked(FieldNames({"a"}), {prim<int32_t>({1})}, 1, Validity::non_nullable());
  // Microseconds since the epoch, so 1000000 is one second later. Unit and zone are part of the
  // type: a target that differs in either is refused rather than converted.
  const ArrayRef micros =
      ExtensionArray::make(Timestamp::dtype(TimeUnit::Microseconds, std::make_shared<const std::string>("UTC"), N).as_extension(),
                           prim<int64_t>({0, 1000000}));
  // In the run-end rows, ends are cumulative and exclusive: {1, 1, 2} has a run up to row 2 and
  // one up to row 3, giving ends 2 and 3. Neighbouring nulls share a run. Floats are compared by
  // bits, so 0.0 and -0.0 fall into different runs. Where two things are wrong at once, the
  // expected error shows which check comes first.
  const struct {
    std::string name;
    ArrayRef array;
    // Empty lets the array choose its own Arrow type.
    std::optional<DataType> target;
    // Either the Arrow type and the values, or the complete error text.
    std::string expected;
  } cases[] = {
      {"offsets keep their width", utf8, std::nullopt, R"(Utf8 ["a", null])"},
      {"wider offsets", utf8, DataType::large_utf8(), R"(LargeUtf8 ["a", null])"},
      {"views", utf8, DataType::utf8_view(), R"(Utf8View ["a", null])"},
      {"text as binary views", utf8, DataType::binary_view(), R"(BinaryView ["61", null])"},
      {"text as binary", utf8, DataType::binary(), R"(Binary ["61", null])"},
      {"bytes as text", binary({0, 1, 3}, "abc", mask({true, false})), DataType::utf8(), R"(Utf8 ["a", null])"},
      {"bytes as text views", binary({0, 1, 3}, "abc"), DataType::utf8_view(), R"(Utf8View ["a", "bc"])"},
      {"bytes that are not text", binary({0, 1, 3}, "a\xc3("), DataType::utf8(), "Invalid argument error: view at index 1: inlined bytes failed utf-8 validation"},
      {"list with 64-bit offsets", list64, std::nullopt, "LargeList(Int32) [[1i32, 2i32], [3i32]]"},
      {"list to 32-bit offsets", list64, DataType::list(Field("item", DataType::int64(), false)), "List(Int64) [[1i64, 2i64], [3i64]]"},
      {"integers widened", prim<int32_t>({-1, 7}), DataType::int64(), "Int64 [-1i64, 7i64]"},
      {"integers that do not fit", prim<int64_t>({-1}), DataType::uint64(), "Compute error: Cannot cast i64 to u64 \u2014 values exceed target range"},
      {"nulls", NullArray::make(3), std::nullopt, "Null [null, null, null]"},
      {"booleans sliced", *BoolArray::from_bools({true, false, true, true}, Validity::non_nullable()).into_array().slice(1, 4),
       std::nullopt, "Boolean [false, true, true]"},
      {"decimal narrowed", decimals({5, -21474836}, 9, 2), DataType::decimal(TypeId::Decimal32, 9, 2), "Decimal32(9, 2) [decimal32(5, precision=9, scale=2), decimal32(-21474836, precision=9, scale=2)]"},
      {"decimal that does not fit", decimals({5, 2147483648}, 12, 0), DataType::decimal(TypeId::Decimal32, 9, 0), "Other error: i64 to i32 narrowing cannot be done safely"},
      {"decimal that does not fit under a null row",
       DecimalArray::new_i64(Buffer<int64_t>::copy_from(std::span<const int64_t>(std::vector<int64_t>{5, 2147483648})),
                             DecimalDType(9, 0), mask({true, false})),
       DataType::decimal(TypeId::Decimal32, 9, 0), "Other error: i64 to i32 narrowing cannot be done safely"},
      {"decimal precision too large", decimals({5}, 12, 2), DataType::decimal(TypeId::Decimal32, 9, 2), "Arrow error: precision 12 is greater than max 9"},
      {"decimal widened", decimals({-5}, 12, 2), DataType::decimal256(12, 2), "Decimal256(12, 2) [decimal256(-5, precision=12, scale=2)]"},
      {"timestamp", micros, std::nullopt, R"(Timestamp(Microsecond, "UTC") [1970-01-01T00:00:00+00:00[UTC], 1970-01-01T00:00:01+00:00[UTC]])"},
      {"timestamp unit mismatch", micros, DataType::timestamp(arrow::TimeUnit::Nanosecond, "UTC"), "Other error: Cannot convert Timestamp(µs) to Arrow Timestamp(Nanosecond): unit mismatch"},
      {"timestamp zone mismatch", micros, DataType::timestamp(arrow::TimeUnit::Microsecond), R"(Other error: Cannot convert Timestamp(tz=Some("UTC")) to Arrow Timestamp(tz=None): timezone mismatch)"},
      {"timestamp as a date", micros, DataType::date64(), R"(Other error: Cannot convert Timestamp(µs, tz=Some("UTC")) to Arrow type Date64)"},
      {"fixed-size list size mismatch",
       FixedSizeListArray::new_(prim<int8_t>({1, 2, 3, 4}), 2, Validity::non_nullable(), 2),
       DataType::fixed_size_list(Field("item", DataType::int8(), false), 4), "Other error: Cannot convert FixedSizeList with list size 2 to Arrow array with list size 4"},
      {"dictionary", dict, DataType::dictionary(DataType::int32(), DataType::utf8(), false), R"(Dictionary(Int32, Utf8) ["b", "a", "b"])"},
      {"dictionary of a constant", ConstantArray::make(Scalar::primitive<int64_t>(9, N), 3),
       DataType::dictionary(DataType::uint16(), DataType::int64(), false), "Dictionary(UInt16, Int64) [9i64, 9i64, 9i64]"},
      {"dictionary-encoded on the way", prim<int64_t>({4, 4, 5}), DataType::dictionary(DataType::int8(), DataType::int64(), false), "Dictionary(Int8, Int64) [4i64, 4i64, 5i64]"},
      {"runs of a constant", ConstantArray::make(Scalar::primitive<int64_t>(7, N), 5),
       DataType::run_end_encoded(Field("run_ends", DataType::int32(), false), Field("values", DataType::int64(), true)), "RunEndEncoded(Int32, Int64?) [5i32] [7i64]"},
      {"runs found", prim<int64_t>({1, 1, 2}),
       DataType::run_end_encoded(Field("run_ends", DataType::int16(), false), Field("values", DataType::int64(), true)), "RunEndEncoded(Int16, Int64?) [2i16, 3i16] [1i64, 2i64]"},
      {"runs of nullable integers", prim<int64_t>({1, 0, 0, 1, 1}, mask({true, false, false, true, true})),
       DataType::run_end_encoded(Field("run_ends", DataType::int32(), false), Field("values", DataType::int64(), true)), "RunEndEncoded(Int32, Int64?) [1i32, 3i32, 5i32] [1i64, null, 1i64]"},
      {"runs of strings, nulls apart", strings({0, 1, 2, 3, 3, 3}, "aab", mask({true, true, true, false, false})),
       DataType::run_end_encoded(Field("run_ends", DataType::int64(), false), Field("values", DataType::utf8(), true)), R"(RunEndEncoded(Int64, Utf8?) [2i64, 3i64, 5i64] ["a", "b", null])"},
      {"runs of booleans", BoolArray::from_bools({true, true, false, false, true}, Validity::non_nullable()).into_array(),
       DataType::run_end_encoded(Field("run_ends", DataType::int32(), false), Field("values", DataType::boolean(), true)), "RunEndEncoded(Int32, Boolean?) [2i32, 4i32, 5i32] [true, false, true]"},
      {"runs of floats by their bits", prim<double>({0.0, -0.0, -0.0, 2.5}),
       DataType::run_end_encoded(Field("run_ends", DataType::int32(), false), Field("values", DataType::float64(), true)), "RunEndEncoded(Int32, Float64?) [1i32, 3i32, 4i32] [0f64, -0f64, 2.5f64]"},
      {"runs of decimals", decimals({5, 5, -21474836}, 12, 2),
       DataType::run_end_encoded(Field("run_ends", DataType::int32(), false), Field("values", DataType::decimal(TypeId::Decimal64, 12, 2), true)), "RunEndEncoded(Int32, Decimal64(12, 2)?) [2i32, 3i32] [decimal64(5, precision=12, scale=2), decimal64(-21474836, precision=12, scale=2)]"},
      {"runs of no rows", prim<int64_t>({}),
       DataType::run_end_encoded(Field("run_ends", DataType::int32(), false), Field("values", DataType::int64(), true)), "RunEndEncoded(Int32, Int64?) [] []"},
      {"runs past 16 bits", ConstantArray::make(Scalar::primitive<int64_t>(7, N), 40000),
       DataType::run_end_encoded(Field("run_ends", DataType::int16(), false), Field("values", DataType::int64(), true)), "Other error: Array length 40000 exceeds run-end index capacity"},
      {"a constant's value is exported before its run end is checked", ConstantArray::make(Scalar::from_str("a"), 40000),
       DataType::run_end_encoded(Field("run_ends", DataType::int16(), false), Field("values", DataType::int64(), true)), "Other error: No CastReduce to cast constant array from utf8 to i64?"},
      {"a null constant is nulls of the values field's type", ConstantArray::make(Scalar::null(DType::utf8(Nullability::Nullable)), 3),
       DataType::run_end_encoded(Field("run_ends", DataType::int32(), false), Field("values", DataType::int64(), true)), "RunEndEncoded(Int32, Int64?) [3i32] [null]"},
      {"runs of flat rows: the values are exported before the run ends are checked", strings(std::vector<int32_t>(40001, 0), ""),
       DataType::run_end_encoded(Field("run_ends", DataType::int16(), false), Field("values", DataType::int64(), true)), "Other error: No CastKernel to cast canonical array tarnel.varbinview from utf8 to i64?"},
      {"runs of flat rows past 16 bits", prim<int64_t>(std::vector<int64_t>(40000, 3)),
       DataType::run_end_encoded(Field("run_ends", DataType::int16(), false), Field("values", DataType::int64(), true)), "Arrow error: Array length 40000 exceeds run-end index capacity"},
      {"values past 32-bit offsets", ConstantArray::make(Scalar::from_str(std::string(size_t{1} << 20, 'x')), 2048),
       DataType::utf8(), "Arrow error: 2147483648 bytes of values do not fit 32-bit Arrow offsets"},
      {"a struct as views: the cast refuses it", a_struct, DataType::utf8_view(), "Other error: No CastKernel to cast canonical array tarnel.struct from {a=i32} to utf8?"},
      {"interval", prim<int64_t>({1}), DataType::interval(arrow::IntervalUnit::DayTime), "Other error: Conversion to Arrow type Interval(DayTime) is not supported"},
      {"strings as integers", utf8, DataType::int32(), "Other error: No CastKernel to cast canonical array tarnel.varbinview from utf8? to i32?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two overloads matter here: without a target the array picks the type, with one the type
    // is wrapped in a nullable field.
    EXPECT_EQ(c.target ? exported(c.array, *c.target) : exported(c.array), c.expected);
  }
}

// The values child of a run-end export: a constant's one run is described as
// the run-end constructor names it, runs cut from flat rows (and a constant
// without a value) by the target's values field.
TEST_F(ToArrow, RunEndValuesFieldByRoad) {
  // The values field has a name and a nullability that differ from the "values" and nullable that
  // the constructor uses, so the result shows which of the two descriptions was taken.
  const DataType target =
      DataType::run_end_encoded(Field("run_ends", DataType::int32(), false), Field("v", DataType::int64(), false));
  const struct {
    const char* name;
    ArrayRef array;
    std::string values_name;
    bool nullable;
  } cases[] = {
      {"one run of a constant", ConstantArray::make(Scalar::primitive<int64_t>(7, N), 3), "values", true},
      {"a null constant", ConstantArray::make(Scalar::null(DType::primitive(PType::I64, Nullability::Nullable)), 3),
       "v", false},
      {"runs of flat rows", prim<int64_t>({1, 1, 2}), "v", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Inspected directly instead of through exported(), since what matters is the field
    // description in the exported type, not the rows.
    TarnelResult<ExportedArray> e = to_arrow(session, c.array, Field("", target, true), ctx);
    ASSERT_TRUE(e.ok()) << e.error().to_string();
    const Field& values = e->data_type.fields()[1];
    EXPECT_EQ(values.name(), c.values_name);
    // The null constant is expected to keep the target's false flag although its single run is
    // null: the description is copied from the target, not worked out from the values.
    EXPECT_EQ(values.nullable(), c.nullable);
    EXPECT_EQ(e->data_type.fields()[0].name(), "run_ends");
  }
}

// A constant's length may be a file's claim with no bytes behind it: the
// exports that must write that many rows fail with an error where memory
// cannot hold them (even at one bit a row), and a small one still exports.
TEST_F(ToArrow, ClaimedLengthsBeyondMemoryAreErrors) {
  // Even one bit a row takes 2^59 bytes here. Keys of 4 bytes would take 2^64 bytes, one more than
  // a 64-bit size can express, so a size computed with wrap-around would come out as 0 instead of
  // failing.
  constexpr uint64_t kRows = uint64_t{1} << 62;
  // A null struct without fields has no children to write, which leaves its validity bitmap as the
  // part that grows with the rows.
  const DType no_fields = DType::struct_(StructFields::from_dtypes(FieldNames{}, {}), Nullability::Nullable);
  const DType one_field = DType::struct_(
      StructFields::from_dtypes(FieldNames{"a"}, {DType::primitive(PType::I64, Nullability::Nullable)}),
      Nullability::Nullable);
  // The length is just a number held by the constant array, so building these cases costs no
  // memory; the export is the first step that has to write rows.
  const auto null_of = [](const DType& dtype, uint64_t rows) { return ConstantArray::make(Scalar::null(dtype), rows); };
  // Int32 keys over Int64 values.
  const DataType int64_keys = DataType::dictionary(DataType::int32(), DataType::int64(), false);
  const struct {
    const char* name;
    ArrayRef array;
    std::optional<DataType> target;
  } cases[] = {
      {"null struct of no fields", null_of(no_fields, kRows), std::nullopt},
      {"null struct of a field", null_of(one_field, kRows), std::nullopt},
      {"null constant as a dictionary", null_of(DType::primitive(PType::I64, Nullability::Nullable), kRows), int64_keys},
      {"constant as a dictionary", ConstantArray::make(Scalar::primitive<int64_t>(3, N), kRows), int64_keys},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string result = c.target ? exported(c.array, *c.target) : exported(c.array);
    // Matched by its opening words alone, because the size that follows differs from case to case.
    EXPECT_NE(result.find("memory allocation of"), std::string::npos) << result;
  }
  // The same shapes with two rows still export, so the errors above come from the length and not
  // from the type.
  EXPECT_EQ(exported(null_of(no_fields, 2)), "Struct() [null, null]");
  EXPECT_EQ(exported(null_of(DType::primitive(PType::I64, Nullability::Nullable), 2), int64_keys),
            "Dictionary(Int32, Int64) [null, null]");
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// An exporter for "test.short" that drops the last row.
struct ShortExporter {
  // The Arrow and Tarnel names are the same string, so both lookups lead here. The exporter
  // ignores the field it is given and exports plain Int32 data, which makes the missing row the
  // one thing wrong with its result.
  static constexpr std::string_view name = "Short";
  static Id tarnel_extension_id() { return Id("test.short"); }
  static std::optional<Id> arrow_extension_id() { return Id("test.short"); }
  static TarnelResult<std::optional<Field>> export_field(std::string_view, const DType&, const ArrowSession&) {
    return std::optional<Field>();
  }
  static TarnelResult<std::optional<ExportedArray>> export_array(const ArrayRef& array, const Field&, ExecutionCtx& ctx) {
    // Needs at least one row, because the slice ends at the length minus one. Two rows go in and
    // one comes out.
    TN_ASSIGN_OR_RETURN(ArrayRef shorter, array.slice(0, array.len() - 1));
    TN_ASSIGN_OR_RETURN(ExportedArray e, to_arrow_by_type(shorter, DataType::int32(), ctx));
    return std::optional(std::move(e));
  }
};

// Runs the same export twice, before and after an exporter is registered for the field's extension
// name. The first run falls back to the plain type and succeeds. The second uses the plug-in,
// whose short result must be caught by a length check in the caller. Trace events show which road
// was taken.
TEST_F(ToArrow, ExtensionFieldsAskTheSessionsExporters) {
  // The extension name travels in the field's metadata; the data type beside it is an ordinary
  // Int32.
  const arrow::Metadata named{{std::string(arrow::kExtensionNameKey), "test.short"}};
  const Field target("x", DataType::int32(), true, named);
  using Event = testing::TraceRecorder::Event;
  // Expects text in each field of the event: std::get throws if a value is of another kind, which
  // fails the test.
  const auto text_fields = [](const Event& e) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : e.fields) out.emplace_back(f.name, std::get<std::string>(f.value));
    return out;
  };
  {
    // No exporter for the name: plain data of the field's type, after the event saying so.
    testing::TraceRecorder recorder;
    // Recorded inside its own block, so this recorder is gone before the second one starts and the
    // two event lists stay apart.
    EXPECT_EQ(exported(prim<int32_t>({1, 2}), target), "Int32 [1i32, 2i32]");
    const std::vector<Event> events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "tarnel_array::arrow::session");
    EXPECT_EQ(events[0].message, "unsupported Arrow extension type encountered, falling back to naive execution");
    EXPECT_EQ(text_fields(events[0]), (std::vector<std::pair<std::string, std::string>>{
                                          {"extension_id", "test.short"}, {"data_type", "Int32"}}));
  }
  // Changes the fixture's session, so the same call with the same array and target now finds a
  // plug-in.
  session.register_exporter(ArrowExporterOf<ShortExporter>::make());
  testing::TraceRecorder recorder;
  // Two rows went in and the plug-in gave back one. The message prints the export as received,
  // hence length 1.
  EXPECT_EQ(exported(prim<int32_t>({1, 2}), target),
            "Other error: Arrow array length does not match Tarnel array length after conversion to ExportedArray { "
            "data_type: Int32, length: 1, null_count: 0, offset: 0, buffers: 2, children: 0 }");
  const std::vector<Event> events = recorder.events();
  // One event and not two: once a plug-in is found, the fallback event is no longer sent.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "tarnel_array::arrow::session");
  EXPECT_EQ(events[0].message, "probing plugin for converting Arrow array");
  const auto fields = text_fields(events[0]);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].first, "plugin");
  // Compared with a newly made exporter, as the event names a plug-in by its debug form and not by
  // its identity.
  EXPECT_EQ(fields[0].second, to_debug_string(*ArrowExporterOf<ShortExporter>::make()));
  EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"extension_name", "test.short"}));
}

TEST_F(ToArrow, UuidsAsFixedSizeBinarySharingTheirBytes) {
  // Two values of 16 bytes, filled with 0 to 31. The first reads 00 to 0f; the second is under the
  // null and must not show.
  std::vector<uint8_t> bytes(2 * Uuid::kSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  const ArrayRef uuids = ExtensionArray::make(
      Uuid::dtype(Nullability::Nullable).as_extension(),
      FixedSizeListArray::new_(prim<uint8_t>(bytes), Uuid::kSize, mask({true, false}), 2));
  // The name in the metadata selects the built-in exporter that a default session holds. The same
  // field is used for reading back, which is why the row prints as a UUID and not as raw bytes.
  const Field target("id", DataType::fixed_size_binary(16), true,
                     arrow::Metadata{{std::string(arrow::kExtensionNameKey), "arrow.uuid"}});
  EXPECT_EQ(exported(uuids, target), "FixedSizeBinary(16) [00010203-0405-0607-0809-0a0b0c0d0e0f, null]");
}

// Covers how a struct's children meet the target's fields: by position, with a conversion for each
// field, and with checks on the field count and on nulls. The list at the end has the same null
// check for its elements.
TEST_F(ToArrow, StructFieldsByPositionWithTheirNullability) {
  // The second row is null twice over, in the struct and in its field "a".
  const ArrayRef s = *StructArray::new_unchecked(FieldNames({"a", "b"}),
                                                 {prim<int32_t>({1, 2}, mask({true, false})), strings({0, 1, 2}, "xy")},
                                                 2, mask({true, false}));
  EXPECT_EQ(exported(s), R"(Struct(a: Int32?, b: Utf8) [{a: 1i32, b: "x"}, null])");
  // Field "a" goes to "p" and "b" to "q", although no name matches. The integers are widened and
  // the string offsets become 64-bit on the way.
  EXPECT_EQ(exported(s, DataType::struct_({Field("p", DataType::int64(), true), Field("q", DataType::large_utf8(), false)})),
            R"(Struct(p: Int64?, q: LargeUtf8) [{p: 1i64, q: "x"}, null])");
  EXPECT_EQ(exported(s, DataType::struct_({Field("p", DataType::int64(), true)})),
            "Other error: StructArray has 2 fields, but target Arrow type has 1 fields");
  // The null in "a" lies in a row where the whole struct is null, and the field is refused all the
  // same: the check looks at the child alone.
  EXPECT_EQ(exported(s, DataType::struct_({Field("p", DataType::int64(), false), Field("q", DataType::utf8(), true)})),
            "Other error: Cannot convert field 'p' to non-nullable Arrow field because it contains nulls");
  // A non-nullable list element field refuses null elements.
  const ArrayRef list = ListArray::try_new(prim<int32_t>({1, 2}, mask({true, false})), prim<int32_t>({0, 2}),
                                           Validity::non_nullable(), ::tarnel::test::LibraryCtx())
                            ->array();
  // The outer list has no null rows. Its one row is [1, null], and the null element is enough for
  // the refusal.
  EXPECT_EQ(exported(list, DataType::list(Field("item", DataType::int32(), false))),
            "Other error: Cannot convert to non-nullable Arrow array with null elements");
}

// Checks the type that dictionary_arrow_type proposes and that an array really exports under it. A
// dictionary is kept while it has no more values than the array has rows: two values over two rows
// still qualify, two values over one row do not. The proposed key type follows the codes, signed
// or unsigned.
TEST_F(ToArrow, DictionariesLeaveAsDictionariesOnlyWhenTheirValuesAreFew) {
  const ArrayRef values = strings({0, 1, 2}, "ab");
  // Slicing off the first row leaves two rows over the same two values, the smallest length for
  // which they still qualify.
  const ArrayRef three_rows = DictArray::new_unchecked(prim<uint16_t>({1, 0, 1}), values);
  const DataType view = DataType::utf8_view();
  const struct {
    std::string name;
    ArrayRef array;
    std::optional<DataType> expected;
    std::string rows;  // exported under that type
  } cases[] = {
      {"codes of their own width", three_rows, DataType::dictionary(DataType::uint16(), view, false),
       R"(Dictionary(UInt16, Utf8View) ["b", "a", "b"])"},
      {"signed codes", DictArray::new_unchecked(prim<int8_t>({0, 0}), values),
       DataType::dictionary(DataType::int8(), view, false), R"(Dictionary(Int8, Utf8View) ["a", "a"])"},
      {"a slice keeps its codes", *three_rows.slice(1, 3), DataType::dictionary(DataType::uint16(), view, false),
       R"(Dictionary(UInt16, Utf8View) ["a", "b"])"},
      {"more values than rows", DictArray::new_unchecked(prim<uint8_t>({1}), values), std::nullopt, ""},
      {"no dictionary", values, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Compares optionals, so a case without an expected type checks that nothing is proposed.
    EXPECT_EQ(dictionary_arrow_type(c.array, view), c.expected) << c.name;
    // Cases without a proposed type have nothing to export, and their rows string is left empty.
    if (c.expected) {
      EXPECT_EQ(exported(c.array, *c.expected), c.rows) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// Keys are read by the consumer without a check: a valid key outside the
// values fails the export, and a null row's key is moved inside them.
TEST_F(ToArrow, DictionaryKeysOutsideTheValuesNeverLeave) {
  // Two values, so 0 and 1 are the keys that may leave.
  const ArrayRef values = strings({0, 1, 2}, "ab");
  const DataType view = DataType::utf8_view();
  const struct {
    std::string name;
    ArrayRef codes;
    // Has the same width and sign as the codes, so no key conversion can fail first and hide the
    // bounds check.
    DataType keys;
    // The negative key appears in the error as 18446744073709551615, which is -1 read as an
    // unsigned 64-bit number.
    std::string rows;
  } cases[] = {
      {"a valid key past the values", prim<uint8_t>({0, 250, 1}), DataType::uint8(),
       "Out of bounds error: index 250 out of bounds from 0 to 2"},
      {"the first key past the values", prim<uint16_t>({0, 2, 7}), DataType::uint16(),
       "Out of bounds error: index 2 out of bounds from 0 to 2"},
      {"a negative key", prim<int8_t>({0, -1}), DataType::int8(),
       "Out of bounds error: index 18446744073709551615 out of bounds from 0 to 2"},
      {"a null row's key past the values", prim<int32_t>({1, 99, 0}, mask({true, false, true})), DataType::int32(),
       R"(Dictionary(Int32, Utf8View) ["b", null, "a"])"},
  };
  for (const auto& c : cases) {
    // Built unchecked on purpose: the codes have to reach the export as they are.
    const ArrayRef dict = DictArray::new_unchecked(c.codes, values);
    EXPECT_EQ(exported(dict, DataType::dictionary(c.keys, view, false)), c.rows) << c.name;
  }
  // The null row's key is 0 in what leaves; the valid ones are as stored.
  const ArrayRef null_past = DictArray::new_unchecked(prim<int32_t>({1, 99, 0}, mask({true, false, true})), values);
  // The export is read directly here, since a consumer that honours the null would not show which
  // key lies beneath it.
  TarnelResult<ExportedArray> e =
      to_arrow(session, null_past, Field("", DataType::dictionary(DataType::int32(), view, false), true), ctx);
  ASSERT_TRUE(e.ok()) << e.error().to_string();
  // Slot 0 is the validity and slot 1 the keys. The pointer borrows from the export, which has to
  // stay alive and unconsumed while it is read.
  const auto* keys = reinterpret_cast<const int32_t*>(e->data.buffers[1]->data());
  // Stored as {1, 99, 0}. The 99 belongs to a null row and becomes 0, while the last 0 is a valid
  // key that was there from the start.
  EXPECT_EQ((std::vector<int32_t>(keys, keys + 3)), (std::vector<int32_t>{1, 0, 0}));
}

// Binary offsets from a file are accepted when the array is built; its
// export checks them instead of handing Arrow a range past the bytes.
TEST_F(ToArrow, BinaryOffsetsPastTheBytesNeverLeave) {
  // Hides the helper of the same name within this test and takes no validity, so the rows are all
  // valid and any offset may be wrong.
  const auto binary = [](std::vector<int32_t> offsets, std::string_view bytes) {
    return VarBinArray::make(prim<int32_t>(std::move(offsets)),
                             ByteBuffer::copy_from(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())),
                             DType::binary(Nullability::NonNullable), Validity::non_nullable())
        .into_array();
  };
  const struct {
    std::string name;
    ArrayRef array;
    // Two different checks are needed. In {0, 3, 7} the last offset lies past the 5 bytes. In {0,
    // 4, 2} the range from first to last, 0 to 2, fits, and only comparing neighbouring offsets
    // finds that row 1 runs from 4 back to 2.
    std::string rows;
  } cases[] = {
      {"past the bytes", binary({0, 3, 7}, "abcde"), "Invalid argument error: Offsets 0..7 are out of range for 5 bytes"},
      {"running backwards", binary({0, 4, 2}, "abcde"),
       "Invalid argument error: Offsets 4..2 of row 1 run backwards"},
      {"within the bytes", binary({0, 3, 5}, "abcde"), "Binary [\"61 62 63\", \"64 65\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(exported(c.array, DataType::binary()), c.rows) << c.name;
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// Here the target is required, unlike in the table above that also covers arrays choosing their
// own type.
struct ExportCase {
  std::string name;
  ArrayRef array;
  DataType target;
  std::string expected;
};

// Each case's export to its target, as `shown` renders it.
template <size_t N, class Shown>
void expect_each(const ExportCase (&cases)[N], const Shown& shown) {
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Does not stop at a mismatch, so one run reports each failing case under its name.
    EXPECT_EQ(shown(c.array, c.target), c.expected);
  }
}

// Every exporter converts its values, offsets and keys with the array cast:
// a value that does not fit fails with that cast's error, whichever
// exporter met it, and nothing is exported.
TEST_F(ToArrow, ValuesThatDoNotFitFailWithTheCastsError) {
  // 4294967296, the first number past 32 bits whether they are signed or unsigned.
  constexpr uint64_t kPast32 = uint64_t{1} << 32;
  const std::string past_i32 = "Compute error: Cannot cast u64 to i32 \u2014 value exceeds target range";
  // The 1 fits and the second value does not, so a check of the first row alone would miss it.
  // Both fit 64 bits, which the last case uses to show that the values themselves are fine.
  const ArrayRef big = prim<uint64_t>({1, kPast32});
  // The offsets claim 4 GiB over an empty buffer. The expected error is the one from the cast, so
  // the offsets are converted before they are compared with the bytes.
  const ArrayRef offsets_past_i32 =
      VarBinArray::make(prim<uint64_t>({0, kPast32}), ByteBuffer::copy_from(std::span<const uint8_t>()),
                        DType::binary(Nullability::NonNullable), Validity::non_nullable())
          .into_array();
  // One element under offsets that claim 4294967296 of them; here too the failing cast is
  // reported, not the missing elements.
  const ArrayRef list_offsets_past_i32 =
      ListArray::new_unchecked(prim<int32_t>({1}), prim<uint64_t>({0, kPast32}), Validity::non_nullable()).into_array();
  // The timestamp case uses 2^63, one past the largest signed 64-bit number. The dictionary has
  // 201 values so that code 200 is a proper index; it fails because a signed 8-bit key ends at
  // 127, not because it is out of bounds.
  const ExportCase cases[] = {
      {"integers", big, DataType::int32(), past_i32},
      {"days", big, DataType::date32(), past_i32},
      {"seconds of the day", big, DataType::time32(arrow::TimeUnit::Second), past_i32},
      {"timestamps", prim<uint64_t>({uint64_t{1} << 63}), DataType::timestamp(arrow::TimeUnit::Second),
       "Compute error: Cannot cast u64 to i64 \u2014 values exceed target range"},
      {"byte offsets", offsets_past_i32, DataType::binary(), past_i32},
      {"list offsets", list_offsets_past_i32, DataType::list(Field("item", DataType::int32(), true)), past_i32},
      {"dictionary codes", DictArray::new_unchecked(prim<uint16_t>({0, 200}), prim<int64_t>(std::vector<int64_t>(201, 1))),
       DataType::dictionary(DataType::int8(), DataType::int64(), false),
       "Compute error: Cannot cast u16 to i8 \u2014 value exceeds target range"},
      {"integers that fit", big, DataType::int64(), "Int64 [1i64, 4294967296i64]"},
  };
  expect_each(cases, [&](const ArrayRef& a, const DataType& t) { return exported(a, t); });
}

// A pack leaves from its children, without a bitmap, and an encoded struct
// is executed first; both match target fields by position, whatever the
// target names are.
TEST_F(ToArrow, PacksAndEncodedStructsLeaveFieldByFieldByPosition) {
  // An expression over two children rather than a stored struct: it is declared nullable but has
  // no validity of its own.
  const ArrayRef pack = *ScalarFnArray::try_new_with_len(
      make_scalar_fn<PackFn>(PackOptions{FieldNames{"a", "b"}, Nullability::Nullable}),
      {prim<int32_t>({1, 2}), strings({0, 1, 2}, "xy")}, 2);
  // Guards the premise of the test. If the pack were already a plain struct, the export would take
  // the ordinary struct road and the checks below would say nothing about packs.
  ASSERT_TRUE(pack.is<ScalarFn>());
  // Codes {1, 0} turn the rows around, so the expected result starts with 2 and "y". This shows
  // that the codes were applied before the fields were split up.
  const ArrayRef encoded = DictArray::new_unchecked(
      prim<uint8_t>({1, 0}), *StructArray::new_unchecked(FieldNames({"a", "b"}),
                                                         {prim<int32_t>({1, 2}), strings({0, 1, 2}, "xy")}, 2,
                                                         Validity::all_valid()));
  // Neither name exists in the sources, so a match by name could not succeed.
  const DataType renamed = DataType::struct_({Field("x", DataType::int64(), false), Field("y", DataType::utf8(), true)});
  const ExportCase cases[] = {
      {"a pack under target names", pack, renamed, R"(Struct(x: Int64, y: Utf8?) [{x: 1i64, y: "x"}, {x: 2i64, y: "y"}])"},
      {"an encoded struct under target names", encoded, renamed,
       R"(Struct(x: Int64, y: Utf8?) [{x: 2i64, y: "y"}, {x: 1i64, y: "x"}])"},
  };
  expect_each(cases, [&](const ArrayRef& a, const DataType& t) { return exported(a, t); });
  // Without a target the names come from the pack and the field types from its children.
  EXPECT_EQ(exported(pack), R"(Struct(a: Int32, b: Utf8) [{a: 1i32, b: "x"}, {a: 2i32, b: "y"}])");
  TarnelResult<ExportedArray> e = to_arrow(session, pack, std::nullopt, ctx);
  ASSERT_TRUE(e.ok()) << e.error().to_string();
  // Slot 0 is the validity bitmap. It is absent although the pack is nullable, because no row of a
  // pack is null.
  EXPECT_FALSE(e->data.buffers[0].has_value());
}

// A list view laid out like a list closes its offsets with its last size
// alone, read as a scalar and cast to the offset width: a last size past
// that width fails with the scalar cast's error, and fits a wider one.
TEST_F(ToArrow, ListViewIsClosedByItsLastSizeCastAsAScalar) {
  // The last offset is 1 and the last size 4294967296, so the closing offset is 4294967297. That
  // is too much for a List with 32-bit offsets and fits a LargeList. The single element does not
  // back up the claimed size, which is why the view is built unchecked.
  constexpr uint64_t kPast32 = uint64_t{1} << 32;
  const ArrayRef view = ListViewArray::new_unchecked(prim<int8_t>({1}), prim<int32_t>({0, 1}),
                                                     prim<uint64_t>({1, kPast32}), Validity::non_nullable(), true)
                            .into_array();
  const Field item("item", DataType::int8(), true);
  const ExportCase cases[] = {
      {"a last size past i32", view, DataType::list(item), "Other error: Cannot cast 4294967296u64 to i32"},
      {"a last size within i64", view, DataType::large_list(item), "LargeList(Int8?) [0, 1, 4294967297]"},
  };
  // The offsets as exported: this view's child is too short to hand over.
  const auto offsets = [&](const ArrayRef& a, const DataType& t) -> std::string {
    TarnelResult<ExportedArray> e = to_arrow(session, a, Field("", t, true), ctx);
    if (!e.ok()) return e.error().to_string();
    const ByteBuffer& bytes = *e->data.buffers[1];
    // Reads the buffer as 64-bit offsets. This holds because the one case that succeeds is a
    // LargeList; a List that exported would need a 32-bit read here.
    std::span<const int64_t> values(reinterpret_cast<const int64_t*>(bytes.data()), bytes.len() / sizeof(int64_t));
    return fmt::format("{} [{}]", e->data_type.to_string(), fmt::join(values, ", "));
  };
  expect_each(cases, offsets);
}

// A fixed-size list is executed before its size is compared with the
// target's, and a struct's validity before its fields are counted: when both
// fail, the execution's failure is reported.
TEST_F(ToArrow, ExecutionFailuresComeBeforeShapeMismatches) {
  // Shared by the broken arrays below: code 5 into a dictionary of one value.
  const std::string past_the_values = "Out of bounds error: index 5 out of bounds from 0 to 1";
  // One row holding a list of two numbers.
  const ArrayRef pairs = FixedSizeListArray::new_(prim<int8_t>({1, 2}), 2, Validity::non_nullable(), 1);
  // Its size of 2 is known from the type without executing, so a size check placed first would be
  // possible; the expected error shows that it comes second.
  const ArrayRef broken_pairs = DictArray::new_unchecked(prim<uint8_t>({5}), pairs);
  // A validity whose bits are themselves dictionary-encoded with a code out of range. It goes
  // unnoticed until the bits are computed.
  const Validity broken_validity = Validity::from_array(
      DictArray::new_unchecked(prim<uint8_t>({5}), BoolArray::from_bools({true}, Validity::non_nullable()).into_array()));
  const ArrayRef two_fields =
      *StructArray::new_unchecked(FieldNames({"a", "b"}), {prim<int32_t>({1}), prim<int32_t>({2})}, 1, broken_validity);
  const DataType size_3 = DataType::fixed_size_list(Field("item", DataType::int8(), false), 3);
  const DataType one_field = DataType::struct_({Field("a", DataType::int32(), true)});
  // The cases come in pairs with the same mismatch. The broken array reports its execution error,
  // and its working twin shows that the size or field count would have been refused on its own.
  const ExportCase cases[] = {
      {"a list that fails to execute, of another size", broken_pairs, size_3, past_the_values},
      {"a list that executes, of another size", DictArray::new_unchecked(prim<uint8_t>({0}), pairs), size_3,
       "Other error: Cannot convert FixedSizeList with list size 2 to Arrow array with list size 3"},
      {"a validity that fails to execute, with a field too many", two_fields, one_field, past_the_values},
      {"a validity that executes, with a field too many",
       *StructArray::new_unchecked(FieldNames({"a", "b"}), {prim<int32_t>({1}), prim<int32_t>({2})}, 1,
                                   mask({true})),
       one_field, "Other error: StructArray has 2 fields, but target Arrow type has 1 fields"},
  };
  expect_each(cases, [&](const ArrayRef& a, const DataType& t) { return exported(a, t); });
}

// Dictionary-encoding an array on the way is Arrow's cast to a dictionary
// type: a key type that cannot index the distinct values refuses as an Arrow
// error, once the values are exported.
TEST_F(ToArrow, DictionaryEncodingOnTheWayRefusesAsArrow) {
  // One more than the 256 keys, 0 to 255, that an unsigned byte offers.
  std::vector<int32_t> distinct(257);
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<int32_t>(i);
  const ArrayRef values_257 = prim<int32_t>(distinct);
  // Exactly as many distinct values as unsigned byte keys. Signed byte keys run from 0 to 127 and
  // reach 128 values, so the same array is refused there.
  const ArrayRef values_256 = *values_257.slice(0, 256);
  const auto dictionary = [](DataType key, DataType value) { return DataType::dictionary(key, value, false); };
  // The last case has too many values and also a value type they cannot convert to. The conversion
  // error is expected, which places the export of the values before the counting of keys.
  const ExportCase cases[] = {
      {"more values than the keys reach", values_257, dictionary(DataType::uint8(), DataType::int32()),
       "Arrow error: 257 distinct values do not fit dictionary keys of UInt8"},
      {"as many as they reach", values_256, dictionary(DataType::uint8(), DataType::int32()),
       "Dictionary(UInt8, Int32) [0i32, 1i32, 2i32, 3i32, 4i32, 5i32, 6i32, 7i32, 8i32, 9i32, 10i32, 11i32, 12i32, ..., 253i32, 254i32, 255i32]"},
      {"signed keys reach half as far", values_256, dictionary(DataType::int8(), DataType::int32()),
       "Arrow error: 256 distinct values do not fit dictionary keys of Int8"},
      {"values that do not export come first", values_257, dictionary(DataType::uint8(), DataType::boolean()),
       "Other error: Conversion of i32 to Arrow type Boolean is not supported"},
  };
  expect_each(cases, [&](const ArrayRef& a, const DataType& t) { return exported(a, t); });
}

// Dictionary-encoding on the way gives what Arrow's cast to a dictionary
// gives: a null row gets a null key, and the dictionary holds each distinct
// valid value once, in the order it first occurs. A null takes no key, so
// the keys overflow only for genuinely too many distinct values.
TEST_F(ToArrow, DictionaryEncodingOnTheWayGivesNullRowsNullKeys) {
  // "keys; dictionary" of what crossed the C interface (keys that are all
  // null import as no codes at all: their count instead).
  const auto keys_and_dictionary = [&](ArrayRef array, const DataType& type) -> std::string {
    std::string failure;
    const std::optional<arrow::ImportedArray> in = handed_over(std::move(array), Field("", type, true), failure);
    if (!in) return failure;
    // Reading back shows the rows, while the dictionary is converted separately so that its size,
    // order and possible duplicates can be seen as well.
    TarnelResult<ArrayRef> back = from_arrow(*in, true);
    TarnelResult<ArrayRef> dictionary = from_arrow(*in->dictionary(), true);
    if (!back.ok() || !dictionary.ok()) return "back: failed";
    const auto shown = [](const ArrayRef& a) {
      return ArrayDisplay(a, ArrayDisplayMode::value_list(), ::tarnel::test::LibraryCtx()).to_string();
    };
    // Empty when the array read back is no dictionary, which is how keys that are all null arrive;
    // the null count is shown in that case.
    const std::optional<DictArray> dict = DictArray::from_array(*back);
    const std::string keys = dict ? shown(dict->codes()) : fmt::format("{} null", in->null_count());
    return fmt::format("{}; {}", keys, shown(*dictionary));
  };
  // 0, 1, ..., n-1 with a null row at `null_at`.
  const auto ints_with_a_null = [](int32_t n, size_t null_at) {
    // Gives n + 1 rows: n distinct valid numbers and one null. For n = 3 and null_at = 1 the rows
    // are 0, null, 1, 2.
    std::vector<int32_t> values(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) values[static_cast<size_t>(i)] = i;
    // The number beneath the null is 0, which is also a valid value elsewhere. It must neither
    // take a key nor change the order.
    values.insert(values.begin() + static_cast<ptrdiff_t>(null_at), 0);
    BitBufferMut valid = BitBufferMut::with_capacity(values.size());
    // Runs after the insertion, so the index compared with null_at already counts the null row.
    for (size_t i = 0; i < values.size(); ++i) valid.append(i != null_at);
    return prim<int32_t>(values, Validity::from_bit_buffer(std::move(valid).freeze(), Nullability::Nullable));
  };
  const auto dictionary = [](DataType key, DataType value) { return DataType::dictionary(key, value, false); };
  // The rows are 150, null, -5, 150. Keys are given in order of first occurrence, hence 0, null, 1
  // and 0 again, and the dictionary holds just 150 and -5.
  const ArrayRef cents = DecimalArray::new_i64(Buffer<int64_t>::copy_from(std::vector<int64_t>{150, 0, -5, 150}),
                                               DecimalDType(10, 2), mask({true, false, true, true}));
  // Needs more than 64 bits. The lower 64 bits of this number and of its negative are both zero,
  // so an encoder that compared only those would merge the two values.
  const __int128 huge = static_cast<__int128>(1) << 100;
  const ArrayRef wide = DecimalArray::new_i128(Buffer<__int128>::copy_from(std::vector<__int128>{huge, -huge, huge}),
                                               DecimalDType(38, 0), Validity::non_nullable());
  // The full cases hold 256 valid values for unsigned byte keys and 128 for signed ones, with a
  // null on top. They succeed because the null uses no key; with 257 valid values the overflow is
  // real. In the strings case, offsets {0, 1, 1, 2, 3, 3} over "bab" give b, null, a, b, null.
  const ExportCase cases[] = {
      {"as many ints as unsigned keys reach, and a null", ints_with_a_null(256, 0),
       dictionary(DataType::uint8(), DataType::int32()),
       "[null, 0u8, 1u8, 2u8, 3u8, 4u8, 5u8, 6u8, 7u8, 8u8, 9u8, 10u8, 11u8, ..., 253u8, 254u8, 255u8]; "
       "[0i32, 1i32, 2i32, 3i32, 4i32, 5i32, 6i32, 7i32, 8i32, 9i32, 10i32, 11i32, 12i32, ..., 253i32, 254i32, 255i32]"},
      {"as many ints as signed keys reach, and a null", ints_with_a_null(128, 128),
       dictionary(DataType::int8(), DataType::int32()),
       "[0i8, 1i8, 2i8, 3i8, 4i8, 5i8, 6i8, 7i8, 8i8, 9i8, 10i8, 11i8, 12i8, ..., 126i8, 127i8, null]; "
       "[0i32, 1i32, 2i32, 3i32, 4i32, 5i32, 6i32, 7i32, 8i32, 9i32, 10i32, 11i32, 12i32, ..., 125i32, 126i32, 127i32]"},
      {"one distinct value too many", ints_with_a_null(257, 3), dictionary(DataType::uint8(), DataType::int32()),
       "Arrow error: 257 distinct values do not fit dictionary keys of UInt8"},
      {"strings", strings({0, 1, 1, 2, 3, 3}, "bab", mask({true, false, true, true, false})),
       dictionary(DataType::int32(), DataType::utf8()), R"([0i32, null, 1i32, 0i32, null]; ["b", "a"])"},
      {"decimals", cents, dictionary(DataType::int16(), DataType::decimal128(10, 2)),
       "[0i16, null, 1i16, 0i16]; "
       "[decimal128(150, precision=10, scale=2), decimal128(-5, precision=10, scale=2)]"},
      {"wide decimals", wide, dictionary(DataType::uint8(), DataType::decimal128(38, 0)),
       "[0u8, 1u8, 0u8]; [decimal128(1267650600228229401496703205376, precision=38, scale=0), "
       "decimal128(-1267650600228229401496703205376, precision=38, scale=0)]"},
      {"all null", prim<int64_t>({7, 7}, mask({false, false})), dictionary(DataType::uint8(), DataType::int64()),
       "2 null; []"},
  };
  expect_each(cases, keys_and_dictionary);
}

// An array the encoder cannot take as it is is exported to the value type
// first and encoded from there; values Arrow cannot dictionary-encode are an
// Arrow error, never a stop.
TEST_F(ToArrow, DictionaryTargetsOfArraysThatAreNotPlain) {
  const DType i32 = DType::primitive(PType::I32, N);
  const DType i32_nullable = DType::primitive(PType::I32, Nullability::Nullable);
  // The 1 occurs in both chunks, so the rows have to be encoded together under one dictionary
  // instead of chunk by chunk.
  const ArrayRef chunked = *ChunkedArray::try_new({prim<int32_t>({1, 2}), prim<int32_t>({1})}, i32);
  // The second chunk has no nulls but is marked nullable, so that both chunks have the type
  // declared for the whole.
  const ArrayRef chunked_nulls = *ChunkedArray::try_new(
      {prim<int32_t>({4, 0}, mask({true, false})), prim<int32_t>({4}, Validity::all_valid())}, i32_nullable);
  const ArrayRef chunked_text = *ChunkedArray::try_new({strings({0, 1, 2}, "ab"), strings({0, 1}, "b")},
                                                      DType::utf8(N));
  const ArrayRef micros =
      ExtensionArray::make(Timestamp::dtype(TimeUnit::Microseconds, std::make_shared<const std::string>("UTC"), N).as_extension(),
                           prim<int64_t>({5, 6, 5}));
  // Exports without trouble as a struct, so the error expected for it comes from the encoding
  // step.
  const ArrayRef a_struct = *StructArray::new_unchecked(FieldNames({"a"}), {prim<int32_t>({1})}, 1, Validity::non_nullable());
  const auto dictionary = [](DataType key, DataType value) { return DataType::dictionary(key, value, false); };
  const DataType one_field = DataType::struct_({Field("a", DataType::int32(), false)});
  // Two kinds of refusal are told apart. Booleans and structs export to the value type and then
  // fail as "Cannot dictionary-encode". Integers aimed at a Boolean value type fail earlier, in
  // the export itself, and keep that step's error.
  const ExportCase cases[] = {
      {"chunked integers", chunked, dictionary(DataType::int8(), DataType::int32()), "Dictionary(Int8, Int32) [1i32, 2i32, 1i32]"},
      {"chunked integers with a null", chunked_nulls, dictionary(DataType::uint16(), DataType::int32()),
       "Dictionary(UInt16, Int32) [4i32, null, 4i32]"},
      {"chunked text", chunked_text, dictionary(DataType::int32(), DataType::utf8()), R"(Dictionary(Int32, Utf8) ["a", "b", "b"])"},
      {"a lazy cast", *prim<int16_t>({7, 7, 8}).cast(i32), dictionary(DataType::int8(), DataType::int64()),
       "Dictionary(Int8, Int64) [7i64, 7i64, 8i64]"},
      {"timestamps", micros, dictionary(DataType::int8(), DataType::timestamp(arrow::TimeUnit::Microsecond, "UTC")),
       R"(Dictionary(Int8, Timestamp(Microsecond, "UTC")) [1970-01-01T00:00:00.000005+00:00[UTC], )"
       R"(1970-01-01T00:00:00.000006+00:00[UTC], 1970-01-01T00:00:00.000005+00:00[UTC]])"},
      {"booleans", BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array(),
       dictionary(DataType::int8(), DataType::boolean()),
       "Arrow error: Cannot dictionary-encode values of type Boolean"},
      {"a struct", a_struct, dictionary(DataType::int8(), one_field),
       R"(Arrow error: Cannot dictionary-encode values of type Struct([Field { name: "a", data_type: Int32, nullable: false, metadata: {} }]))"},
      {"chunked integers that do not export to the values", chunked, dictionary(DataType::int8(), DataType::boolean()),
       "Other error: Conversion of i32 to Arrow type Boolean is not supported"},
  };
  expect_each(cases, [&](const ArrayRef& a, const DataType& t) { return exported(a, t); });
}

// An empty or null constant leaves as the all-null run-end array of the
// target type before anything of the constant is exported: one run over one
// null of the values field's type (no run for no rows), whatever that type.
TEST_F(ToArrow, RunEndExportOfAConstantWithoutAValue) {
  // The values field is called "v" so that the printed type shows the target's own field was kept.
  const auto target = [](DataType ends, DataType values) {
    return DataType::run_end_encoded(Field("run_ends", std::move(ends), false), Field("v", std::move(values), true));
  };
  // "type; ends; values: length and nulls" of what crossed the C interface.
  const auto runs = [&](ArrayRef array, const DataType& type) -> std::string {
    std::string failure;
    const std::optional<arrow::ImportedArray> in = handed_over(std::move(array), Field("", type, true), failure);
    if (!in) return failure;
    const DataType& exported_type = in->data_type();
    TarnelResult<ArrayRef> ends = from_arrow(in->children()[0], false);
    if (!ends.ok()) return "ends: " + ends.error().to_string();
    // Only length and null count are read, not the rows. That way the check does not depend on
    // reading such value types back into Tarnel.
    const arrow::ImportedArray& values = in->children()[1];
    return fmt::format("{}; {}; {} of {} null", exported_type.to_string(),
                       ArrayDisplay(*ends, ArrayDisplayMode::value_list(), ::tarnel::test::LibraryCtx()).to_string(),
                       values.length(), values.null_count());
  };
  // A null of text type sent to integer and other targets. Nothing is cast, since a null of the
  // target's own type takes its place.
  const ArrayRef null_text = ConstantArray::make(Scalar::null(DType::utf8(Nullability::Nullable)), 3);
  // Three rows become one run that ends at 3, over a single null. No rows give no run and no
  // value, and the interval type is accepted there although the first table shows it refused for
  // an array with a value. The last case still checks the length: 40000 is past what 16-bit run
  // ends reach, even for one run.
  const ExportCase cases[] = {
      {"a null constant", null_text, target(DataType::int32(), DataType::int64()),
       "RunEndEncoded(Int32, v: Int64?); [3i32]; 1 of 1 null"},
      {"values of a type no array exports", null_text, target(DataType::int16(), DataType::fixed_size_binary(4)),
       "RunEndEncoded(Int16, v: FixedSizeBinary(4)?); [3i16]; 1 of 1 null"},
      {"nested values", null_text,
       target(DataType::int64(), DataType::struct_({Field("a", DataType::list(Field("item", DataType::utf8(), true)), true)})),
       "RunEndEncoded(Int64, v: Struct(a: List(Utf8?)?)?); [3i64]; 1 of 1 null"},
      {"an empty constant", ConstantArray::make(Scalar::from_str("x"), 0), target(DataType::int32(), DataType::interval(arrow::IntervalUnit::DayTime)),
       "RunEndEncoded(Int32, v: Interval(DayTime)?); []; 0 of 0 null"},
      {"more rows than the run ends reach", ConstantArray::make(Scalar::null(DType::utf8(Nullability::Nullable)), 40000),
       target(DataType::int16(), DataType::int64()), "Other error: Array length 40000 exceeds run-end index capacity"},
  };
  expect_each(cases, runs);
}

}  // namespace
}  // namespace tarnel
