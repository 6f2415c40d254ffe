#pragma once
// Our model of Arrow data types and fields: the types that cross the C data
// interface, with their parameters. Immutable values; nested parameters are
// shared, so copying a type never copies its children.
//
// Accessors of parameters assume the matching type: asking a Boolean for its
// time unit is a programming error and stops the program.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tarnel/array/arrow/metadata.hpp"
#include "tarnel/utils/ref.hpp"

namespace tarnel {
class DebugWriter;
}

namespace tarnel::arrow {

enum class TypeId : uint8_t {
  Null,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
  Decimal32,
  Decimal64,
  Decimal128,
  Decimal256,
  Binary,
  LargeBinary,
  BinaryView,
  Utf8,
  LargeUtf8,
  Utf8View,
  FixedSizeBinary,
  Date32,
  Date64,
  Time32,
  Time64,
  Timestamp,
  Duration,
  Interval,
  List,
  LargeList,
  ListView,
  LargeListView,
  FixedSizeList,
  Struct,
  Map,
  Union,
  Dictionary,
  RunEndEncoded,
};

enum class TimeUnit : uint8_t { Second, Millisecond, Microsecond, Nanosecond };
enum class IntervalUnit : uint8_t { YearMonth, DayTime, MonthDayNano };
enum class UnionMode : uint8_t { Sparse, Dense };

std::string_view type_id_name(TypeId id);
std::string_view time_unit_name(TimeUnit unit);
std::string_view interval_unit_name(IntervalUnit unit);
void fmt_debug(DebugWriter& w, TypeId id);
void fmt_debug(DebugWriter& w, TimeUnit unit);
void fmt_debug(DebugWriter& w, IntervalUnit unit);
void fmt_debug(DebugWriter& w, UnionMode mode);

// The most digits each decimal width holds.
int32_t decimal_max_precision(TypeId width);

class Field;

class DataType {
 public:
  DataType() noexcept;
  DataType(const DataType&);
  DataType(DataType&&) noexcept;
  DataType& operator=(const DataType&);
  DataType& operator=(DataType&&) noexcept;
  ~DataType();

  static DataType null() { return DataType(); }
  static DataType boolean() { return DataType(TypeId::Boolean); }
  static DataType int8() { return DataType(TypeId::Int8); }
  static DataType int16() { return DataType(TypeId::Int16); }
  static DataType int32() { return DataType(TypeId::Int32); }
  static DataType int64() { return DataType(TypeId::Int64); }
  static DataType uint8() { return DataType(TypeId::UInt8); }
  static DataType uint16() { return DataType(TypeId::UInt16); }
  static DataType uint32() { return DataType(TypeId::UInt32); }
  static DataType uint64() { return DataType(TypeId::UInt64); }
  static DataType float16() { return DataType(TypeId::Float16); }
  static DataType float32() { return DataType(TypeId::Float32); }
  static DataType float64() { return DataType(TypeId::Float64); }
  static DataType binary() { return DataType(TypeId::Binary); }
  static DataType large_binary() { return DataType(TypeId::LargeBinary); }
  static DataType binary_view() { return DataType(TypeId::BinaryView); }
  static DataType utf8() { return DataType(TypeId::Utf8); }
  static DataType large_utf8() { return DataType(TypeId::LargeUtf8); }
  static DataType utf8_view() { return DataType(TypeId::Utf8View); }
  static DataType date32() { return DataType(TypeId::Date32); }
  static DataType date64() { return DataType(TypeId::Date64); }

  // `width` is one of the four decimal ids; precision 1 up to its maximum.
  static DataType decimal(TypeId width, int32_t precision, int32_t scale);
  static DataType decimal128(int32_t precision, int32_t scale) { return decimal(TypeId::Decimal128, precision, scale); }
  static DataType decimal256(int32_t precision, int32_t scale) { return decimal(TypeId::Decimal256, precision, scale); }
  static DataType fixed_size_binary(int32_t byte_width);
  // Seconds or milliseconds.
  static DataType time32(TimeUnit unit);
  // Microseconds or nanoseconds.
  static DataType time64(TimeUnit unit);
  static DataType timestamp(TimeUnit unit, std::optional<std::string> time_zone = std::nullopt);
  static DataType duration(TimeUnit unit);
  static DataType interval(IntervalUnit unit);

