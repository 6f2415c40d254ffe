/*
 * Turns Arrow types and DuckDB values into the texts and JSON that a result shows. Type texts and
 * values are both made by walking the Arrow type: a list or struct calls back for its element or
 * field types, so recursion goes as deep as the type nests. The Arrow type, not the DuckDB value's
 * own, chooses how a value is read.
 */
#include "query/query_output.hpp"

#include <duckdb.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <vector>

#include <fmt/format.h>

namespace tarnel::tui {
namespace {

std::string_view unit_text(arrow::TimeUnit unit) {
  switch (unit) {
    case arrow::TimeUnit::Second: return "s";
    case arrow::TimeUnit::Millisecond: return "ms";
    case arrow::TimeUnit::Microsecond: return "µs";
    case arrow::TimeUnit::Nanosecond: return "ns";
  }
  return "";
}

// "item" is Arrow's usual name for a list's element, so only another name is shown: a nullable
// Int32 named "element" gives "Int32, field: 'element'".
std::string element_text(const arrow::Field& element) {
  std::string out = element.nullable() ? "" : "non-null ";
  out += query_type_text(element.data_type());
  if (element.name() != "item") out += fmt::format(", field: '{}'", element.name());
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned loop variable matters: with a signed char, a byte from 0x80 up would shift to a
  // negative index.
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

nlohmann::ordered_json float_json(double value) {
  // JSON has no NaN or infinity; null stands for them, as in `JsonStream::number`.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// The values `start` to `end` (exclusive) of a list value's elements, each of
// type `element`, in order; none when `end` is not above `start`.
nlohmann::ordered_json::array_t list_values_to_json(const duckdb::vector<duckdb::Value>& values, uint64_t start,
                                                    uint64_t end, const arrow::DataType& element) {
  nlohmann::ordered_json::array_t out;
  // Both bounds are unsigned, so a plain `end - start` would wrap to a huge size when `end` is the
  // smaller.
  out.reserve(end > start ? end - start : 0);
  for (uint64_t i = start; i < end; ++i) out.push_back(arrow_value_to_json(values[i], element));
  return out;
}

}  // namespace

std::string query_type_text(const arrow::DataType& type) {
  using arrow::TypeId;
  const std::string name(arrow::type_id_name(type.id()));
  switch (type.id()) {
    case TypeId::Timestamp:
      // The zone stands quoted after the unit, as in Timestamp(µs, "UTC"); without a zone the unit
      // stands alone.
      if (type.time_zone()) return fmt::format("Timestamp({}, \"{}\")", unit_text(type.time_unit()), *type.time_zone());
      return fmt::format("Timestamp({})", unit_text(type.time_unit()));
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Duration: return fmt::format("{}({})", name, unit_text(type.time_unit()));
    case TypeId::Interval: return fmt::format("Interval({})", arrow::interval_unit_name(type.interval_unit()));
    case TypeId::FixedSizeBinary: return fmt::format("FixedSizeBinary({})", type.byte_width());
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: return fmt::format("{}({}, {})", name, type.precision(), type.scale());
    case TypeId::Dictionary:
      return fmt::format("Dictionary({}, {})", query_type_text(type.index_type()), query_type_text(type.value_type()));
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::ListView:
    case TypeId::LargeListView: return fmt::format("{}({})", name, element_text(type.element_field()));
    case TypeId::FixedSizeList:
      return fmt::format("FixedSizeList({} x {})", type.list_size(), element_text(type.element_field()));
    case TypeId::Struct:
    case TypeId::Union:
    case TypeId::Map:
    case TypeId::RunEndEncoded: {
      std::string out = name + "(";
      const std::span<const arrow::Field> fields = type.fields();  // a map's one child: its entries
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("{}: {}", fields[i].name(), query_type_text(fields[i].data_type()));
      }
      return out + ")";
    }
    default: return name;
  }
}

std::vector<size_t> members_in_name_order(std::span<const arrow::Field> fields) {
  std::vector<size_t> order(fields.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // The sort has to be stable: fields of equal name stay in field order, so the loop below meets
  // the latest one last.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return fields[a].name() < fields[b].name(); });
  std::vector<size_t> members;
  members.reserve(order.size());
  for (size_t c : order) {
    if (!members.empty() && fields[members.back()].name() == fields[c].name()) {
      // For names b, a, b the order is 1, 0, 2; field 2 then replaces field 0, leaving 1, 2.
      members.back() = c;
    } else {
      members.push_back(c);
    }
  }
  return members;
}

std::string decimal_text(std::string duckdb_text) {
  // The point is looked for after a minus sign, so "-.5" becomes "-0.5"; "12.50" stays as it is.
  const size_t digits = duckdb_text.starts_with('-') ? 1 : 0;
  if (digits < duckdb_text.size() && duckdb_text[digits] == '.') duckdb_text.insert(digits, 1, '0');
  return duckdb_text;
}

nlohmann::ordered_json arrow_value_to_json(const duckdb::Value& value, const arrow::DataType& type) {
  using arrow::TypeId;
  // Nulls have to leave first, as the reads below take a value to be there.
  if (value.IsNull()) return nullptr;
  switch (type.id()) {
    case TypeId::Null: return nullptr;
    case TypeId::Boolean: return value.GetValue<bool>();
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64: return value.GetValue<int64_t>();
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64: return value.GetValue<uint64_t>();
    case TypeId::Float16:
    // Widening to double keeps the float's exact value, so a float 0.1 shows as
    // 0.10000000149011612.
    case TypeId::Float32: return float_json(static_cast<double>(value.GetValue<float>()));
    case TypeId::Float64: return float_json(value.GetValue<double>());
    case TypeId::Timestamp:
    // The stored count is read without a cast, in the column's own unit: one second past the epoch
    // in microseconds shows as 1000000.
    case TypeId::Date64: return value.GetValueUnsafe<int64_t>();
    // Days since the epoch: 1970-01-02 shows as 1.
    case TypeId::Date32: return value.GetValueUnsafe<int32_t>();
    case TypeId::Binary:
    case TypeId::LargeBinary:
    // Takes the raw bytes; `ToString` would give DuckDB's escaped text of a blob instead.
    case TypeId::BinaryView: return hex(duckdb::StringValue::Get(value));
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Utf8View: return value.ToString();
    case TypeId::Decimal128:
    // Goes out as a string, so that no digit is lost to a reader that holds numbers as doubles.
    case TypeId::Decimal256: return decimal_text(value.ToString());
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList: {
      // DuckDB keeps a fixed-size list as its ARRAY type, whose children have an accessor of their
      // own.
      const auto& elements = type.id() == TypeId::FixedSizeList ? duckdb::ArrayValue::GetChildren(value)
                                                                : duckdb::ListValue::GetChildren(value);
      return list_values_to_json(elements, 0, elements.size(), type.element_field().data_type());
    }
    case TypeId::Struct: {
      const auto& children = duckdb::StructValue::GetChildren(value);
      // Cut to the shorter of the two, so that no index runs past the fields or the children.
      const std::span<const arrow::Field> fields = type.fields().first(std::min(type.fields().size(), children.size()));
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      auto& object = out.get_ref<nlohmann::ordered_json::object_t&>();
      const std::vector<size_t> members = members_in_name_order(fields);
      object.reserve(members.size());
      for (size_t i : members) {
        // `emplace_back` does not look for an equal key; the keys stay unique only because
        // `members_in_name_order` has dropped the duplicates.
        object.emplace_back(fields[i].name(), arrow_value_to_json(children[i], fields[i].data_type()));
      }
      return out;
    }
    // Types with no case above, such as maps, unions, times and intervals, show their type text in
    // angle brackets in place of a value.
    default: return "<" + query_type_text(type) + ">";
  }
}

nlohmann::ordered_json describe_schema_fields(const arrow::Schema& schema) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const arrow::Field& field : schema.fields()) {
    nlohmann::ordered_json entry;
    // An ordered object keeps its keys as inserted, so these three lines fix their order in the
    // output.
    entry["name"] = field.name();
    entry["dtype"] = query_type_text(field.data_type());
    entry["nullable"] = field.nullable();
    out.push_back(std::move(entry));
  }
  return out;
}

void release_json(nlohmann::ordered_json& value) noexcept {
  if (value.is_array()) {
    auto& elements = *value.get_ptr<nlohmann::ordered_json::array_t*>();
    while (!elements.empty()) {
      // The child is emptied before it is popped, so its destructor finds no elements to gather.
      // Taking the last one first means nothing has to be moved. `value` itself stays as an empty
      // container, and a scalar is left untouched.
      release_json(elements.back());
      elements.pop_back();
    }
  } else if (value.is_object()) {
    auto& members = *value.get_ptr<nlohmann::ordered_json::object_t*>();
    while (!members.empty()) {
      release_json(members.back().second);
      members.pop_back();
    }
  }
}

std::string json_to_cell_text(const nlohmann::ordered_json& value) {
  if (value.is_null()) return "NULL";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace tarnel::tui
