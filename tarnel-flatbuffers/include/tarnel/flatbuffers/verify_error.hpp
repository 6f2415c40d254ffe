#pragma once
// The error of a failed flatbuffer verification: what went wrong, where in
// the bytes, and the path of fields, union members and vector elements that
// led there (innermost first).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/utils/utf8.hpp>
#include <tarnel/error/error.hpp>

namespace tarnel::fb {

enum class VerifyErrorKind : uint8_t {
  MissingRequiredField,
  InconsistentUnion,
  Utf8Error,
  MissingNullTerminator,
  Unaligned,
  RangeOutOfBounds,
  SignedOffsetOutOfBounds,
  TooManyTables,
  ApparentSizeTooLarge,
  DepthLimitReached,
};

struct TraceStep {
  enum class Kind : uint8_t { TableField, UnionVariant, VectorElement };
  Kind kind{};
  std::string_view name{};  // field or union member; empty for a vector element
  size_t index = 0;       // vector element
  size_t position = 0;

  bool operator==(const TraceStep&) const = default;
};

// Names are views of the static schema descriptions, never of the bytes.
struct VerifyError {
  VerifyErrorKind kind{};
  size_t position = 0;          // Unaligned, SignedOffsetOutOfBounds; start of a range
  size_t end = 0;               // end of a range (exclusive)
  int32_t soffset = 0;          // SignedOffsetOutOfBounds
  std::string_view type_name{};   // Unaligned: expected type; MissingRequiredField: field; union: tag field
  std::string_view value_name{};  // InconsistentUnion: member field
  tarnel::Utf8Error utf8{};     // Utf8Error, relative to the string's first byte
  std::vector<TraceStep> trace{};

  // The first line describes the error; each trace step follows on a line
  // of its own, starting with a tab.
  std::string to_string() const;
  // Kind FlatBuffers: "Flat buffers error: " and the text above.
  TarnelError to_tarnel_error() const;
};

}  // namespace tarnel::fb
