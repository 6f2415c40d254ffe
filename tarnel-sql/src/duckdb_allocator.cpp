#include "duckdb_allocator.hpp"

#include <duckdb/common/allocator.hpp>

#include <cstddef>
#include <cstdlib>
#include <string>

// No DuckDB header declares them.
extern "C" int duckdb_je_mallctl(const char* name, void* old_value, size_t* old_size, void* new_value,
                                 size_t new_size);
// Whether a thread gets a cache as it first allocates; read-only through
// the control entry, read at each thread's first allocation.
extern "C" bool duckdb_je_opt_tcache;

namespace tarnel::sql {

void release_duckdb_arenas() {
  duckdb_je_mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  // "All arenas" is jemalloc's index 4096.
  duckdb_je_mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
}

duckdb::Allocator& c_heap_allocator() {
  // Never destroyed: what it allocated may be freed as the process ends.
  static duckdb::Allocator& allocator = *new duckdb::Allocator(
      [](duckdb::PrivateAllocatorData*, duckdb::idx_t size) {
        return static_cast<duckdb::data_ptr_t>(std::malloc(size));
      },
      [](duckdb::PrivateAllocatorData*, duckdb::data_ptr_t pointer, duckdb::idx_t) { std::free(pointer); },
      [](duckdb::PrivateAllocatorData*, duckdb::data_ptr_t pointer, duckdb::idx_t, duckdb::idx_t size) {
        return static_cast<duckdb::data_ptr_t>(std::realloc(pointer, size));
      },
      nullptr);
  return allocator;
}

namespace {

// DuckDB's allocator moves the program break when it cannot map memory;
// the C library's heap grows by that break too, and the two then corrupt
// each other ("break adjusted to free malloc space", "corrupted
// double-linked list"). Mapping alone, what it cannot map is DuckDB's
// out-of-memory error.
void map_only(const std::string& arena) {
  const char* disabled = "disabled";
  duckdb_je_mallctl(("arena." + arena + ".dss").c_str(), nullptr, nullptr, &disabled, sizeof(disabled));
}

}  // namespace

void make_every_duckdb_arena() {
  // "All arenas" sets the default of the arenas made from now on.
  map_only("4096");
  unsigned arenas = 0;
  size_t size = sizeof(arenas);
  if (duckdb_je_mallctl("arenas.narenas", &arenas, &size, nullptr, 0) != 0) return;
  unsigned own = 0;
  size = sizeof(own);
  if (duckdb_je_mallctl("thread.arena", &own, &size, nullptr, 0) != 0) return;
  // Binding this thread to an arena makes it; then back to its own.
  for (unsigned arena = 0; arena < arenas; ++arena) {
    duckdb_je_mallctl("thread.arena", nullptr, nullptr, &arena, sizeof(arena));
    map_only(std::to_string(arena));
  }
  duckdb_je_mallctl("thread.arena", nullptr, nullptr, &own, sizeof(own));
}

void leave_new_duckdb_threads_uncached() { __atomic_store_n(&duckdb_je_opt_tcache, false, __ATOMIC_RELAXED); }

}  // namespace tarnel::sql
