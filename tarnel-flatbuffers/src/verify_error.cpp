#include "tarnel/flatbuffers/verify_error.hpp"

#include <fmt/format.h>

namespace tarnel::fb {
namespace {

void write_utf8_detail(std::string& out, const tarnel::Utf8Error& error) {
  if (error.error_len) {
    fmt::format_to(std::back_inserter(out), "invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                   error.valid_up_to);
  } else {
    fmt::format_to(std::back_inserter(out), "incomplete utf-8 byte sequence from index {}", error.valid_up_to);
  }
}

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

}  // namespace

std::string VerifyError::to_string() const {
  std::string out;
  write_headline(out, *this);
  auto it = std::back_inserter(out);
  for (const TraceStep& step : trace) {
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
  return out;
}

TarnelError VerifyError::to_tarnel_error() const { return TarnelError::from_flatbuffers(to_string()); }

}  // namespace tarnel::fb