  static DataType list(Field element);
  static DataType large_list(Field element);
  static DataType list_view(Field element);
  static DataType large_list_view(Field element);
  static DataType fixed_size_list(Field element, int32_t list_size);
  static DataType struct_(std::vector<Field> fields);
  // `entries` is a non-nullable struct of a key and a value field.
  static DataType map(Field entries, bool keys_sorted);
  // One type code per field.
  static DataType union_(UnionMode mode, std::vector<Field> fields, std::vector<int8_t> type_codes);
  // `index` is an integer type.
  static DataType dictionary(DataType index, DataType value, bool ordered);
  // `run_ends` is Int16, Int32 or Int64.
  static DataType run_end_encoded(Field run_ends, Field values);

  // A parameterless type; stops for an id that takes parameters.
  static DataType of(TypeId id);

  TypeId id() const { return id_; }

  bool is_integer() const;
  bool is_signed_integer() const;
  bool is_floating() const;
  bool is_decimal() const;
  // List, LargeList, ListView, LargeListView.
  bool is_list_like() const;
  // Nested types carry child fields (lists, structs, maps, unions, run-end encoded).
  bool is_nested() const;

  TimeUnit time_unit() const;
  IntervalUnit interval_unit() const;
  const std::optional<std::string>& time_zone() const;
  int32_t precision() const;
  int32_t scale() const;
  int32_t byte_width() const;
  int32_t list_size() const;
  // The element of list kinds and fixed-size lists, the entries of a map.
  const Field& element_field() const;
  // The child fields: the element of list kinds, fixed-size lists and maps,
  // the fields of structs and unions, run ends then values of run-end encoded.
  std::span<const Field> fields() const;
  UnionMode union_mode() const;
  std::span<const int8_t> type_codes() const;
  bool keys_sorted() const;
  const DataType& index_type() const;
  const DataType& value_type() const;
  bool ordered() const;

  // Bytes per value of fixed-width types (booleans excluded), else nothing.
  std::optional<int32_t> fixed_width() const;

  friend bool operator==(const DataType& a, const DataType& b);

  // "Int32", "Decimal128(38, 2)", "Timestamp(Microsecond, \"UTC\")",
  // "List(Int32?)", "Struct(a: Int32, b: Utf8?)".
  std::string to_string() const;
  void fmt_display(std::string& out) const;
  // Int32, Decimal128(38, 2), List(Field { name: "item", ... }).
  void fmt_debug(DebugWriter& w) const;

 private:
  struct Nested;
  explicit DataType(TypeId id) noexcept;
  static DataType with_fields(TypeId id, std::vector<Field> fields);
  const Nested& nested() const;
  [[noreturn]] void wrong_type(const char* accessor) const;

  TypeId id_;
  uint8_t unit_ = 0;  // TimeUnit, IntervalUnit or UnionMode
  bool flag_ = false;  // dictionary ordered, map keys sorted
  int32_t a_ = 0;      // precision, byte width, list size
  int32_t b_ = 0;      // scale
  Ref<const Nested> nested_;
};

class Field {
 public:
  Field(std::string name, DataType data_type, bool nullable, Metadata metadata = {})
      : name_(std::move(name)), data_type_(std::move(data_type)), nullable_(nullable), metadata_(std::move(metadata)) {}

  const std::string& name() const { return name_; }
  const DataType& data_type() const { return data_type_; }
  bool nullable() const { return nullable_; }
  const Metadata& metadata() const { return metadata_; }

  // The values of "ARROW:extension:name" and "ARROW:extension:metadata", if any.
  std::optional<std::string_view> extension_name() const { return metadata_.get(kExtensionNameKey); }
  std::optional<std::string_view> extension_metadata() const { return metadata_.get(kExtensionMetadataKey); }

  Field with_name(std::string name) const { return Field(std::move(name), data_type_, nullable_, metadata_); }
  Field with_nullable(bool nullable) const { return Field(name_, data_type_, nullable, metadata_); }
  Field with_metadata(Metadata metadata) const { return Field(name_, data_type_, nullable_, std::move(metadata)); }

  friend bool operator==(const Field& a, const Field& b);

  // "name: Int32?"
  std::string to_string() const;
  void fmt_display(std::string& out) const;
  // Field { name: "a", data_type: Int32, nullable: true, metadata: {} }
  void fmt_debug(DebugWriter& w) const;

 private:
  std::string name_;
  DataType data_type_;
  bool nullable_;
  Metadata metadata_;
};

}  // namespace tarnel::arrow

template <>
struct fmt::formatter<tarnel::arrow::DataType> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const tarnel::arrow::DataType& t, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(t.to_string(), ctx);
  }
};
