/*
 * Turns a recorded verification error into text: a headline for the kind of violation, then one
 * line for each trace step from the fault outwards to the root. Long traces are shortened in the
 * middle. to_tarnel_error wraps the same text as the library's general error, so callers of the
 * verifying functions see this wording.
 */
#include "tarnel/flatbuffers/verify_error.hpp"

#include <fmt/format.h>

namespace tarnel::fb {
namespace {

// A present error_len means bytes that can never be valid, and its absence means the string ended
// inside a character. The index counts from the start of the string, not of the buffer.
void write_utf8_detail(std::string& out, const tarnel::Utf8Error& error) {
  if (error.error_len) {
    fmt::format_to(std::back_inserter(out), "invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                   error.valid_up_to);
  } else {
    fmt::format_to(std::back_inserter(out), "incomplete utf-8 byte sequence from index {}", error.valid_up_to);
  }
}

// Which members of the error hold meaning depends on the kind. type_name carries a field name for
// missing fields and unions, but a value type for alignment errors.
void write_headline(std::string& out, const VerifyError& e) {
  auto it = std::back_inserter(out);
  switch (e.kind) {
    case VerifyErrorKind::MissingRequiredField:
      fmt::format_to(it, "Missing required field `{}`.", e.type_name);
      break;
    case VerifyErrorKind::InconsistentUnion:
      fmt::format_to(it, "Exactly one of union discriminant (`{}`) and value (`{}`) are present.", e.type_name,
                     e.value_name);
      break;
    case VerifyErrorKind::Utf8Error:
      fmt::format_to(it, "Utf8 error for string in [{}, {}): ", e.position, e.end);
      write_utf8_detail(out, e.utf8);
      break;
    case VerifyErrorKind::MissingNullTerminator:
      fmt::format_to(it, "String in range [{}, {}) is missing its null terminator.", e.position, e.end);
      break;
    case VerifyErrorKind::Unaligned:
      fmt::format_to(it, "Type `{}` at position {} is unaligned.", e.type_name, e.position);
      break;
    case VerifyErrorKind::RangeOutOfBounds:
      fmt::format_to(it, "Range [{}, {}) is out of bounds.", e.position, e.end);
      break;
    case VerifyErrorKind::SignedOffsetOutOfBounds:
      fmt::format_to(it, "Signed offset at position {} has value {} which points out of bounds.", e.position,
                     e.soffset);
      break;
    case VerifyErrorKind::TooManyTables:
      out += "Too many tables.";
      break;
    case VerifyErrorKind::ApparentSizeTooLarge:
      out += "Apparent size too large.";
      break;
    case VerifyErrorKind::DepthLimitReached:
      out += "Nested table depth limit reached.";
      break;
  }
}

// Each step begins with its own newline, so the finished text has none at the end.
void write_step(std::string& out, const TraceStep& step) {
  auto it = std::back_inserter(out);
  switch (step.kind) {
    case TraceStep::Kind::TableField:
      fmt::format_to(it, "\n\twhile verifying table field `{}` at position {}", step.name, step.position);
      break;
    case TraceStep::Kind::UnionVariant:
      fmt::format_to(it, "\n\twhile verifying union variant `{}` at position {}", step.name, step.position);
      break;
    case TraceStep::Kind::VectorElement:
      fmt::format_to(it, "\n\twhile verifying vector element {} at position {}", step.index, step.position);
      break;
  }
}

}  // namespace

std::string VerifyError::to_string() const {
  // A deep buffer has a step for every level down to the fault: the steps
  // nearest the fault and the root's are shown, the middle only counted.
  constexpr size_t kInnermost = 4;
  constexpr size_t kOutermost = 2;
  std::string out;
  write_headline(out, *this);
  const size_t n = trace.size();
  // The extra 1 avoids replacing a single step with a line that is no shorter. Seven steps are
  // printed in full, while eight become four, "... 2 more steps" and two.
  const bool elided = n > kInnermost + kOutermost + 1;
  for (size_t i = 0; i < (elided ? kInnermost : n); ++i) write_step(out, trace[i]);
  if (elided) {
    fmt::format_to(std::back_inserter(out), "\n\t... {} more steps", n - kInnermost - kOutermost);
    // The trace runs innermost first, so its last two entries belong to the root's side.
    for (size_t i = n - kOutermost; i < n; ++i) write_step(out, trace[i]);
  }
  return out;
}

TarnelError VerifyError::to_tarnel_error() const { return TarnelError::from_flatbuffers(to_string()); }

}  // namespace tarnel::fb
