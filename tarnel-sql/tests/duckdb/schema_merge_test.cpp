// The columns of a table over many files: united by name in the order they
// first appear over the files in the order given;
// metadata and types that disagree fail naming the field and the two files.

#include <gtest/gtest.h>

#include <duckdb.hpp>

#include "read_tarnel/schema_merge.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

DType i64(Nullability n = Nullability::NonNullable) { return DType::primitive(PType::I64, n); }

FileColumns file(std::string path, std::vector<std::pair<std::string, DType>> columns, arrow::Metadata metadata = {}) {
  std::vector<std::pair<FieldName, DType>> pairs;
  std::vector<arrow::Field> fields;
  for (auto& [name, dtype] : columns) {
    const bool nullable = dtype.nullability() == Nullability::Nullable;
    const arrow::DataType type = dtype.is_utf8()     ? arrow::DataType::utf8()
                                 : dtype.is_binary() ? arrow::DataType::binary()
                                                     : arrow::DataType::int64();
    fields.emplace_back(name, type, nullable);
    pairs.emplace_back(FieldName(name), dtype);
  }
  return FileColumns{std::move(path),
                     DType::struct_(StructFields::from_pairs(std::move(pairs)), Nullability::NonNullable),
                     arrow::Schema(std::move(fields), std::move(metadata))};
}

std::string merge_error(const std::vector<FileColumns>& files) {
  try {
    merge_file_columns(files);
  } catch (const duckdb::Exception& e) {
    return duckdb::ErrorData(e).RawMessage();
  }
  return "<no error>";
}

TEST(SchemaMergeTest, ColumnsAreUnitedInTheOrderOfTheFilesGiven) {
  const FileColumns a = file("d/a", {{"x", i64()}, {"y", i64()}});
  const FileColumns b = file("d/b", {{"z", DType::utf8(Nullability::NonNullable)}, {"x", i64(Nullability::Nullable)}});
  const FileColumns prefix = file("d", {{"w", i64()}});
  const std::pair<std::vector<FileColumns>, std::vector<std::string>> orders[] = {
      {{a, b, prefix}, {"x", "y", "z", "w"}},
      {{b, prefix, a}, {"z", "x", "w", "y"}},
  };
  for (const auto& [files, order] : orders) {
    const MergedColumns merged = merge_file_columns(files);
    const StructFields& fields = merged.dtype.as_struct_fields();
    ASSERT_EQ(fields.size(), 4u);
    std::vector<std::string> names;
    for (size_t i = 0; i < fields.size(); ++i) names.push_back(fields.names()[i].str());
    EXPECT_EQ(names, order);
    // Nullable where one file's column is, or where a file lacks it.
    EXPECT_EQ(merged.in_every_file, (std::vector<bool>{false, false, false, false}));
    for (size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(fields.field_by_index(i)->nullability(), Nullability::Nullable) << names[i];
      EXPECT_TRUE(merged.schema.fields()[i].nullable()) << names[i];
    }
  }
  const MergedColumns same = merge_file_columns({file("p/1", {{"x", i64()}}), file("p/2", {{"x", i64()}})});
  EXPECT_EQ(same.in_every_file, std::vector<bool>{true});
  EXPECT_EQ(same.dtype.as_struct_fields().field_by_index(0)->nullability(), Nullability::NonNullable);
}

TEST(SchemaMergeTest, DisagreementsFail) {
  struct Case {
    std::vector<FileColumns> files;
    std::string error;
  } cases[] = {
      {{file("a", {{"x", i64()}}, arrow::Metadata{{"k", "1"}}), file("b", {{"x", i64()}}, arrow::Metadata{{"k", "2"}})},
       "Fail to merge schema due to conflicting metadata. Key 'k' has different values '1' and '2' (of a and b)"},
      {{file("b", {{"x", i64()}}, arrow::Metadata{{"k", "2"}}), file("a", {{"x", i64()}}, arrow::Metadata{{"k", "1"}})},
       "Key 'k' has different values '2' and '1' (of b and a)"},  // in the order given
      // The key of the file that first gave it.
      {{file("a", {{"x", i64()}}), file("b", {{"x", i64()}}, arrow::Metadata{{"k", "1"}}),
        file("c", {{"x", i64()}}, arrow::Metadata{{"k", "2"}})},
       "Key 'k' has different values '1' and '2' (of b and c)"},
      {{file("a", {{"x", i64()}}), file("b", {{"x", DType::utf8(Nullability::NonNullable)}})},
       "Fail to merge schema field 'x' because its type in b, utf8, is not compatible with its type in a, i64"},
      {{file("b", {{"x", i64()}}), file("a", {{"x", DType::utf8(Nullability::NonNullable)}})},
       "Fail to merge schema field 'x' because its type in a, utf8, is not compatible with its type in b, i64"},
  };
  for (const Case& c : cases) {
    const std::string error = merge_error(c.files);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // The same value under one key merges.
  EXPECT_EQ(merge_file_columns({file("a", {{"x", i64()}}, arrow::Metadata{{"k", "1"}}),
                                file("b", {{"x", i64()}}, arrow::Metadata{{"k", "1"}})})
                .schema.metadata(),
            (arrow::Metadata{{"k", "1"}}));
}

// Text and bytes are bytes, as DuckDB unites VARCHAR and BLOB, whichever
// file comes first.
TEST(SchemaMergeTest, TextAndBytesMergeAsBytesAndTakeNoFilters) {
  const DType text = DType::utf8(Nullability::NonNullable);
  const DType bytes = DType::binary(Nullability::NonNullable);
  for (const auto& [first, second] : {std::pair(text, bytes), std::pair(bytes, text)}) {
    // Either first: bytes.
    const MergedColumns merged =
        merge_file_columns({file("b", {{"x", second}, {"i", i64()}}), file("a", {{"x", first}, {"i", i64()}})});
    EXPECT_EQ(*merged.dtype.as_struct_fields().field_by_index(0), bytes);
    EXPECT_EQ(merged.schema.fields()[0].data_type(), arrow::DataType::binary());
    EXPECT_EQ(merged.in_every_file, (std::vector<bool>{true, true}));
    EXPECT_EQ(merged.takes_filters, (std::vector<bool>{false, true}));
  }
}

// Names that differ only in case are one column, spelled as the first file
// given spells it; two of one file stay two (the merge is given them as
// DuckDB names them, `K` and `k_1`), as do names DuckDB does not fold (it
// folds ASCII letters only).
TEST(SchemaMergeTest, NamesThatDifferOnlyInCaseAreOneColumn) {
  const auto names_of = [](const MergedColumns& merged) {
    std::vector<std::string> names;
    for (const FieldName& name : merged.dtype.as_struct_fields().names()) names.push_back(name.str());
    return names;
  };
  const MergedColumns merged = merge_file_columns(
      {file("b", {{"a", i64()}, {"ID", i64()}, {"\u00c9", i64()}}), file("a", {{"A", i64()}, {"id", i64()}, {"\u00e9", i64()}})});
  EXPECT_EQ(names_of(merged), (std::vector<std::string>{"a", "ID", "\u00c9", "\u00e9"}));
  EXPECT_EQ(merged.in_every_file, (std::vector<bool>{true, true, false, false}));
  const MergedColumns twice =
      merge_file_columns({file("a", {{"k", i64()}}), file("b", {{"K", i64()}, {"k_1", i64()}})});
  EXPECT_EQ(names_of(twice), (std::vector<std::string>{"k", "k_1"}));
  EXPECT_EQ(twice.in_every_file, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tarnel::sql::read_tarnel
