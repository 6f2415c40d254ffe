/*
 * Translates between Arrow data types and the format strings of the Arrow C data interface.
 * Writing is one switch that gives a string per type. Reading tries single letters, then exact
 * strings and prefixes, and hands parameters to small parsers that check them before narrowing.
 * The result of reading is a head: a complete type for a leaf, or just the id and its own
 * parameters for a nested type, whose children are described outside the string. Errors quote the
 * whole format string, so it is passed down next to the piece being parsed.
 */
#include "format.hpp"

#include <charconv>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "tarnel/utils/escape.hpp"

namespace tarnel::arrow::detail {

namespace {

char time_unit_char(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return 's';
    case TimeUnit::Millisecond: return 'm';
    case TimeUnit::Microsecond: return 'u';
    case TimeUnit::Nanosecond: return 'n';
  }
  // Reached only by a value outside the enumerators; it gives the function a result on every path.
  return 's';
}

// The inverse of time_unit_char. An unknown letter gives no unit, and the callers turn that into
// an error quoting the full string.
std::optional<TimeUnit> time_unit_of(char c) {
  switch (c) {
    case 's': return TimeUnit::Second;
    case 'm': return TimeUnit::Millisecond;
    case 'u': return TimeUnit::Microsecond;
    case 'n': return TimeUnit::Nanosecond;
    default: return std::nullopt;
  }
}

std::string codes_text(std::span<const int8_t> codes) {
  std::string out;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) out += ',';
    // to_string widens the int8_t to int, so code 5 is written as the digit 5 and not as a control
    // character. Codes 0, 1 and 5 give "0,1,5".
    out += std::to_string(codes[i]);
  }
  return out;
}

// The string may come from another library, so it is escaped before it enters the message.
TarnelError invalid(std::string_view format, std::string_view why) {
  return TarnelError::from_arrow(fmt::format("Invalid format string \"{}\": {}", DisplayEscaped{format}, why));
}

// A whole decimal integer, optionally negative; nothing else.
std::optional<int64_t> parse_int(std::string_view text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text.front() == '+') return std::nullopt;
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // Both tests are needed: the error code catches overflow and text without digits, while the end
  // pointer catches trailing characters, as in "12x".
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

// Splits "a,b,c" into its parts; an empty text gives no parts.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // The parts are views into the given text and must not outlive it. Neighbouring or trailing
    // commas give empty parts, so "1," yields "1" and "", and parse_int then refuses the empty
    // one.
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parts;
}

// Zero is accepted, and the upper bound is tested on the 64-bit value so that the cast below
// cannot wrap. `what` names the parameter in the error.
TarnelResult<int32_t> parse_size(std::string_view format, std::string_view text, const char* what) {
  const std::optional<int64_t> v = parse_int(text);
  if (!v || *v < 0 || *v > std::numeric_limits<int32_t>::max())
    return invalid(format, fmt::format("{} must be a non-negative 32-bit integer", what));
  return static_cast<int32_t>(*v);
}

TarnelResult<FormatHead> parse_decimal(std::string_view format, std::string_view params) {
  const std::vector<std::string_view> parts = split_commas(params);
  if (parts.size() != 2 && parts.size() != 3) return invalid(format, "a decimal takes precision, scale and an optional bit width");
  // Without a third part the width is 128 bits: "10,2" gives Decimal128, while "9,2,32" gives
  // Decimal32.
  TypeId width = TypeId::Decimal128;
  if (parts.size() == 3) {
    const std::optional<int64_t> bits = parse_int(parts[2]);
    // Comparing the optional directly is deliberate in effect: an unparsable width equals none of
    // the numbers and ends in the same error as an unsupported one.
    if (bits == 32) width = TypeId::Decimal32;
    else if (bits == 64) width = TypeId::Decimal64;
    else if (bits == 128) width = TypeId::Decimal128;
    else if (bits == 256) width = TypeId::Decimal256;
    else return invalid(format, "decimal bit width must be 32, 64, 128 or 256");
  }
  const std::optional<int64_t> precision = parse_int(parts[0]);
  const std::optional<int64_t> scale = parse_int(parts[1]);
  // The width has to be settled before this point because it sets the highest precision. "20,2"
  // passes for 128 bits, but "20,2,32" does not.
  const int32_t max = decimal_max_precision(width);
  if (!precision || *precision < 1 || *precision > max)
    return invalid(format, fmt::format("{} precision must lie in 1..{}", type_id_name(width), max));
  // A negative scale is valid, as in "5,-2"; just the 32-bit range is enforced, and the scale is
  // not compared with the precision.
  if (!scale || *scale < std::numeric_limits<int32_t>::min() || *scale > std::numeric_limits<int32_t>::max())
    return invalid(format, "decimal scale must be a 32-bit integer");
  FormatHead head;
  head.id = width;
  head.leaf = DataType::decimal(width, static_cast<int32_t>(*precision), static_cast<int32_t>(*scale));
  return head;
}

