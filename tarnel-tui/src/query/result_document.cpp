/*
 * Writes a query result as one JSON document, straight from DuckDB's collection to the stream.
 * Each column's reading and key text are settled once, before the scan; each chunk is then written
 * row by row through them. Columns with a direct reading skip the making of a JSON value. A sink
 * failure ends the scan early and is not reported here: the caller gets it from `finish` on the
 * stream.
 */
#include "query/result_document.hpp"

#include <duckdb.hpp>
#include <duckdb/common/types/column/column_data_collection.hpp>
#include <duckdb/common/types/decimal.hpp>

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "query/query_output.hpp"
#include "terminal_output.hpp"

namespace tarnel::tui {
namespace {

// How a column's values are read and written. Columns of the kinds with a
// reading of their own hold the value DuckDB's Arrow mapping shows; the
// rest go through `arrow_value_to_json` one value at a time.
enum class Reading { Boolean, Signed, Unsigned, Float32, Float64, Date, Timestamp, Text, Bytes, Decimal, Value };

// The DuckDB type tells how the value lies in memory, the Arrow type how it is to show, and a
// direct reading needs both to agree. A BIGINT whose field is not one of the signed integers falls
// back to `Reading::Value`. A new direct case has to write what `arrow_value_to_json` would give,
// or equal values would show differently at the top level and inside a list.
Reading reading_of(const duckdb::LogicalType& type, const arrow::DataType& arrow_type) {
  using duckdb::LogicalTypeId;
  using arrow::TypeId;
  const TypeId id = arrow_type.id();
  const auto arrow_is = [id](std::initializer_list<TypeId> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  switch (type.id()) {
    case LogicalTypeId::BOOLEAN: return arrow_is({TypeId::Boolean}) ? Reading::Boolean : Reading::Value;
    case LogicalTypeId::TINYINT:
    case LogicalTypeId::SMALLINT:
    case LogicalTypeId::INTEGER:
    case LogicalTypeId::BIGINT:
      return arrow_is({TypeId::Int8, TypeId::Int16, TypeId::Int32, TypeId::Int64}) ? Reading::Signed : Reading::Value;
    case LogicalTypeId::UTINYINT:
    case LogicalTypeId::USMALLINT:
    case LogicalTypeId::UINTEGER:
    case LogicalTypeId::UBIGINT:
      return arrow_is({TypeId::UInt8, TypeId::UInt16, TypeId::UInt32, TypeId::UInt64}) ? Reading::Unsigned
                                                                                        : Reading::Value;
    case LogicalTypeId::FLOAT: return arrow_is({TypeId::Float32}) ? Reading::Float32 : Reading::Value;
    case LogicalTypeId::DOUBLE: return arrow_is({TypeId::Float64}) ? Reading::Float64 : Reading::Value;
    case LogicalTypeId::DATE: return arrow_is({TypeId::Date32}) ? Reading::Date : Reading::Value;
    case LogicalTypeId::TIMESTAMP:
    case LogicalTypeId::TIMESTAMP_SEC:
    case LogicalTypeId::TIMESTAMP_MS:
    case LogicalTypeId::TIMESTAMP_NS:
    case LogicalTypeId::TIMESTAMP_TZ: return arrow_is({TypeId::Timestamp}) ? Reading::Timestamp : Reading::Value;
    case LogicalTypeId::VARCHAR:
      return arrow_is({TypeId::Utf8, TypeId::LargeUtf8, TypeId::Utf8View}) ? Reading::Text : Reading::Value;
    case LogicalTypeId::BLOB:
      return arrow_is({TypeId::Binary, TypeId::LargeBinary, TypeId::BinaryView}) ? Reading::Bytes : Reading::Value;
    case LogicalTypeId::DECIMAL:
      return arrow_is({TypeId::Decimal128, TypeId::Decimal256}) ? Reading::Decimal : Reading::Value;
    default: return Reading::Value;
  }
}

// The value at `index` of a column stored as `T`.
template <class T>
T stored(const duckdb::UnifiedVectorFormat& data, duckdb::idx_t index) {
  // Nothing is checked here: `T` has to match the column's physical type, and `index` has to have
  // gone through the selection already.
  return reinterpret_cast<const T*>(data.data)[index];
}

int64_t signed_value(const duckdb::UnifiedVectorFormat& data, duckdb::idx_t index) {
  // The stored width decides, as all signed columns share one reading. Value 3 of an INT16 column
  // lies at byte 6; read as INT64 it would be sought at byte 24.
  switch (data.physical_type) {
    case duckdb::PhysicalType::INT8: return stored<int8_t>(data, index);
    case duckdb::PhysicalType::INT16: return stored<int16_t>(data, index);
    case duckdb::PhysicalType::INT32: return stored<int32_t>(data, index);
    default: return stored<int64_t>(data, index);
  }
}

uint64_t unsigned_value(const duckdb::UnifiedVectorFormat& data, duckdb::idx_t index) {
  switch (data.physical_type) {
    case duckdb::PhysicalType::UINT8: return stored<uint8_t>(data, index);
    case duckdb::PhysicalType::UINT16: return stored<uint16_t>(data, index);
    case duckdb::PhysicalType::UINT32: return stored<uint32_t>(data, index);
    default: return stored<uint64_t>(data, index);
  }
}

std::string stored_decimal_text(const duckdb::UnifiedVectorFormat& data, duckdb::idx_t index, uint8_t width, uint8_t scale) {
  // DuckDB stores a decimal as an integer sized by its width: 12.34 as DECIMAL(10, 2) is the INT64
  // 1234, and widths above 18 take a hugeint.
  switch (data.physical_type) {
    case duckdb::PhysicalType::INT16: return duckdb::Decimal::ToString(stored<int16_t>(data, index), width, scale);
    case duckdb::PhysicalType::INT32: return duckdb::Decimal::ToString(stored<int32_t>(data, index), width, scale);
    case duckdb::PhysicalType::INT64: return duckdb::Decimal::ToString(stored<int64_t>(data, index), width, scale);
    default: return duckdb::Decimal::ToString(stored<duckdb::hugeint_t>(data, index), width, scale);
  }
}

// Into the chunk's own string, whose short texts it holds inline.
std::string_view text_value(const duckdb::UnifiedVectorFormat& data, duckdb::idx_t index) {
  // Has to be a reference: a short text lies inside the `string_t` itself, so a view into a local
  // copy would dangle. The view holds only while the chunk keeps its data.
  const duckdb::string_t& s = reinterpret_cast<const duckdb::string_t*>(data.data)[index];
  return std::string_view(s.GetData(), s.GetSize());
}

// One member of every row: its column, read as `reading`.
struct Member {
  // Indexes the schema's fields, the result's types and the chunk's vectors alike.
  size_t column;
  Reading reading;
  std::string prefix;  // the member's line up to its value
  // Set for `Reading::Decimal` alone.
  uint8_t width = 0, scale = 0;
};

// A row's members stand at this indentation.
constexpr unsigned kMemberIndent = 6;

void write_value(JsonStream& out, const Member& member, duckdb::Vector& column, const duckdb::UnifiedVectorFormat& data,
                 duckdb::idx_t row, const arrow::DataType& type) {
  // Data and validity are indexed through the selection: in a constant vector each row maps to
  // index 0. `column.GetValue` below takes the plain `row`, as it does that mapping itself.
  const duckdb::idx_t index = data.sel->get_index(row);
  // Comes before the readings, since the slot of a null holds no meaningful value.
  if (!data.validity.RowIsValid(index)) {
    out.raw("null");
    return;
  }
  switch (member.reading) {
    case Reading::Boolean: out.boolean(stored<bool>(data, index)); return;
    case Reading::Signed: out.integer(signed_value(data, index)); return;
    case Reading::Unsigned: out.unsigned_integer(unsigned_value(data, index)); return;
    case Reading::Float32: out.number(static_cast<double>(stored<float>(data, index))); return;
    case Reading::Float64: out.number(stored<double>(data, index)); return;
    case Reading::Date: out.integer(stored<int32_t>(data, index)); return;
    // Each timestamp type is stored as a 64-bit count in its own unit, written here unconverted.
    case Reading::Timestamp: out.integer(stored<int64_t>(data, index)); return;
    case Reading::Text: out.string(text_value(data, index)); return;
    case Reading::Bytes: out.hex_string(text_value(data, index)); return;
    // For DECIMAL(2, 2) a stored 50 comes from DuckDB as ".50" and goes out as the string "0.50".
    case Reading::Decimal: out.string(decimal_text(stored_decimal_text(data, index, member.width, member.scale))); return;
    case Reading::Value: break;
  }
  nlohmann::ordered_json value = arrow_value_to_json(column.GetValue(row), type);
  // Declared after `value`, so it is destroyed first and empties the value before nlohmann's
  // destructor runs.
  const ReleasedJson released(value);
  out.value(value, kMemberIndent);
}

std::string member_prefix(const std::string& name) {
  std::string key;
  // Escaped as the stream escapes strings, but once for a column instead of once for each row. A
  // column id gives six blanks, "id" in quotes, a colon and a blank.
  append_terminal_safe_json(key, nlohmann::ordered_json(name).dump(-1, ' ', false,
                                                                   nlohmann::ordered_json::error_handler_t::replace));
  return std::string(kMemberIndent, ' ') + key + ": ";
}

}  // namespace

void write_result_document(duckdb::MaterializedQueryResult& result, const arrow::Schema& schema, JsonStream& out) {
  duckdb::ColumnDataCollection& collection = result.Collection();
  const uint64_t rows = collection.Count();
  const std::span<const arrow::Field> fields = schema.fields();

  out.raw("{\n  \"schema\": ");
  nlohmann::ordered_json described;
  // A result without rows gets an empty field list, although the schema is at hand.
  described["fields"] = rows > 0 ? describe_schema_fields(schema) : nlohmann::ordered_json::array();
  out.value(described, 2);
  out.raw(",\n  \"total_rows\": ");
  out.unsigned_integer(rows);
  out.raw(",\n  \"rows\": ");
  if (rows == 0) {
    // The pretty form writes an empty array on one line, so this case closes the document itself.
    out.raw("[]\n}\n");
    return;
  }

  std::vector<Member> members;
  for (size_t column : members_in_name_order(fields)) {
    const duckdb::LogicalType& type = result.types[column];
    Member member{column, reading_of(type, fields[column].data_type()), member_prefix(fields[column].name())};
    if (member.reading == Reading::Decimal) {
      // Width and scale exist only for a DECIMAL type, which this reading guarantees.
      member.width = duckdb::DecimalType::GetWidth(type);
      member.scale = duckdb::DecimalType::GetScale(type);
    }
    members.push_back(std::move(member));
  }

  out.raw("[\n");
  duckdb::ColumnDataScanState scan;
  collection.InitializeScan(scan);
  duckdb::DataChunk chunk;
  collection.InitializeScanChunk(scan, chunk);
  // Sized by all fields and indexed by column number; slots of columns dropped for a repeated name
  // stay unused.
  std::vector<duckdb::UnifiedVectorFormat> columns(fields.size());
  bool first_row = true;
  // Failure is looked at between chunks; the rest of a chunk is still formatted, but its text is
  // dropped.
  while (!out.failed() && collection.Scan(scan, chunk)) {
    // These formats point into the chunk's vectors, so they have to be made anew after each `Scan`
    // and before a row is read.
    for (const Member& member : members) chunk.data[member.column].ToUnifiedFormat(chunk.size(), columns[member.column]);
    for (duckdb::idx_t row = 0; row < chunk.size(); ++row) {
      // The comma goes before each row but the first, so none is left trailing. The flag lives
      // outside the chunk loop because the rows of all chunks form one array.
      out.raw(first_row ? "    {\n" : ",\n    {\n");
      first_row = false;
      for (size_t m = 0; m < members.size(); ++m) {
        const Member& member = members[m];
        if (m > 0) out.raw(",\n");
        out.raw(member.prefix);
        write_value(out, member, chunk.data[member.column], columns[member.column], row,
                    fields[member.column].data_type());
      }
      out.raw("\n    }");
    }
  }
  out.raw("\n  ]\n}\n");
}

}  // namespace tarnel::tui
