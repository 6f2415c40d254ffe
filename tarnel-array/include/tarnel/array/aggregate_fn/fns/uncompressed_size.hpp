#pragma once
// "tarnel.uncompressed_size_in_bytes": the bytes an array would take fully
// decoded (fixed-width values at their logical width, 16-byte views plus the
// bytes of the valid rows' values for strings, 8-byte offsets and sizes for
// list views, one validity bit per row where the validity mixes valid and
// null rows): a function of the rows alone, and the entry point
// of the UncompressedSizeInBytes statistic. Every product and sum is checked:
// a size beyond u64 is an error, never a wrapped value.

#include <cstdint>

#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

// "uncompressed size in bytes overflowed u64" (kind Other).
TarnelError size_overflow_error();

// All valid: 0; all null: the bytes of a non-nullable false constant of the
// rows; explicit bits: one bit per row, rounded up to bytes.
TarnelResult<uint64_t> validity_uncompressed_size(const Mask& validity);

// 16 bytes per row, plus a present value of at least 12 bytes once (a
// constant's value is stored once).
TarnelResult<uint64_t> views_uncompressed_size(uint64_t rows, bool value_present, uint64_t value_length);

// The size of one canonical array; children are sized (and cached) through
// `uncompressed_size_in_bytes`.
TarnelResult<uint64_t> canonical_uncompressed_size(const Canonical& array, ExecutionCtx& ctx);

struct UncompressedSizeInBytes {
  using Options = EmptyOptions;
  // Bit-packed parts (boolean values, validities) are kept as rows until
  // the size is asked: rounded batch by batch, rows joined from pieces would
  // cost more than the same rows as one array, and files would follow from
  // where a producer cut its batches.
  struct State {
    uint64_t total = 0;          // bytes
    uint64_t value_bits = 0;     // boolean values
    uint64_t validity_rows = 0;  // rows under a validity
    uint64_t valid_rows = 0;     // of those, the valid ones
  };

  // Every type without a Variant or Union anywhere inside (list elements,
  // struct fields, extension storage); an undecodable field type is not supported.
  static bool supports_dtype(const DType& dtype);

  static Id id();
  static std::optional<DType> return_dtype(const Options&, const DType& input);
  static std::optional<DType> partial_dtype(const Options& o, const DType& d) { return return_dtype(o, d); }
  static State empty_state(const Options&, const DType&) { return {}; }
  // Checked addition; a null partial stops.
  static TarnelResult<void> merge_partial(State& state, Scalar partial);
  static TarnelResult<void> accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx);
  static TarnelResult<Scalar> partial_scalar(const State& state);
};

// The cached exact UncompressedSizeInBytes, else the aggregate's answer, cached as exact.
TarnelResult<uint64_t> uncompressed_size_in_bytes(const ArrayRef& array, ExecutionCtx& ctx);

}  // namespace tarnel
