// DuckDB's ungrouped aggregation once one thread's combine has failed.
//
// Each of DuckDB's threads combines its part of an ungrouped aggregate into
// the statement's one global state, one thread at a time, and so do the
// tasks that finish its DISTINCT aggregates (`CombineDistinct`). string_agg's
// combine records the larger size of its buffer before it reallocates it:
// when that reallocation fails for want of memory, the state keeps its old
// buffer under a size it never got, and the next thread's combine, already
// waiting for its turn, writes past the buffer (a segmentation fault inside
// the combine, or a heap broken for the freeing of the statement's states).
// Here each combine takes one lock of the program's first, and a global
// state whose combine failed is combined into no more: the threads that come
// after it fail with its error, which is the statement's anyway.
//
// Defined in the program, these three take the place of DuckDB's own, which
// they call: its library reaches them through its table of symbols, as it
// reaches the program's `operator new`.
#include <dlfcn.h>

#include <duckdb/execution/operator/aggregate/ungrouped_aggregate_state.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

namespace {

using duckdb::DistinctAggregateData;
using duckdb::GlobalUngroupedAggregateState;
using duckdb::LocalUngroupedAggregateState;
using duckdb::UngroupedAggregateState;

#define TN_COMBINE_SYMBOL "_ZN6duckdb29GlobalUngroupedAggregateState7CombineERNS_28LocalUngroupedAggregateStateE"
#define TN_COMBINE_DISTINCT_SYMBOL                                                                    \
  "_ZN6duckdb29GlobalUngroupedAggregateState15CombineDistinctERNS_28LocalUngroupedAggregateStateERNS_" \
  "21DistinctAggregateDataE"
#define TN_DESTROY_SYMBOL "_ZN6duckdb23UngroupedAggregateStateD1Ev"

using CombineFunction = void (*)(GlobalUngroupedAggregateState*, LocalUngroupedAggregateState&);
using CombineDistinctFunction = void (*)(GlobalUngroupedAggregateState*, LocalUngroupedAggregateState&,
                                         DistinctAggregateData&);
using DestroyFunction = void (*)(UngroupedAggregateState*);

template <class Function>
Function duckdbs(const char* symbol) {
  void* function = ::dlsym(RTLD_NEXT, symbol);
  if (function == nullptr) std::terminate();  // not the library this program was built with
  return reinterpret_cast<Function>(function);
}

// Found as the program loads, when nothing has run out yet.
const CombineFunction duckdbs_combine = duckdbs<CombineFunction>(TN_COMBINE_SYMBOL);
const CombineDistinctFunction duckdbs_combine_distinct =
    duckdbs<CombineDistinctFunction>(TN_COMBINE_DISTINCT_SYMBOL);
const DestroyFunction duckdbs_destroy = duckdbs<DestroyFunction>(TN_DESTROY_SYMBOL);

// The global states whose combine failed, by their aggregate state, with
// the failure; a state forgets its entry as it is destroyed. Statements of
// their own fail one at a time, so a few entries are plenty; a full table
// reuses its oldest.
struct FailedCombine {
  const UngroupedAggregateState* state = nullptr;
  std::exception_ptr error;
};
constexpr std::size_t kFailedCombines = 16;
std::mutex combining;  // taken for each combine, and for the table
std::array<FailedCombine, kFailedCombines> failed_combines;
std::size_t next_failed = 0;
std::atomic<std::size_t> failed_held{0};

// Runs `combine` into `global` unless a combine into it failed before,
// whose failure it then is; one that fails now is remembered.
template <class Combine>
void combine_unless_failed(GlobalUngroupedAggregateState* global, Combine&& combine) {
  const std::lock_guard lock(combining);
  for (const FailedCombine& failed : failed_combines) {
    if (failed.state == &global->state) std::rethrow_exception(failed.error);
  }
  try {
    combine();
  } catch (...) {
    FailedCombine& entry = failed_combines[next_failed++ % kFailedCombines];
    if (entry.state == nullptr) failed_held.fetch_add(1, std::memory_order_relaxed);
    entry = FailedCombine{&global->state, std::current_exception()};
    throw;
  }
}

}  // namespace

extern "C" void tn_combine_ungrouped(GlobalUngroupedAggregateState* global, LocalUngroupedAggregateState& local)
    __asm__(TN_COMBINE_SYMBOL);
extern "C" void tn_combine_ungrouped_distinct(GlobalUngroupedAggregateState* global,
                                              LocalUngroupedAggregateState& local, DistinctAggregateData& distinct)
    __asm__(TN_COMBINE_DISTINCT_SYMBOL);
extern "C" void tn_destroy_ungrouped_state(UngroupedAggregateState* state) __asm__(TN_DESTROY_SYMBOL);
// The base-object destructor, one with the complete one in DuckDB's library.
extern "C" void tn_destroy_ungrouped_base(UngroupedAggregateState* state)
    __asm__("_ZN6duckdb23UngroupedAggregateStateD2Ev") __attribute__((alias(TN_DESTROY_SYMBOL)));

extern "C" void tn_combine_ungrouped(GlobalUngroupedAggregateState* global, LocalUngroupedAggregateState& local) {
  combine_unless_failed(global, [&] { duckdbs_combine(global, local); });
}

extern "C" void tn_combine_ungrouped_distinct(GlobalUngroupedAggregateState* global,
                                              LocalUngroupedAggregateState& local, DistinctAggregateData& distinct) {
  combine_unless_failed(global, [&] { duckdbs_combine_distinct(global, local, distinct); });
}

extern "C" void tn_destroy_ungrouped_state(UngroupedAggregateState* state) {
  // Every thread's local state is destroyed here too: the table is looked
  // at only while it holds a failure.
  if (failed_held.load(std::memory_order_relaxed) != 0) {
    const std::lock_guard lock(combining);
    for (FailedCombine& failed : failed_combines) {
      if (failed.state != state) continue;
      failed = FailedCombine{};
      failed_held.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  duckdbs_destroy(state);
}
