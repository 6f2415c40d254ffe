// Display and debug forms of Arrow data types, fields and schemas; the
// display form appears in error messages about refused types.

#include <fmt/format.h>

#include "tarnel/array/arrow/data_type.hpp"
#include "tarnel/array/arrow/schema.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::arrow {

// Renders types, fields and schemas in two forms. The display form is a compact text built by
// appending to one string, with types and fields calling each other recursively for children. The
// debug form passes the parameters to a DebugWriter and keeps details that display drops, such as
// conventional child names and field metadata. Both start from the names in these tables and
// choose the parameters by type id.
std::string_view type_id_name(TypeId id) {
  // The numeric value of the id is the index, so entries must follow the enumerator order; a new
  // TypeId needs its name at the same position.
  static constexpr std::string_view kNames[] = {
      "Null",       "Boolean",    "Int8",          "Int16",         "Int32",         "Int64",       "UInt8",
      "UInt16",     "UInt32",     "UInt64",        "Float16",       "Float32",       "Float64",     "Decimal32",
      "Decimal64",  "Decimal128", "Decimal256",    "Binary",        "LargeBinary",   "BinaryView",  "Utf8",
      "LargeUtf8",  "Utf8View",   "FixedSizeBinary", "Date32",      "Date64",        "Time32",      "Time64",
      "Timestamp",  "Duration",   "Interval",      "List",          "LargeList",     "ListView",    "LargeListView",
      "FixedSizeList", "Struct",  "Map",           "Union",         "Dictionary",    "RunEndEncoded",
  };
  return kNames[static_cast<size_t>(id)];
}

std::string_view time_unit_name(TimeUnit unit) {
  // Indexed by the enumerator value, like the type names.
  static constexpr std::string_view kNames[] = {"Second", "Millisecond", "Microsecond", "Nanosecond"};
  return kNames[static_cast<size_t>(unit)];
}

std::string_view interval_unit_name(IntervalUnit unit) {
  static constexpr std::string_view kNames[] = {"YearMonth", "DayTime", "MonthDayNano"};
  return kNames[static_cast<size_t>(unit)];
}

void fmt_debug(DebugWriter& w, TypeId id) { w.unit(type_id_name(id)); }
void fmt_debug(DebugWriter& w, TimeUnit unit) { w.unit(time_unit_name(unit)); }
void fmt_debug(DebugWriter& w, IntervalUnit unit) { w.unit(interval_unit_name(unit)); }
void fmt_debug(DebugWriter& w, UnionMode mode) { w.unit(mode == UnionMode::Sparse ? "Sparse" : "Dense"); }

namespace {

// A child field inside a type's display: the name is left out where it is the
// conventional one.
void child_display(const Field& f, std::string_view conventional, std::string& out) {
  // With the conventional name "item", a list of nullable Int32 prints as List(Int32?); with a
  // child named "element" it prints as List(element: Int32?).
  if (f.name() != conventional) {
    out += f.name();
    out += ": ";
  }
  f.data_type().fmt_display(out);
  if (f.nullable()) out += '?';
}

// Struct children always show their names, giving text such as "a: Int32, b: Utf8?". An empty list
// adds nothing.
void fields_display(std::span<const Field> fields, std::string& out) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    fields[i].fmt_display(out);
  }
}

}  // namespace

