#pragma once
// Zip of two chunked arrays without re-chunking either: `PairedChunks` walks
// the chunk boundaries of both sides, and every piece is the overlap of one
// chunk of each.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

class ChunkedArray;
class ExecutionCtx;

class PairedChunks {
 public:
  // Rows [start, end) of both arrays, as a slice of one chunk of each side.
  struct Item {
    ArrayRef left;
    ArrayRef right;
    uint64_t start;
    uint64_t end;
  };

  // Both sides must have the same length (a stop otherwise: the zip function
  // array rules it out).
  static PairedChunks make(const ChunkedArray& left, const ChunkedArray& right);

  // The next overlap; none after the last row.
  TarnelResult<std::optional<Item>> next();

 private:
  struct Side {
    std::vector<ArrayRef> chunks;
    size_t chunk = 0;
    uint64_t position = 0;
  };
  PairedChunks(Side left, Side right, uint64_t len);
  static void skip_empty(Side& side);

  Side left_;
  Side right_;
  uint64_t produced_ = 0;
  uint64_t len_;
};

}  // namespace tarnel
