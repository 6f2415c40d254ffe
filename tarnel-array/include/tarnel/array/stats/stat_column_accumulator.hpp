#pragma once
// Columns of per-chunk statistics for a file's statistics table: one
// accumulator per (column, statistic) collects one value, or a null, per
// chunk. Max and Min come with a second column telling whether the value was
// truncated; the plain kind never truncates, so that column is all false.

#include <memory>
#include <string>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/stats/stat.hpp"

namespace tarnel {

// Rows a statistics table's builders make room for at first. A COPY …
// PARTITION_BY writes thousands of files at once, most of a chunk or two,
// and room for a thousand rows of every statistic of every column held a
// quarter of a MiB a file; longer tables grow their builders as rows come.
inline constexpr uint64_t kStatRowsReserved = 16;

// Column names and their arrays, of equal length.
struct StatColumns {
  std::vector<std::string> names;
  std::vector<ArrayRef> arrays;
};

class StatColumnAccumulator {
 public:
  virtual ~StatColumnAccumulator() = default;
  virtual Stat stat() const = 0;
  // Appends one chunk's value, of the statistic's type.
  virtual TarnelResult<void> push_value(Scalar value) = 0;
  // Appends a null: the statistic was not available for the chunk.
  virtual void push_null() = 0;
  // Called once, after the last chunk.
  virtual StatColumns finish_columns() = 0;
};

// "max_is_truncated" for Max, "min_is_truncated" for Min, none otherwise.
std::optional<std::string_view> stat_truncation_column(Stat stat);

class PlainStatColumnAccumulator final : public StatColumnAccumulator {
 public:
  // None when the statistic has no type for the column (`stat_dtype`) or
  // the column holds variants.
  static std::unique_ptr<PlainStatColumnAccumulator> try_new(Stat stat, const DType& column);

  Stat stat() const override { return stat_; }
  TarnelResult<void> push_value(Scalar value) override;
  void push_null() override { builder_->append_null(); }
  StatColumns finish_columns() override;

 private:
  PlainStatColumnAccumulator(DType dtype, Stat stat)
      : dtype_(std::move(dtype)), builder_(builder_with_capacity(dtype_, kStatRowsReserved)), stat_(stat) {}

  DType dtype_;  // the statistic's type, nullable
  std::unique_ptr<ArrayBuilder> builder_;
  Stat stat_;
};

}  // namespace tarnel
