#pragma once
// Verification of a flatbuffer against a table description, before any field
// is read. After success, every table, vector and string reachable from the
// root through the described fields lies inside the bytes, aligned relative
// to their start, so the generated accessors may read it without checks
// (given a base address aligned to 8). Safe on arbitrary bytes; work and
// memory are bounded by the limits.

#include <cstdint>
#include <optional>
#include <span>

#include <flatbuffers/flatbuffers.h>

#include <tarnel/error/error.hpp>
#include <tarnel/flatbuffers/schema.hpp>
#include <tarnel/flatbuffers/verify_error.hpp>

namespace tarnel::fb {

struct VerifierOptions {
  uint64_t max_depth = 64;                       // nested tables, the root counting 1
  uint64_t max_tables = 1'000'000;               // table visits in all
  uint64_t max_apparent_size = uint64_t{1} << 31;  // bytes of all items checked
  bool ignore_missing_null_terminator = false;
};

// The first violation in `bytes` read as a buffer whose root table is `root`,
// or none.
std::optional<VerifyError> find_verify_error(std::span<const uint8_t> bytes, const TableSchema& root,
                                             const VerifierOptions& options = {});

// As `find_verify_error`, the violation as an error of kind FlatBuffers.
TarnelResult<void> verify_flatbuffer(std::span<const uint8_t> bytes, const TableSchema& root,
                                     const VerifierOptions& options = {});

// Base alignment that the generated accessors need for aligned reads.
inline constexpr size_t kFlatbufferBaseAlignment = 8;

// The root table of `bytes` after verification. The bytes must start on an
// 8-byte boundary (a caller's duty: copy them when they do not).
template <class T>
TarnelResult<const T*> verified_root(std::span<const uint8_t> bytes, const TableSchema& root,
                                     const VerifierOptions& options = {}) {
  TN_ASSERT(reinterpret_cast<uintptr_t>(bytes.data()) % kFlatbufferBaseAlignment == 0,
            "flatbuffer bytes start on an 8-byte boundary");
  TN_TRY(verify_flatbuffer(bytes, root, options));
  return ::flatbuffers::GetRoot<T>(bytes.data());
}

// The table of type `T` at `position` of verified bytes.
template <class T>
const T* table_at(std::span<const uint8_t> bytes, size_t position) {
  TN_ASSERT(position < bytes.size(), "table position lies inside the flatbuffer");
  return reinterpret_cast<const T*>(bytes.data() + position);
}

// The position of a table (as returned by the generated accessors) in `bytes`.
inline size_t table_position(std::span<const uint8_t> bytes, const void* table) {
  auto at = reinterpret_cast<uintptr_t>(table);
  auto base = reinterpret_cast<uintptr_t>(bytes.data());
  TN_ASSERT(at >= base && at - base < bytes.size(), "table lies inside the flatbuffer");
  return static_cast<size_t>(at - base);
}

}  // namespace tarnel::fb
