#pragma once
// DuckDB's allocator, its bundled jemalloc, driven through the control entry
// the library exports under its own prefix; and what DuckDB needs of the
// address space where it allocates without checking.

#include <duckdb.hpp>

#include <cstdint>

namespace tarnel::sql {

// What DuckDB's `Allocator::FlushAll` does to its own allocator: the calling
// thread's cache, then the unused pages of every arena.
void release_duckdb_arenas();

// Makes every arena that DuckDB's allocator hands its threads, now. A thread
// that first allocates takes an arena, made then if it is new; made when
// the address space has run out, the allocator uses it before it checks it
// (a crash) instead of failing the allocation. Made while there is room, a
// later thread only takes one.
void make_every_duckdb_arena();

// Whether `bytes` can be allocated now, asked only under a limit on the
// address space (always true without one). DuckDB's Arrow appender writes
// into what `malloc` gave it without checking (a crash once memory has run
// out), so a batch asks first and fails with an error instead.
bool address_space_has_room(uint64_t bytes);

// About what DuckDB's Arrow appender allocates for `rows` rows of `types`,
// twice over: the values of fixed width and the validity, a view or an
// offset of each other value, and room for the bytes behind them.
uint64_t arrow_appender_bytes(const duckdb::vector<duckdb::LogicalType>& types, uint64_t rows);

}  // namespace tarnel::sql
