// The statistics region: one `ArrayStats` table per field.

#include <fmt/format.h>

#include "tarnel/array/serde/array_stats.hpp"
#include "tarnel/file/footer/file_statistics.hpp"

namespace tarnel {

// Entries are matched to fields by position alone, so a count that differs from the type's is
// refused before any entry is read.
TarnelResult<FileStatistics> FileStatistics::from_flatbuffer(const fb::footer::FileStatistics& table,
                                                             const DType& dtype, const TarnelSession& session) {
  const auto* entries = table.field_stats();
  // An absent vector counts as no entries, which only a struct without fields accepts.
  const uint32_t n = entries == nullptr ? 0 : entries->size();
  std::vector<StatsSet> stats;
  std::vector<DType> dtypes;
  if (dtype.is_struct()) {
    const StructFields& fields = dtype.as_struct_fields();
    if (n != fields.size()) {
      return TarnelError::assertion_failed(
          fmt::format("array_stats.len() != struct_fields.nfields(): {} != {}", n, fields.size()));
    }
    for (uint32_t i = 0; i < n; ++i) {
      TN_ASSIGN_OR_RETURN(DType field, fields.dtypes()[i].value());
      // The set is read against the field's type, so `field` is moved into `dtypes` only
      // afterwards.
      TN_ASSIGN_OR_RETURN(StatsSet set, read_stats_flatbuffer(*fb::field_stats_entry(table, i), field, session));
      stats.push_back(std::move(set));
      dtypes.push_back(std::move(field));
    }
  } else {
    if (n != 1) return TarnelError::assertion_failed(fmt::format("array_stats.len() != 1: {} != {}", n, 1));
    TN_ASSIGN_OR_RETURN(StatsSet set, read_stats_flatbuffer(*fb::field_stats_entry(table, 0), dtype, session));
    stats.push_back(std::move(set));
    dtypes.push_back(dtype);
  }
  // Both vectors grew in step, so an index means the same field in each, as `get` needs.
  return FileStatistics(std::make_shared<const std::vector<StatsSet>>(std::move(stats)),
                        std::make_shared<const std::vector<DType>>(std::move(dtypes)));
}

::flatbuffers::Offset<fb::footer::FileStatistics> FileStatistics::write_flatbuffer(
    ::flatbuffers::FlatBufferBuilder& fbb) const {
  // Each table is written in full before the vector is begun, because FlatBuffers cannot nest one
  // object in another under construction. The entries keep the order of `stats_`, which is how
  // `from_flatbuffer` finds the field of each.
  std::vector<::flatbuffers::Offset<fb::footer::FieldStatsEntry>> entries;
  entries.reserve(stats_->size());
  for (const StatsSet& set : *stats_) {
    // Each entry is an `ArrayStats` table; the schema names it by a stand-in.
    entries.emplace_back(write_stats_flatbuffer(fbb, set).o);
  }
  const auto vector = fbb.CreateVector(entries);
  return fb::footer::CreateFileStatistics(fbb, vector);
}

}  // namespace tarnel
