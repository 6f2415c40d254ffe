#pragma once
// Compact forms of two shapes of column that generic code builds (a scan's
// row numbers, a zone map's row counts), offered by whichever encoding family
// the session holds for them. Generic code asks here instead of naming an
// encoding; without a family it builds the plain canonical column.
//
// A family registers its maker when its session part runs:
//     offer_runs_form(session, &make_runs);

#include <cstdint>
#include <span>
#include <string_view>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar/pvalue.hpp"
#include "tarnel/session/session.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

struct CompactForms {
  static constexpr std::string_view type_path = "tarnel::CompactForms";

  // Row i holds base + i * multiplier, `len` rows (at least one) of `ptype`.
  using SequenceMaker = TarnelResult<ArrayRef> (*)(PValue base, PValue multiplier, PType ptype,
                                                   Nullability nullability, uint64_t len);
  // Runs: the values of run k cover rows up to (exclusive) `ends[k]`; `len`
  // rows. The parts are checked with `session`.
  using RunsMaker = TarnelResult<ArrayRef> (*)(ArrayRef ends, ArrayRef values, uint64_t len,
                                               const TarnelSession& session);

  SequenceMaker sequence = nullptr;
  RunsMaker runs = nullptr;

  // CompactForms { sequence: true, runs: false }
  void fmt_debug(DebugWriter& w) const {
    w.record("CompactForms").field("sequence", sequence != nullptr).field("runs", runs != nullptr).finish();
  }
};

// Makes the maker the session's (one family per form; a later one replaces it).
void offer_sequence_form(const TarnelSession& session, CompactForms::SequenceMaker maker);
void offer_runs_form(const TarnelSession& session, CompactForms::RunsMaker maker);

// The u64 rows first, first + 1, …: a sequence when the session offers one,
// else a primitive array. `len` is at least one and first + len - 1 fits u64.
TarnelResult<ArrayRef> counting_rows(const TarnelSession& session, uint64_t first, uint64_t len);

// Runs of u64 `values` ending at u64 `ends`: a run-end array when the session
// offers one, else the rows expanded into a primitive array.
TarnelResult<ArrayRef> u64_runs(const TarnelSession& session, std::span<const uint64_t> ends,
                                std::span<const uint64_t> values, uint64_t len);

}  // namespace tarnel
