#pragma once
// DuckDB's allocator, its bundled jemalloc, driven through the control entry
// the library exports under its own prefix.

#include <duckdb.hpp>

#include <atomic>
#include <cstdint>

namespace tarnel::sql {

// What DuckDB's `Allocator::FlushAll` does to its own allocator: the calling
// thread's cache, then the unused pages of every arena.
void release_duckdb_arenas();

// DuckDB's freed memory handed back (release_duckdb_arenas) each time the
// bytes counted, from any thread, pass `bytes_per_release`. Its allocator
// keeps what DuckDB frees for DuckDB's own reuse; memory that our code
// allocates (from the C library) cannot take it, and grows beside it.
class DuckDBMemoryRelease {
 public:
  explicit DuckDBMemoryRelease(uint64_t bytes_per_release) : bytes_per_release_(bytes_per_release) {}
  DuckDBMemoryRelease(const DuckDBMemoryRelease&) = delete;
  DuckDBMemoryRelease& operator=(const DuckDBMemoryRelease&) = delete;

  void count(uint64_t bytes) {
    if (counted_.fetch_add(bytes) + bytes < bytes_per_release_) return;
    counted_ = 0;
    release_duckdb_arenas();
  }

 private:
  const uint64_t bytes_per_release_;
  std::atomic<uint64_t> counted_{0};
};

// A DuckDB allocator over the C library's heap, for memory of ours that
// DuckDB's structures hold: handing DuckDB's freed memory back does not
// hand theirs back with it, to be faulted in again as they come and go.
duckdb::Allocator& c_heap_allocator();

// Makes every arena that DuckDB's allocator hands its threads, now. A thread
// that first allocates takes an arena, made then if it is new; made when
// the address space has run out, the allocator uses it before it checks it
// (a crash) instead of failing the allocation. Made while there is room, a
// later thread only takes one.
void make_every_duckdb_arena();

// Makes every thread that first allocates from DuckDB's allocator from now
// on go without a thread cache. A thread's cache is made at its first
// allocation, and when making it fails (the address space has run out) the
// allocator keeps the cache switched on with nothing behind it: the next
// allocation of that thread reads through a null pointer (a crash) instead
// of failing. Without one, each allocation goes to the thread's arena, and
// one that fails is DuckDB's out-of-memory error.
void leave_new_duckdb_threads_uncached();

}  // namespace tarnel::sql
