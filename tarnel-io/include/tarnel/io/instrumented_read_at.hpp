#pragma once
// `InstrumentedReadAt` wraps a byte source and records, for every read, its
// length ("tarnel.io.read.size"), the bytes requested
// ("tarnel.io.read.total_size") and its duration ("tarnel.io.read.duration")
// in a `ReadMetrics` that several wrappers may share. A failed read records
// its length too; a read dropped before it completed records only its
// duration. When the last holder drops a `ReadMetrics` it logs a summary at
// debug level.

#include <memory>
#include <vector>

#include <tarnel/metrics/metrics.hpp>

#include "tarnel/io/read_at.hpp"

namespace tarnel {

class ReadMetrics {
 public:
  ReadMetrics(std::shared_ptr<Histogram> sizes, std::shared_ptr<Counter> total_size, std::shared_ptr<Timer> durations);
  // Registers the three metrics under their names with `tags`.
  static std::shared_ptr<ReadMetrics> registered(MetricsRegistry& registry, std::vector<Tag> tags);
  ~ReadMetrics();

  const std::shared_ptr<Histogram>& sizes() const { return sizes_; }
  const std::shared_ptr<Counter>& total_size() const { return total_size_; }
  const std::shared_ptr<Timer>& durations() const { return durations_; }

  // The lines of the summary logged at release.
  std::vector<std::string> report_lines() const;

 private:
  std::shared_ptr<Histogram> sizes_;
  std::shared_ptr<Counter> total_size_;
  std::shared_ptr<Timer> durations_;
};

class InstrumentedReadAt final : public TarnelReadAt {
 public:
  InstrumentedReadAt(TarnelReadAtRef inner, std::shared_ptr<ReadMetrics> metrics)
      : inner_(std::move(inner)), metrics_(std::move(metrics)) {}

  std::string_view uri() const override { return inner_->uri(); }
  std::optional<CoalesceWindow> coalesce_window() const override { return inner_->coalesce_window(); }
  std::size_t concurrency() const override { return inner_->concurrency(); }
  bool reads_in_place() const override { return inner_->reads_in_place(); }
  asio::awaitable<TarnelResult<uint64_t>> size() const override { return inner_->size(); }
  asio::awaitable<TarnelResult<BufferHandle>> read_at(uint64_t offset, uint64_t length,
                                                      Alignment alignment) const override;
  asio::awaitable<TarnelResult<std::vector<BufferHandle>>> read_ranges(std::vector<ReadRange> ranges,
                                                                       Alignment alignment) const override;

 private:
  TarnelReadAtRef inner_;
  std::shared_ptr<ReadMetrics> metrics_;
};

}  // namespace tarnel
