#pragma once
// When a flat reader reads the rows a mask keeps by parts (the byte ranges
// they need) rather than its segment whole: a session setting, so that a
// caller whose segments are dear to read (or a test) can move the line.

#include <cstdint>
#include <string_view>

#include <tarnel/utils/debug.hpp>

namespace tarnel {

struct PartialReads {
  static constexpr std::string_view type_path = "tarnel_layout::session::PartialReads";

  // Rows are read by parts only where the whole read would read at least
  // this many bytes of the segment for each of them: below that, decoding
  // them out of the whole segment costs less than the parts' rounds, ranges
  // and rebuilt nodes. Measured in process on a loaded machine with the files
  // in the page cache, by parts against whole, when a segment's reads still
  // went through the file's I/O loop (medians of 5 to 9 alternating runs):
  // the sum of one column of 30M flights (12-bit integers, 390 kB segments
  // of 262,144 rows, splits of 87,000) under filters keeping 0.01% and 0.1%
  // of the rows took 1.03 and 1.45 times as long; every column of 10M rows
  // of the generated table (segments of 200-300 kB) under filters keeping
  // 0.001%, 0.01%, 0.1% and 0.5%: 0.7-0.8, 0.8-0.9, 0.85-1.0 and 1.1-1.3
  // times; 8 kB a row was the line then. Read in place, on the thread that
  // awaits them, the parts' reads cost a system call each, and the line
  // moved to 1 kB a row (31 alternating runs under a load of 40 to 50):
  // at 0.1% and 0.07% the sum of one column took 0.92 and 0.95 times the
  // processor time, every column at 0.1% 0.81 times; 1,000 rows of 1M by
  // file_row_number 0.100 s against 0.140 s; at 1% nothing changes (the
  // rows are read whole either way).
  static constexpr uint64_t kDefaultWholeBytesPerRow = uint64_t{1} << 10;

  uint64_t whole_bytes_per_row = kDefaultWholeBytesPerRow;

  // PartialReads { whole_bytes_per_row: 1024 }
  void fmt_debug(DebugWriter& w) const {
    w.record("PartialReads").field("whole_bytes_per_row", whole_bytes_per_row).finish();
  }
};

}  // namespace tarnel