// Appends to out without clearing it, which lets nested types write into the same string. Types
// without a case below print just their name.
void DataType::fmt_display(std::string& out) const {
  out += type_id_name(id_);
  switch (id_) {
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: out += fmt::format("({}, {})", a_, b_); break;
    case TypeId::FixedSizeBinary: out += fmt::format("({})", a_); break;
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Duration: out += fmt::format("({})", time_unit_name(time_unit())); break;
    case TypeId::Timestamp:
      if (time_zone()) {
        // The zone is quoted to set it apart from the unit, as in Timestamp(Second, "UTC").
        out += fmt::format("({}, \"{}\")", time_unit_name(time_unit()), *time_zone());
      } else {
        out += fmt::format("({})", time_unit_name(time_unit()));
      }
      break;
    case TypeId::Interval: out += fmt::format("({})", interval_unit_name(interval_unit())); break;
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::ListView:
    case TypeId::LargeListView:
      out += '(';
      child_display(element_field(), "item", out);
      out += ')';
      break;
    case TypeId::FixedSizeList:
      // The size comes before the element: three Int32 values per row print as FixedSizeList(3 x
      // Int32).
      out += fmt::format("({} x ", a_);
      child_display(element_field(), "item", out);
      out += ')';
      break;
    case TypeId::Struct:
      out += '(';
      fields_display(fields(), out);
      out += ')';
      break;
    case TypeId::Map:
      out += '(';
      child_display(element_field(), "entries", out);
      if (keys_sorted()) out += ", sorted";
      out += ')';
      break;
    case TypeId::Union: {
      // The mode opens the parenthesis, so each child can begin with a comma: a sparse union with
      // code 5 prints as Union(Sparse, 5: a: Int32).
      out += union_mode() == UnionMode::Sparse ? "(Sparse" : "(Dense";
      const auto codes = type_codes();
      // Indexing the fields by the code's position relies on union_ having asserted equal counts.
      for (size_t i = 0; i < codes.size(); ++i) {
        out += fmt::format(", {}: ", codes[i]);
        fields()[i].fmt_display(out);
      }
      out += ')';
      break;
    }
    case TypeId::Dictionary:
      out += '(';
      // The index type precedes the value type, as in Dictionary(Int32, Utf8, ordered); the last
      // part appears only when the flag is set.
      index_type().fmt_display(out);
      out += ", ";
      value_type().fmt_display(out);
      if (ordered()) out += ", ordered";
      out += ')';
      break;
    case TypeId::RunEndEncoded:
      out += '(';
      // Field 0 holds the run ends and field 1 the values, in the order run_end_encoded stores
      // them.
      child_display(fields()[0], "run_ends", out);
      out += ", ";
      child_display(fields()[1], "values", out);
      out += ')';
      break;
    default: break;
  }
}

std::string DataType::to_string() const {
  std::string out;
  fmt_display(out);
  return out;
}

// Children are written as whole fields, so a list's debug form shows the child's name even when it
// is "item".
void DataType::fmt_debug(DebugWriter& w) const {
  const std::string_view name = type_id_name(id_);
  switch (id_) {
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: w.tuple(name).field(a_).field(b_).finish(); return;
    case TypeId::FixedSizeBinary: w.tuple(name).field(a_).finish(); return;
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Duration: w.tuple(name).field(time_unit()).finish(); return;
    // The zone is passed as an optional, so its absence is written too, whereas display omits it.
    case TypeId::Timestamp: w.tuple(name).field(time_unit()).field(time_zone()).finish(); return;
    case TypeId::Interval: w.tuple(name).field(interval_unit()).finish(); return;
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::ListView:
    case TypeId::LargeListView: w.tuple(name).field(element_field()).finish(); return;
    // Element first, then size: the reverse of the display order.
    case TypeId::FixedSizeList: w.tuple(name).field(element_field()).field(a_).finish(); return;
    case TypeId::Struct: w.tuple(name).field(fields()).finish(); return;
    case TypeId::Map: w.tuple(name).field(element_field()).field(keys_sorted()).finish(); return;
    case TypeId::Union:
      w.tuple(name).field(union_mode()).field(type_codes()).field(fields()).finish();
      return;
    case TypeId::Dictionary: w.tuple(name).field(index_type()).field(value_type()).field(ordered()).finish(); return;
    case TypeId::RunEndEncoded: w.tuple(name).field(fields()[0]).field(fields()[1]).finish(); return;
    default: w.unit(name); return;
  }
}

// A trailing question mark marks a nullable field. Metadata is not shown, so two unequal fields
// can have the same display text.
void Field::fmt_display(std::string& out) const {
  out += name_;
  out += ": ";
  data_type_.fmt_display(out);
  if (nullable_) out += '?';
}

std::string Field::to_string() const {
  std::string out;
  fmt_display(out);
  return out;
}

void Field::fmt_debug(DebugWriter& w) const {
  w.record("Field")
      .field("name", name_)
      .field("data_type", data_type_)
      .field("nullable", nullable_)
      .field("metadata", metadata_)
      .finish();
}

void Schema::fmt_debug(DebugWriter& w) const {
  w.record("Schema").field("fields", fields_).field("metadata", metadata_).finish();
}

}  // namespace tarnel::arrow