TarnelResult<FormatHead> parse_union(std::string_view format, UnionMode mode, std::string_view codes_text) {
  FormatHead head;
  head.id = TypeId::Union;
  head.union_mode = mode;
  // Empty text gives no parts, so "+us:" parses to a union without type codes.
  for (std::string_view part : split_commas(codes_text)) {
    const std::optional<int64_t> code = parse_int(part);
    if (!code || *code < 0 || *code > 127) return invalid(format, "union type codes must lie in 0..127");
    // Each code is checked against those before it, so "0,5,5" fails at the third. The range check
    // keeps the list at 128 codes at most, which keeps this nested loop cheap.
    for (int8_t seen : head.type_codes) {
      if (seen == *code) return invalid(format, "union type codes must be distinct");
    }
    head.type_codes.push_back(static_cast<int8_t>(*code));
  }
  return head;
}

FormatHead leaf(DataType t) {
  FormatHead head;
  head.id = t.id();
  // The id is read from the type in the line before, so the move has to come last.
  head.leaf = std::move(t);
  return head;
}

// No leaf type is set, because a string such as "+l" does not tell the element type; the caller
// has to build the full type from the id and the children.
FormatHead nested(TypeId id) {
  FormatHead head;
  head.id = id;
  return head;
}

}  // namespace

std::string format_string(const DataType& type) {
  switch (type.id()) {
    case TypeId::Null: return "n";
    case TypeId::Boolean: return "b";
    case TypeId::Int8: return "c";
    case TypeId::UInt8: return "C";
    case TypeId::Int16: return "s";
    case TypeId::UInt16: return "S";
    case TypeId::Int32: return "i";
    case TypeId::UInt32: return "I";
    case TypeId::Int64: return "l";
    case TypeId::UInt64: return "L";
    case TypeId::Float16: return "e";
    case TypeId::Float32: return "f";
    case TypeId::Float64: return "g";
    case TypeId::Binary: return "z";
    case TypeId::LargeBinary: return "Z";
    case TypeId::BinaryView: return "vz";
    case TypeId::Utf8: return "u";
    case TypeId::LargeUtf8: return "U";
    case TypeId::Utf8View: return "vu";
    // 128 bits is the default width of the format, so it is left out here, while the other three
    // widths are written as a third number.
    case TypeId::Decimal128: return fmt::format("d:{},{}", type.precision(), type.scale());
    case TypeId::Decimal32: return fmt::format("d:{},{},32", type.precision(), type.scale());
    case TypeId::Decimal64: return fmt::format("d:{},{},64", type.precision(), type.scale());
    case TypeId::Decimal256: return fmt::format("d:{},{},256", type.precision(), type.scale());
    case TypeId::FixedSizeBinary: return fmt::format("w:{}", type.byte_width());
    case TypeId::Date32: return "tdD";
    case TypeId::Date64: return "tdm";
    // Both widths share one spelling, since the unit letter implies the width when the string is
    // read back.
    case TypeId::Time32:
    case TypeId::Time64: return fmt::format("tt{}", time_unit_char(type.time_unit()));
    // The colon is written even without a zone, so a zoneless timestamp in seconds becomes "tss:",
    // the form parse_format expects.
    case TypeId::Timestamp: return fmt::format("ts{}:{}", time_unit_char(type.time_unit()), type.time_zone().value_or(""));
    case TypeId::Duration: return fmt::format("tD{}", time_unit_char(type.time_unit()));
    case TypeId::Interval:
      switch (type.interval_unit()) {
        case IntervalUnit::YearMonth: return "tiM";
        case IntervalUnit::DayTime: return "tiD";
        case IntervalUnit::MonthDayNano: return "tin";
      }
      break;
    case TypeId::List: return "+l";
    case TypeId::LargeList: return "+L";
    case TypeId::ListView: return "+vl";
    case TypeId::LargeListView: return "+vL";
    case TypeId::FixedSizeList: return fmt::format("+w:{}", type.list_size());
    case TypeId::Struct: return "+s";
    case TypeId::Map: return "+m";
    case TypeId::Union:
      return fmt::format("+u{}:{}", type.union_mode() == UnionMode::Dense ? 'd' : 's', codes_text(type.type_codes()));
    // A dictionary is written as its index type, with Int32 indices giving "i". The values are
    // described by a separate schema, so parse_format yields the index type and never a Dictionary
    // head.
    case TypeId::Dictionary: return format_string(type.index_type());
    case TypeId::RunEndEncoded: return "+r";
  }
  return "n";
}

