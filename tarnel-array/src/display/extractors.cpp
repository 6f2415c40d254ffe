// The five kinds of information a tree display can show per node.
#include <optional>

#include "tarnel/array/array/vtable.hpp"
#include "tarnel/array/display/human_bytes.hpp"
#include "tarnel/array/display/tree_display.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/scalar/bool_scalar.hpp"
#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/stats/trace_warn.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

namespace {

// A whole of zero gives 0.0 instead of a division by zero, so an array of zero bytes shows 0.00%.
double percent_of(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

// Yields nothing when the scalar is not primitive, holds null or does not convert to uint64_t, so
// a caller must cope with a statistic that is present but has no usable count.
std::optional<uint64_t> read_count(const Scalar& value) {
  std::optional<PrimitiveScalar> primitive = value.as_primitive_opt();
  if (!primitive || !primitive->pvalue()) return std::nullopt;
  TarnelResult<uint64_t> count = primitive->pvalue()->cast<uint64_t>();
  if (!count.ok()) return std::nullopt;
  return *count;
}

// A statistic that cannot be read as a boolean counts as false.
bool read_flag(const Scalar& value) {
  std::optional<BoolScalar> flag = value.as_bool_opt();
  return flag && flag->value().value_or(false);
}

// The statistics list: " [" before the first item, ", " between items, "]"
// after the last; nothing at all without items.
class StatsList {
 public:
  explicit StatsList(std::string& out) : out_(out) {}
  // Writes the separator at once and returns the output for the item's text. Call it only when
  // text will follow, or a stray bracket or comma is left behind.
  std::string& item() {
    out_ += first_ ? " [" : ", ";
    first_ = false;
    return out_;
  }
  void finish() {
    if (!first_) out_ += ']';
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// Prefers the stored null count and turns to the validity only without one, so at most one item
// about nulls is written.
void write_nulls(const ArrayRef& array, StatsList& list) {
  if (std::optional<StatValue> nulls = array.statistics().get(Stat::NullCount)) {
    std::string& out = list.item();
    out += "nulls=";
    if (std::optional<uint64_t> count = read_count(nulls->value)) {
      out += std::to_string(*count);
    } else {
      // A count that cannot be read as an integer is still shown, in the scalar's own form.
      nulls->value.fmt_display(out);
    }
    return;
  }
  // Nullability looks through extension types; the Null type counts as nullable.
  if (!array.dtype().is_nullable()) return;
  TarnelResult<Validity> validity = array.validity();
  // Display carries on after a failed validity check: the error goes to the trace and the list
  // only gets a marker.
  if (!validity.ok()) {
    trace_warn("tarnel_array::display::extractors::stats", "Failed to check validity: " + validity.error().to_string());
    list.item() += "validity_failed";
    return;
  }
  switch (validity->kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid:
      list.item() += "all_valid";
      break;
    case Validity::Kind::AllInvalid:
      list.item() += "all_invalid";
      break;
    // Validity held as an array does not say by its kind whether values are null, so no item is
    // written.
    case Validity::Kind::Array:
      break;
  }
}

// The label brings its own "=", and a missing statistic leaves the list untouched.
void write_scalar_stat(const ArrayRef& array, Stat stat, std::string_view label, StatsList& list) {
  if (std::optional<StatValue> value = array.statistics().get(stat)) {
    std::string& out = list.item();
    out += label;
    value->value.fmt_display(out);
  }
}

}  // namespace

void SummaryExtractor::write_header(const ArrayRef& array, const AncestorSizes&, std::string& out) const {
  // The space goes in front because the header already holds the node's name and a colon; the
  // other header extractors follow the same pattern.
  out += fmt::format(" {}({}, len={})", array.encoding_id(), array.dtype(), array.len());
}

void SizeExtractor::write_header(const ArrayRef& array, const AncestorSizes& ancestors, std::string& out) const {
  const uint64_t nbytes = array.nbytes();
  // The last ancestor entry is the parent's size. The root has no entry and a child of a chunked
  // array finds an empty one; both are then measured against themselves. A child of 50 bytes under
  // a parent of 200 shows "nbytes=50 B (25.00%)".
  const uint64_t whole = !ancestors.empty() && ancestors.back().has_value() ? *ancestors.back() : nbytes;
  out += fmt::format(" nbytes={} ({:.2f}%)", format_byte_size(nbytes), percent_of(nbytes, whole));
}

void StatsExtractor::write_header(const ArrayRef& array, const AncestorSizes&, std::string& out) const {
  StatsList list(out);
  write_nulls(array, list);
  if (std::optional<StatValue> nans = array.statistics().get(Stat::NaNCount)) {
    std::optional<uint64_t> count = read_count(nans->value);
    // Unlike a null count, a NaN count of zero is left out, as is one that cannot be read.
    if (count && *count != 0) list.item() += fmt::format("nan={}", *count);
  }
  write_scalar_stat(array, Stat::Min, "min=", list);
  write_scalar_stat(array, Stat::Max, "max=", list);
  write_scalar_stat(array, Stat::Sum, "sum=", list);
  if (std::optional<StatValue> constant = array.statistics().get(Stat::IsConstant)) {
    if (read_flag(constant->value)) list.item() += "const";
  }
  if (std::optional<StatValue> strict = array.statistics().get(Stat::IsStrictSorted)) {
    if (read_flag(strict->value)) list.item() += "strict";
  } else if (std::optional<StatValue> sorted = array.statistics().get(Stat::IsSorted)) {
    if (read_flag(sorted->value)) list.item() += "sorted";
  }
  list.finish();
}

void MetadataExtractor::write_details(const ArrayRef& array, const AncestorSizes&, IndentedOutput& out) const {
  // Details are whole lines, so the extractor supplies both the indent and the line break.
  out.out += out.indent;
  out.out += "metadata: ";
  array.vtable().fmt_metadata(array, out.out);
  out.out += '\n';
}

void BuffersExtractor::write_details(const ArrayRef& array, const AncestorSizes&, IndentedOutput& out) const {
  const auto buffers = array.vtable().named_buffers(array);
  if (buffers.empty()) return;
  // Buffer shares are relative to this array's own size, while the percentage in the header is
  // relative to the parent.
  const uint64_t nbytes = array.nbytes();
  for (const auto& [name, buffer] : buffers) {
    const ByteBuffer* host = buffer.as_host();
    const uint64_t size = buffer.len();
    // A buffer without a host view is labelled "device" and its alignment stays blank.
    const std::string alignment = host != nullptr ? std::to_string(host->alignment().bytes()) : std::string();
    out.out += fmt::format("{}buffer: {} {} {} (align={})", out.indent, name, host != nullptr ? "host" : "device",
                           format_byte_size(size), alignment);
    if (show_percentages_) out.out += fmt::format(" ({:.2f}%)", percent_of(size, nbytes));
    out.out += '\n';
  }
}

}  // namespace tarnel
