#pragma once
// Where read_tarnel leans on DuckDB beyond its table function interface:
// the scan reuses the state, the conversion and the partition hand-out of
// DuckDB's Arrow scan, and names the row number as DuckDB's Parquet reader
// does. Only this header includes those parts of DuckDB, so an upgrade of
// DuckDB that changes them changes this file.

#include <duckdb.hpp>
#include <duckdb/common/multi_file/multi_file_reader.hpp>
#include <duckdb/function/table/arrow.hpp>

#include <string>
#include <vector>

namespace tarnel::sql::read_tarnel {

// The row number, under the id and name DuckDB's Parquet reader gives it, so
// one query text fetches rows by index from either file.
inline constexpr duckdb::column_t kRowNumberColumn = duckdb::MultiFileReader::COLUMN_IDENTIFIER_FILE_ROW_NUMBER;
inline constexpr const char* kRowNumberName = "file_row_number";
// The file each row comes from, as DuckDB's Parquet reader names it.
inline constexpr duckdb::column_t kFilenameColumn = duckdb::MultiFileReader::COLUMN_IDENTIFIER_FILENAME;
inline constexpr const char* kFilenameName = "filename";
// The file's place in the scan's list, where a file named twice has two.
inline constexpr duckdb::column_t kFileIndexColumn = duckdb::MultiFileReader::COLUMN_IDENTIFIER_FILE_INDEX;
inline constexpr const char* kFileIndexName = "file_index";

// The bind data, states and stream of DuckDB's Arrow scan that ours extend.
using ArrowBindData = duckdb::ArrowScanFunctionData;
using ArrowGlobalState = duckdb::ArrowScanGlobalState;
using ArrowLocalState = duckdb::ArrowScanLocalState;
using ArrowStream = duckdb::ArrowArrayStreamWrapper;
using ArrowChunk = duckdb::ArrowArrayWrapper;

// The columns of `bind.schema_root` as DuckDB's types and Arrow conversions.
inline void populate_arrow_table(duckdb::ClientContext& context, ArrowBindData& bind) {
  duckdb::ArrowTableFunction::PopulateArrowTableSchema(duckdb::DBConfig::GetConfig(context), bind.arrow_table,
                                                       bind.schema_root.arrow_schema);
}

// The rows of `local.chunk` from `local.chunk_offset` on into `rows`, whose
// row ids start at `first_row`.
inline void arrow_to_duckdb(ArrowLocalState& local, const duckdb::arrow_column_map_t& columns,
                            duckdb::DataChunk& rows, duckdb::idx_t first_row) {
  duckdb::ArrowTableFunction::ArrowToDuckDB(local, columns, rows, first_row);
}

// DuckDB's conversion of a column whose chunks arrive as `field`.
inline duckdb::shared_ptr<duckdb::ArrowType> arrow_type_of(duckdb::ClientContext& context, ArrowSchema& field) {
  return duckdb::ArrowType::GetArrowLogicalType(duckdb::DBConfig::GetConfig(context), field);
}

// A thread's conversion keeps the dictionary it last converted for a column
// and tells a new one by the address of its Arrow array only, which a chunk
// released before may have had: forgotten whenever a new chunk arrives.
inline void forget_dictionaries(duckdb::ArrowArrayScanState& state) {
  state.dictionary.reset();
  state.arrow_dictionary = nullptr;
  for (auto& child : state.children) forget_dictionaries(*child.second);
}
inline void forget_dictionaries(ArrowLocalState& local) {
  for (auto& column : local.array_states) forget_dictionaries(*column.second);
}

// DuckDB works out what it needs of a dictionary (hashes, groups) once for
// all the vectors that name it alike and give its size. Each column of
// `rows` converted from a dictionary of `batch` gets the name in `ids` at
// its position, where one is given, and the dictionary's size; except where
// its keys have nulls, which DuckDB's conversion points past the dictionary.
inline void name_dictionaries(duckdb::DataChunk& rows, const ArrowArray& batch, const std::vector<std::string>& ids) {
  for (size_t position = 0; position < ids.size() && position < rows.ColumnCount(); ++position) {
    if (ids[position].empty() || static_cast<int64_t>(position) >= batch.n_children) continue;
    const ArrowArray& keys = *batch.children[position];
    duckdb::Vector& column = rows.data[position];
    if (keys.dictionary == nullptr || keys.null_count != 0 ||
        column.GetVectorType() != duckdb::VectorType::DICTIONARY_VECTOR)
      continue;
    duckdb::Vector values(duckdb::DictionaryVector::Child(column));
    const duckdb::SelectionVector codes(duckdb::DictionaryVector::SelVector(column));
    column.Dictionary(values, static_cast<duckdb::idx_t>(keys.dictionary->length), codes, rows.size());
    duckdb::DictionaryVector::SetDictionaryId(column, ids[position]);
  }
}

// A thread's partition is the batch index of the unit it converts.
struct ArrowScanParts : duckdb::ArrowTableFunction {
  using duckdb::ArrowTableFunction::ArrowGetPartitionData;
};

}  // namespace tarnel::sql::read_tarnel
