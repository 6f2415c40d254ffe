// Construction, parameters and equality of Arrow data types and fields.

#include "tarnel/array/arrow/data_type.hpp"

#include <fmt/format.h>

#include "tarnel/error/error.hpp"

namespace tarnel::arrow {

// Builds Arrow data types through checked factories and reads their parameters back through
// accessors that panic when called on the wrong type. Small parameters sit in scalar slots of
// DataType whose meaning depends on the type id; child fields, the time zone, type codes and
// dictionary types go into this reference-counted block. The block is filled before it is adopted
// as const and not changed afterwards, so several types can share it. Types that need none of this
// leave the pointer null, which equality and time_zone() both handle.
struct DataType::Nested final : RefCounted {
  std::vector<Field> fields;
  std::optional<std::string> time_zone;
  std::vector<int8_t> type_codes;
  std::vector<DataType> types;  // dictionary index, then value

  friend bool operator==(const Nested& a, const Nested& b) {
    return a.fields == b.fields && a.time_zone == b.time_zone && a.type_codes == b.type_codes && a.types == b.types;
  }
};

namespace {

bool is_time_unit_32(TimeUnit u) { return u == TimeUnit::Second || u == TimeUnit::Millisecond; }

}  // namespace

DataType::DataType() noexcept : id_(TypeId::Null) {}
DataType::DataType(TypeId id) noexcept : id_(id) {}
// The copy, move and destroy members are defaulted here, after Nested is complete, because
// releasing the reference may have to delete a Nested. Copying a type shares its block instead of
// cloning the fields.
DataType::DataType(const DataType&) = default;
DataType::DataType(DataType&&) noexcept = default;
DataType& DataType::operator=(const DataType&) = default;
DataType& DataType::operator=(DataType&&) noexcept = default;
DataType::~DataType() = default;

// The limits are the largest digit counts whose values all fit the signed width: 999,999,999 fits
// in 32 bits, while ten digits can exceed 2,147,483,647. A width that is not a decimal type
// panics.
int32_t decimal_max_precision(TypeId width) {
  switch (width) {
    case TypeId::Decimal32: return 9;
    case TypeId::Decimal64: return 18;
    case TypeId::Decimal128: return 38;
    case TypeId::Decimal256: return 76;
    default: break;
  }
  tarnel_panic(TarnelError::other(fmt::format("{} is not a decimal type", type_id_name(width))));
}

DataType DataType::with_fields(TypeId id, std::vector<Field> fields) {
  DataType t(id);
  auto* n = new Nested();
  n->fields = std::move(fields);
  // adopt takes over the reference the new object starts with, so no separate release follows.
  t.nested_ = Ref<const Nested>::adopt(n);
  return t;
}

DataType DataType::decimal(TypeId width, int32_t precision, int32_t scale) {
  // This lookup also rejects a non-decimal width, since it panics before a type is built. The
  // scale is stored unchecked, so negative scales pass.
  const int32_t max = decimal_max_precision(width);
  if (precision < 1 || precision > max) {
    tarnel_panic(TarnelError::other(fmt::format("{} precision {} outside 1..{}", type_id_name(width), precision, max)));
  }
  DataType t(width);
  t.a_ = precision;
  t.b_ = scale;
  return t;
}

DataType DataType::fixed_size_binary(int32_t byte_width) {
  TN_ASSERT(byte_width >= 0, "byte_width >= 0");
  DataType t(TypeId::FixedSizeBinary);
  // a_ is shared between types: precision for decimals, byte width here, list size for
  // FixedSizeList. The accessors check the id before reading it.
  t.a_ = byte_width;
  return t;
}

DataType DataType::time32(TimeUnit unit) {
  TN_ASSERT(is_time_unit_32(unit), "Time32 takes seconds or milliseconds");
  DataType t(TypeId::Time32);
  // unit_ likewise holds a TimeUnit, an IntervalUnit or a UnionMode depending on the id.
  t.unit_ = static_cast<uint8_t>(unit);
  return t;
}

DataType DataType::time64(TimeUnit unit) {
  TN_ASSERT(!is_time_unit_32(unit), "Time64 takes microseconds or nanoseconds");
  DataType t(TypeId::Time64);
  t.unit_ = static_cast<uint8_t>(unit);
  return t;
}

DataType DataType::timestamp(TimeUnit unit, std::optional<std::string> time_zone) {
  DataType t(TypeId::Timestamp);
  t.unit_ = static_cast<uint8_t>(unit);
  // Without a zone no block is allocated. An empty zone string still counts as a zone, so that
  // type differs from one with no zone.
  if (time_zone) {
    auto* n = new Nested();
    n->time_zone = std::move(time_zone);
    t.nested_ = Ref<const Nested>::adopt(n);
  }
  return t;
}

DataType DataType::duration(TimeUnit unit) {
  DataType t(TypeId::Duration);
  t.unit_ = static_cast<uint8_t>(unit);
  return t;
}

DataType DataType::interval(IntervalUnit unit) {
  DataType t(TypeId::Interval);
  t.unit_ = static_cast<uint8_t>(unit);
  return t;
}

DataType DataType::list(Field element) { return with_fields(TypeId::List, {std::move(element)}); }
DataType DataType::large_list(Field element) { return with_fields(TypeId::LargeList, {std::move(element)}); }
DataType DataType::list_view(Field element) { return with_fields(TypeId::ListView, {std::move(element)}); }
DataType DataType::large_list_view(Field element) { return with_fields(TypeId::LargeListView, {std::move(element)}); }

DataType DataType::fixed_size_list(Field element, int32_t list_size) {
  TN_ASSERT(list_size >= 0, "list_size >= 0");
  DataType t = with_fields(TypeId::FixedSizeList, {std::move(element)});
  t.a_ = list_size;
  return t;
}

DataType DataType::struct_(std::vector<Field> fields) { return with_fields(TypeId::Struct, std::move(fields)); }

// The single child is the entries struct itself; key and value are its two fields. flag_ means
// sorted keys here and ordered values for a dictionary.
DataType DataType::map(Field entries, bool keys_sorted) {
  TN_ASSERT(entries.data_type().id() == TypeId::Struct && entries.data_type().fields().size() == 2,
            "map entries are a struct of key and value");
  DataType t = with_fields(TypeId::Map, {std::move(entries)});
  t.flag_ = keys_sorted;
  return t;
}

DataType DataType::union_(UnionMode mode, std::vector<Field> fields, std::vector<int8_t> type_codes) {
  // Codes and fields are matched by position: with codes {5, 7}, code 7 belongs to fields[1].
  TN_ASSERT(fields.size() == type_codes.size(), "one type code per union field");
  DataType t(TypeId::Union);
  t.unit_ = static_cast<uint8_t>(mode);
  auto* n = new Nested();
  n->fields = std::move(fields);
  n->type_codes = std::move(type_codes);
  t.nested_ = Ref<const Nested>::adopt(n);
  return t;
}

DataType DataType::dictionary(DataType index, DataType value, bool ordered) {
  TN_ASSERT(index.is_integer(), "dictionary index type is an integer type");
  DataType t(TypeId::Dictionary);
  t.flag_ = ordered;
  auto* n = new Nested();
  // index_type() and value_type() read these by position, so the index has to stay first.
  n->types = {std::move(index), std::move(value)};
  t.nested_ = Ref<const Nested>::adopt(n);
  return t;
}

DataType DataType::run_end_encoded(Field run_ends, Field values) {
  const TypeId r = run_ends.data_type().id();
  TN_ASSERT(r == TypeId::Int16 || r == TypeId::Int32 || r == TypeId::Int64, "run ends are Int16, Int32 or Int64");
  // The run ends must come first, because readers take the values from fields()[1].
  return with_fields(TypeId::RunEndEncoded, {std::move(run_ends), std::move(values)});
}

// Accepts just the types that an id describes completely. The others panic, so a decimal cannot be
// made here without its precision.
DataType DataType::of(TypeId id) {
  switch (id) {
    case TypeId::Null:
    case TypeId::Boolean:
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64:
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64:
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::BinaryView:
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Utf8View:
    case TypeId::Date32:
    case TypeId::Date64: return DataType(id);
    default: break;
  }
  tarnel_panic(TarnelError::other(fmt::format("{} takes parameters", type_id_name(id))));
}

// These predicates are range checks on TypeId, so they depend on the enumerators staying grouped.
// An id inserted inside a range becomes a member of it.
bool DataType::is_integer() const { return id_ >= TypeId::Int8 && id_ <= TypeId::UInt64; }
bool DataType::is_signed_integer() const { return id_ >= TypeId::Int8 && id_ <= TypeId::Int64; }
bool DataType::is_floating() const { return id_ >= TypeId::Float16 && id_ <= TypeId::Float64; }
bool DataType::is_decimal() const { return id_ >= TypeId::Decimal32 && id_ <= TypeId::Decimal256; }
// Covers the four lists with offsets. FixedSizeList and Map are left out, although element_field()
// accepts them too.
bool DataType::is_list_like() const { return id_ >= TypeId::List && id_ <= TypeId::LargeListView; }
// The range takes in FixedSizeList, Struct, Map and Union. Dictionary is excluded: its block holds
// types rather than fields.
bool DataType::is_nested() const { return (id_ >= TypeId::List && id_ <= TypeId::Union) || id_ == TypeId::RunEndEncoded; }

void DataType::wrong_type(const char* accessor) const {
  tarnel_panic(TarnelError::other(fmt::format("DataType::{} called on {}", accessor, to_string())));
}

const DataType::Nested& DataType::nested() const {
  TN_ASSERT(nested_, "nested parameters present");
  return *nested_;
}

TimeUnit DataType::time_unit() const {
  if (id_ != TypeId::Time32 && id_ != TypeId::Time64 && id_ != TypeId::Timestamp && id_ != TypeId::Duration)
    wrong_type("time_unit");
  return static_cast<TimeUnit>(unit_);
}

IntervalUnit DataType::interval_unit() const {
  if (id_ != TypeId::Interval) wrong_type("interval_unit");
  return static_cast<IntervalUnit>(unit_);
}

const std::optional<std::string>& DataType::time_zone() const {
  // The function returns a reference, so the "no zone" answer needs an object that outlives the
  // call.
  static const std::optional<std::string> kNone;
  if (id_ != TypeId::Timestamp) wrong_type("time_zone");
  return nested_ ? nested_->time_zone : kNone;
}

int32_t DataType::precision() const {
  if (!is_decimal()) wrong_type("precision");
  return a_;
}

int32_t DataType::scale() const {
  if (!is_decimal()) wrong_type("scale");
  return b_;
}

int32_t DataType::byte_width() const {
  if (id_ != TypeId::FixedSizeBinary) wrong_type("byte_width");
  return a_;
}

int32_t DataType::list_size() const {
  if (id_ != TypeId::FixedSizeList) wrong_type("list_size");
  return a_;
}

// For a Map this is the entries struct field, not the key or the value.
const Field& DataType::element_field() const {
  if (!is_list_like() && id_ != TypeId::FixedSizeList && id_ != TypeId::Map) wrong_type("element_field");
  return nested().fields[0];
}

std::span<const Field> DataType::fields() const {
  // Unlike the other accessors this one does not panic on a wrong type; callers can loop over the
  // children of a leaf and get none. The span points into the shared block and must not outlive
  // the types that hold it.
  if (!is_nested()) return {};
  return nested().fields;
}

UnionMode DataType::union_mode() const {
  if (id_ != TypeId::Union) wrong_type("union_mode");
  return static_cast<UnionMode>(unit_);
}

std::span<const int8_t> DataType::type_codes() const {
  if (id_ != TypeId::Union) wrong_type("type_codes");
  return nested().type_codes;
}

bool DataType::keys_sorted() const {
  if (id_ != TypeId::Map) wrong_type("keys_sorted");
  return flag_;
}

const DataType& DataType::index_type() const {
  if (id_ != TypeId::Dictionary) wrong_type("index_type");
  return nested().types[0];
}

const DataType& DataType::value_type() const {
  if (id_ != TypeId::Dictionary) wrong_type("value_type");
  return nested().types[1];
}

bool DataType::ordered() const {
  if (id_ != TypeId::Dictionary) wrong_type("ordered");
  return flag_;
}

// Bytes per value, or nullopt where no whole-byte width is given, as for Boolean, strings and
// nested types. A FixedSizeBinary answers with its own width, and an Interval depends on its unit.
std::optional<int32_t> DataType::fixed_width() const {
  switch (id_) {
    case TypeId::Int8:
    case TypeId::UInt8: return 1;
    case TypeId::Int16:
    case TypeId::UInt16:
    case TypeId::Float16: return 2;
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Float32:
    case TypeId::Date32:
    case TypeId::Time32:
    case TypeId::Decimal32: return 4;
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
    case TypeId::Decimal64: return 8;
    case TypeId::Decimal128: return 16;
    case TypeId::Decimal256: return 32;
    case TypeId::FixedSizeBinary: return a_;
    case TypeId::Interval:
      switch (interval_unit()) {
        case IntervalUnit::YearMonth: return 4;
        case IntervalUnit::DayTime: return 8;
        case IntervalUnit::MonthDayNano: return 16;
      }
      break;
    default: break;
  }
  return std::nullopt;
}

bool operator==(const DataType& a, const DataType& b) {
  // Unused slots take part too, which requires that factories leave them at their defaults.
  if (a.id_ != b.id_ || a.unit_ != b.unit_ || a.flag_ != b.flag_ || a.a_ != b.a_ || a.b_ != b.b_) return false;
  // Covers copies sharing one block and types with no block at all, and skips the deep comparison.
  if (a.nested_ == b.nested_) return true;
  if (!a.nested_ || !b.nested_) return false;
  return *a.nested_ == *b.nested_;
}

// Name, nullability and metadata count, also inside nested types: two lists of Int32 differ if one
// child is called "item" and the other "element".
bool operator==(const Field& a, const Field& b) {
  return a.nullable_ == b.nullable_ && a.name_ == b.name_ && a.data_type_ == b.data_type_ && a.metadata_ == b.metadata_;
}

}  // namespace tarnel::arrow
