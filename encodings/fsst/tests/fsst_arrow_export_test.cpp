// An FSST column exported to an Arrow dictionary: decoded to the value type
// first, then dictionary-encoded.
#include <gtest/gtest.h>

#include <tarnel/array/arrow/from_arrow.hpp>
#include <tarnel/array/arrow/to_arrow.hpp>

#include "fsst_test_env.hpp"

namespace tarnel::fsst::testing {
namespace {

using arrow::DataType;

// Sends one nullable column on a full trip for each of three string value types: export as a
// dictionary, hand over as a C struct, import, convert back, compare with the input rows.
TEST(FsstArrowExport, DictionaryTargetsEncodeTheDecodedRows) {
  const Rows rows{std::string("abc"), std::nullopt, std::string("abc"), std::string("de"), std::string("abc")};
  const ArrayRef fsst = compressed(rows);
  ASSERT_TRUE(fsst.is<FSST>());
  for (const DataType& value : {DataType::utf8(), DataType::large_utf8(), DataType::utf8_view()}) {
    SCOPED_TRACE(value.to_string());
    const DataType target = DataType::dictionary(DataType::int8(), value, false);
    ExecutionCtx ctx(session());
    TarnelResult<arrow::ExportedArray> exported = to_arrow_with_type(fsst, target, ctx);
    ASSERT_TRUE(exported.ok()) << exported.error().to_string();
    ASSERT_NE(exported->data.dictionary, nullptr);
    // The values are only "abc" and "de", so a dictionary with one entry per row, 5 in all, fails
    // here.
    EXPECT_LT(exported->data.dictionary->length, static_cast<int64_t>(rows.size()));
    ArrowArray c;
    // into_c consumes the exported array, so the checks that read exported->data have to come
    // before it.
    ASSERT_TRUE(std::move(*exported).into_c(&c).ok());
    TarnelResult<arrow::ImportedArray> imported = arrow::import_array(&c, target);
    ASSERT_TRUE(imported.ok()) << imported.error().to_string();
    TarnelResult<ArrayRef> back = from_arrow(*imported, true);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(rows_of(*back), rows);
  }
}

}  // namespace
}  // namespace tarnel::fsst::testing