// Matching is case-sensitive throughout, which keeps "tdD" for a date apart from "tDs" for a
// duration in seconds. A string that fits none of the forms falls through to the error at the end.
TarnelResult<FormatHead> parse_format(std::string_view f) {
  // Single letters first: the most common case.
  if (f.size() == 1) {
    switch (f[0]) {
      case 'n': return leaf(DataType::null());
      case 'b': return leaf(DataType::boolean());
      case 'c': return leaf(DataType::int8());
      case 'C': return leaf(DataType::uint8());
      case 's': return leaf(DataType::int16());
      case 'S': return leaf(DataType::uint16());
      case 'i': return leaf(DataType::int32());
      case 'I': return leaf(DataType::uint32());
      case 'l': return leaf(DataType::int64());
      case 'L': return leaf(DataType::uint64());
      case 'e': return leaf(DataType::float16());
      case 'f': return leaf(DataType::float32());
      case 'g': return leaf(DataType::float64());
      case 'z': return leaf(DataType::binary());
      case 'Z': return leaf(DataType::large_binary());
      case 'u': return leaf(DataType::utf8());
      case 'U': return leaf(DataType::large_utf8());
      default: return invalid(f, "unknown type");
    }
  }
  if (f == "vz") return leaf(DataType::binary_view());
  if (f == "vu") return leaf(DataType::utf8_view());
  if (f.starts_with("d:")) return parse_decimal(f, f.substr(2));
  if (f.starts_with("w:")) {
    // Only the text after the prefix is parsed, but the whole string goes along for the error.
    TN_ASSIGN_OR_RETURN(int32_t width, parse_size(f, f.substr(2), "fixed-size binary width"));
    return leaf(DataType::fixed_size_binary(width));
  }
  if (f == "tdD") return leaf(DataType::date32());
  if (f == "tdm") return leaf(DataType::date64());
  if (f.size() == 3 && f.starts_with("tt")) {
    const std::optional<TimeUnit> unit = time_unit_of(f[2]);
    if (!unit) return invalid(f, "unknown time unit");
    // Seconds and milliseconds map to Time32, microseconds and nanoseconds to Time64, so "ttm" is
    // Time32 and "ttu" is Time64.
    const bool wide = *unit == TimeUnit::Microsecond || *unit == TimeUnit::Nanosecond;
    return leaf(wide ? DataType::time64(*unit) : DataType::time32(*unit));
  }
  // The length test comes first because it makes reading positions 2 and 3 valid.
  if (f.size() >= 4 && f.starts_with("ts") && f[3] == ':') {
    const std::optional<TimeUnit> unit = time_unit_of(f[2]);
    if (!unit) return invalid(f, "unknown time unit");
    const std::string_view zone = f.substr(4);
    // The zone is everything after the first colon, so "tsu:+01:00" keeps "+01:00" whole. Empty
    // text means no zone, matching what format_string writes, and the zone is copied so the type
    // does not depend on the input string.
    return leaf(DataType::timestamp(*unit, zone.empty() ? std::nullopt : std::optional<std::string>(zone)));
  }
  if (f.size() == 3 && f.starts_with("tD")) {
    const std::optional<TimeUnit> unit = time_unit_of(f[2]);
    if (!unit) return invalid(f, "unknown time unit");
    return leaf(DataType::duration(*unit));
  }
  if (f == "tiM") return leaf(DataType::interval(IntervalUnit::YearMonth));
  if (f == "tiD") return leaf(DataType::interval(IntervalUnit::DayTime));
  if (f == "tin") return leaf(DataType::interval(IntervalUnit::MonthDayNano));
  if (f == "+l") return nested(TypeId::List);
  if (f == "+L") return nested(TypeId::LargeList);
  if (f == "+vl") return nested(TypeId::ListView);
  if (f == "+vL") return nested(TypeId::LargeListView);
  if (f == "+s") return nested(TypeId::Struct);
  if (f == "+m") return nested(TypeId::Map);
  if (f == "+r") return nested(TypeId::RunEndEncoded);
  if (f.starts_with("+w:")) {
    TN_ASSIGN_OR_RETURN(int32_t size, parse_size(f, f.substr(3), "fixed-size list size"));
    FormatHead head = nested(TypeId::FixedSizeList);
    // The list size belongs to the string itself, so it is stored in the head, unlike the element
    // type.
    head.list_size = size;
    return head;
  }
  // The fourth character of the prefix is the colon, so "+ud" without one is refused as an unknown
  // type.
  if (f.starts_with("+ud:")) return parse_union(f, UnionMode::Dense, f.substr(4));
  if (f.starts_with("+us:")) return parse_union(f, UnionMode::Sparse, f.substr(4));
  return invalid(f, "unknown type");
}

}  // namespace tarnel::arrow::detail
