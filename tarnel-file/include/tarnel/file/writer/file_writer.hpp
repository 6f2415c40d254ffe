#pragma once
// Writing one stream of arrays as one file: the magic, the segments the
// layout strategy produces (written as they arrive, in sequence order), then
// the end of the file. The strategy runs as its own task on the session's
// runtime; the segment channel between them holds at most one buffer.

#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>

#include "tarnel/array/stats/stat.hpp"
#include "tarnel/file/footer/file_layout.hpp"
#include "tarnel/file/writer/array_stream.hpp"
#include "tarnel/io/write.hpp"
#include "tarnel/layout/strategy.hpp"

namespace tarnel {

struct WrittenFile {
  FileLayout file_layout;
  uint64_t size = 0;
};

class TarnelWriteOptions {
 public:
  // Writes with the standard write strategy (WriteStrategyBuilder's, made
  // as the write begins) unless `with_strategy` gives another, the logical
  // type embedded.
  explicit TarnelWriteOptions(TarnelSession session);

  TarnelWriteOptions with_strategy(LayoutStrategyRef strategy) && {
    strategy_ = std::move(strategy);
    return std::move(*this);
  }
  // The statistics gathered per top-level field; none gives a file without
  // statistics.
  TarnelWriteOptions with_file_stats(std::vector<Stat> stats) && {
    file_stats_ = std::move(stats);
    return std::move(*this);
  }
  TarnelWriteOptions with_omit_dtype(bool omit) && {
    omit_dtype_ = omit;
    return std::move(*this);
  }

  // Writes the whole file to `target`, which the caller owns, keeps open and
  // finishes (commit, shutdown) afterwards.
  asio::awaitable<TarnelResult<WrittenFile>> write(TarnelWrite& target, ArrayStreamPtr stream) &&;

 private:
  TarnelSession session_;
  LayoutStrategyRef strategy_;
  std::vector<Stat> file_stats_ = {Stat::Min, Stat::Max, Stat::Sum, Stat::NullCount, Stat::NaNCount};
  uint64_t max_variable_stat_bytes_ = 64;
  bool omit_dtype_ = false;
};

}  // namespace tarnel
