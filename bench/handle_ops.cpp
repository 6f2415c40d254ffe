// Operations on array handles that must never allocate: clone, type tests,
// downcasts, slot and child access. The binary counts every global operator
// new; each benchmark reports the allocations per iteration of its loop
// ("allocs_per_iter", expected 0) and the time per operation. `children()`,
// which builds a vector, is the control that shows the counter counts.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace {
std::atomic<uint64_t> g_allocations{0};

void* counted_alloc(std::size_t size, std::size_t align) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = align <= alignof(std::max_align_t) ? std::malloc(size)
                                               : std::aligned_alloc(align, (size + align - 1) / align * align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size, 0); }
void* operator new[](std::size_t size) { return counted_alloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace tarnel {
namespace {

// A nullable primitive array, so slot 0 holds a validity array.
ArrayRef nullable_primitive() {
  const BoolArray valid = BoolArray::from_bools({true, false, true, true}, Validity::non_nullable());
  return PrimitiveArray::from_values<int64_t>({1, 2, 3, 4}, Validity::from_array(valid.array())).into_array();
}

// Runs `op` in the timed loop and reports the allocations it made per iteration.
template <class Op>
void run_counted(benchmark::State& state, Op op) {
  const ArrayRef array = nullable_primitive();
  const uint64_t before = g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) op(array);
  const uint64_t made = g_allocations.load(std::memory_order_relaxed) - before;
  state.counters["allocs_per_iter"] =
      benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}

void BM_Clone(benchmark::State& state) {
  run_counted(state, [](const ArrayRef& a) {
    ArrayRef copy = a;
    benchmark::DoNotOptimize(copy);
  });
}

void BM_IsHit(benchmark::State& state) {
  run_counted(state, [](const ArrayRef& a) { benchmark::DoNotOptimize(a.is<Primitive>()); });
}

void BM_IsMiss(benchmark::State& state) {
  run_counted(state, [](const ArrayRef& a) { benchmark::DoNotOptimize(a.is<VarBinView>()); });
}

void BM_DataIfHit(benchmark::State& state) {
  run_counted(state, [](const ArrayRef& a) { benchmark::DoNotOptimize(a.data_if<Primitive>()); });
}

void BM_DataIfMiss(benchmark::State& state) {
  run_counted(state, [](const ArrayRef& a) { benchmark::DoNotOptimize(a.data_if<Bool>()); });
}

void BM_SlotRead(benchmark::State& state) {
  run_counted(state, [](const ArrayRef& a) {
    const ArrayRef& slot = a.slots()[0];
    benchmark::DoNotOptimize(slot.len());
  });
}

void BM_SlotClone(benchmark::State& state) {
  run_counted(state, [](const ArrayRef& a) {
    ArrayRef slot = a.slots()[0];
    benchmark::DoNotOptimize(slot);
  });
}

void BM_NthChild(benchmark::State& state) {
  run_counted(state, [](const ArrayRef& a) { benchmark::DoNotOptimize(a.nth_child(0)); });
}

void BM_TypedHandle(benchmark::State& state) {
  run_counted(state, [](const ArrayRef& a) {
    const std::optional<PrimitiveArray> typed = PrimitiveArray::from_array(a);
    benchmark::DoNotOptimize(typed->as_slice<int64_t>().data());
  });
}

// The control: a vector per call, so one allocation per iteration.
void BM_ChildrenVector(benchmark::State& state) {
  run_counted(state, [](const ArrayRef& a) { benchmark::DoNotOptimize(a.children()); });
}

BENCHMARK(BM_Clone);
BENCHMARK(BM_IsHit);
BENCHMARK(BM_IsMiss);
BENCHMARK(BM_DataIfHit);
BENCHMARK(BM_DataIfMiss);
BENCHMARK(BM_SlotRead);
BENCHMARK(BM_SlotClone);
BENCHMARK(BM_NthChild);
BENCHMARK(BM_TypedHandle);
BENCHMARK(BM_ChildrenVector);

}  // namespace
}  // namespace tarnel
