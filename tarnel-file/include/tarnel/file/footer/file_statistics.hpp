#pragma once
// The statistics of a whole file: one `StatsSet` per top-level field of its
// struct type (one for the whole column otherwise), next to that field's
// type. Written by the file writer, stored as the statistics region, and
// used to skip a whole file when its statistics disprove a filter.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/expr/expression.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/flatbuffers/footer.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

class StatsSet;

class FileStatistics {
 public:
  // For a struct `dtype` one set per field, else exactly one; anything else
  // is a writer's bug and stops the program.
  FileStatistics(std::shared_ptr<const std::vector<StatsSet>> stats, const DType& dtype);

  // Decodes a verified `FileStatistics` table against the file's type.
  static TarnelResult<FileStatistics> from_flatbuffer(const fb::footer::FileStatistics& table, const DType& dtype,
                                                      const TarnelSession& session);
  // One `ArrayStats` table per field, then the `FileStatistics` table.
  ::flatbuffers::Offset<fb::footer::FileStatistics> write_flatbuffer(::flatbuffers::FlatBufferBuilder& fbb) const;

  size_t size() const;
  const std::vector<StatsSet>& stats() const { return *stats_; }
  const std::vector<DType>& dtypes() const { return *dtypes_; }
  // The statistics and type of field `index`; past the end stops the program.
  std::pair<const StatsSet&, const DType&> get(size_t index) const;

  // True when no row of the file can satisfy `predicate` according to the
  // exact statistics. `struct_fields` names the fields statistics are looked
  // up by (empty for a file whose type is not a struct).
  TarnelResult<bool> can_prune(const Expression& predicate, const DType& dtype, uint64_t row_count,
                               const StructFields& struct_fields, const TarnelSession& session) const;

 private:
  FileStatistics(std::shared_ptr<const std::vector<StatsSet>> stats, std::shared_ptr<const std::vector<DType>> dtypes)
      : stats_(std::move(stats)), dtypes_(std::move(dtypes)) {}

  std::shared_ptr<const std::vector<StatsSet>> stats_;
  std::shared_ptr<const std::vector<DType>> dtypes_;
};

}  // namespace tarnel
