/*
 * Renders an array as text in one of three forms: a one-line summary, a list of values, or a tree
 * of its nested arrays. ArrayDisplay::fmt_display picks the form from the mode and appends to the
 * caller's string; to_string does the same into a fresh one. Only the value list reads elements,
 * so only that form needs an execution context and looks at the display options.
 */
#include "tarnel/array/display/array_display.hpp"

#include <algorithm>
#include <memory>

#include "tarnel/array/display/tree_display.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel {

namespace {

constexpr uint64_t kDefaultValueLimit = 16;
constexpr uint64_t kTailValues = 3;

void write_summary(const ArrayRef& array, std::string& out) {
  out += fmt::format("{}({}, len={})", array.encoding_id(), array.dtype(), array.len());
}

// The leading `limit - 3` values, "..." when truncated, and always the last three.
void write_value_list(const ArrayRef& array, bool compact_separator, DisplayOptions options, ExecutionCtx& ctx,
                      std::string& out) {
  const uint64_t len = array.len();
  const uint64_t limit = options.precision.value_or(kDefaultValueLimit);
  // With the default limit of 16 and len 20, head is 13 and tail_start is 17: values 0 to 12,
  // "...", then 17 to 19. With len 5 both are 2, so the two loops meet without a gap. The
  // comparisons guard unsigned subtractions that would wrap below three values.
  const uint64_t head = std::min(limit, len) >= kTailValues ? std::min(limit, len) - kTailValues : 0;
  const uint64_t tail_start = len >= kTailValues ? len - kTailValues : 0;
  const char* separator = options.alternate ? ",\n" : compact_separator ? "," : ", ";
  out += options.alternate ? "[\n" : "[";
  bool first = true;
  auto item = [&](const std::string& text) {
    if (!first) out += separator;
    first = false;
    out += text;
  };
  for (uint64_t i = 0; i < head; ++i) item(value_text(array, i, ctx));
  if (limit < len) item("...");
  // An untruncated list shows each value once.
  for (uint64_t i = std::max(tail_start, head); i < len; ++i) item(value_text(array, i, ctx));
  out += options.alternate ? "\n]" : "]";
}

void write_tree(const ArrayRef& array, const ArrayDisplayMode& mode, std::string& out) {
  TreeDisplay tree(array);
  // Extractors run in the order they are added, so the summary comes first in each header.
  tree.with(std::make_unique<SummaryExtractor>());
  if (mode.stats) tree.with(std::make_unique<SizeExtractor>()).with(std::make_unique<StatsExtractor>());
  if (mode.metadata) tree.with(std::make_unique<MetadataExtractor>());
  if (mode.buffers) tree.with(std::make_unique<BuffersExtractor>(mode.stats));
  tree.fmt_display(out);
}

}  // namespace

void ArrayDisplay::fmt_display(std::string& out, DisplayOptions options) const {
  switch (mode_.kind) {
    case ArrayDisplayMode::Kind::Summary:
      write_summary(array_, out);
      return;
    case ArrayDisplayMode::Kind::ValueList:
      TN_ASSERT(ctx_ != nullptr, "a value list is read with an execution context");
      write_value_list(array_, mode_.compact_separator, options, *ctx_, out);
      return;
    case ArrayDisplayMode::Kind::Tree:
      write_tree(array_, mode_, out);
      return;
  }
}

std::string ArrayDisplay::to_string(DisplayOptions options) const {
  std::string out;
  fmt_display(out, options);
  return out;
}

std::string value_text(const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  TarnelResult<Scalar> value = array.scalar_at(index, ctx);
  // A failed read becomes text in the value's place, so one unreadable element does not end the
  // list.
  if (!value.ok()) return fmt::format("<error: {}>", value.error().to_string());
  return value->to_string();
}

}  // namespace tarnel
