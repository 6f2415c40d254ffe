#pragma once
// Statistics in serialized form: a `StatsSet` as one `ArrayStats` flatbuffer
// table (every array node carries one, and a file's statistics are lists of
// them), and the two-byte set of statistic kinds a zone map keeps.
//
// On the wire a precision byte is 0 for Inexact and 1 for Exact, the reverse
// of `Precision`'s order in memory. Min and Max travel at either precision;
// every other statistic only when exact.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <tarnel/flatbuffers/array.hpp>

#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

// Never fails: a boolean or count statistic holding a value of another kind
// is a programming error and stops.
flatbuffers::Offset<fb::array::ArrayStats> write_stats_flatbuffer(flatbuffers::FlatBufferBuilder& builder,
                                                                  const StatsSet& stats);

// The statistics of an array of type `dtype`. Min, Max and Sum are skipped
// when the type has none; a value that does not decode or does not fit the
// statistic's type, or a precision byte other than 0 or 1, is an error.
TarnelResult<StatsSet> read_stats_flatbuffer(const fb::array::ArrayStats& table, const DType& dtype,
                                             const TarnelSession& session);

// Bit k (byte k / 8, least significant bit first) set for each statistic of
// code k; the reverse of `stats_from_bitset`.
std::array<uint8_t, 2> stats_to_bitset(std::span<const Stat> stats);

}  // namespace tarnel
