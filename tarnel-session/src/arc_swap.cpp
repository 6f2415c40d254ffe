// Debt slots of the swappable pointer. Each thread owns a record of slots; only
// the owner writes a non-zero value into a slot, while readers releasing a
// guard (on any thread) and paying writers only clear slots. Records and their
// blocks are never freed: a record is handed to the next new thread when its
// thread exits, and a guard moved elsewhere keeps its slot valid.
//
// Correctness rests on one order: a reader stores its debt, then re-reads the
// pointer; a writer swaps the pointer, then scans the slots (all sequentially
// consistent). Either the writer sees the debt and pays it, or the reader sees
// the new pointer and withdraws.
//
// A thread for which no slot can be allocated borrows one of a few shared
// slots for the moment it takes a full reference. Nothing here needs the
// C library to allocate for a thread: its exit is seen through a key's
// destructor, not a thread-local object's, whose registration allocates and
// ends the process when that fails.
#include "tarnel/session/arc_swap.hpp"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <new>

namespace tarnel::swap_detail {

namespace {

constexpr std::size_t kSlotsPerBlock = 8;
// A thread holding more guards than this many blocks' slots takes full
// references for the rest: finding a free slot walks the thread's blocks, and
// thousands held at once (a context per column of a wide table) made each
// load cost the number held.
constexpr std::size_t kBlocksPerThread = 8;
constexpr std::size_t kSharedSlots = 64;

struct alignas(64) SlotBlock {
  DebtSlot slots[kSlotsPerBlock] = {};
  std::atomic<SlotBlock*> next{nullptr};  // appended only by the owner thread
};

struct ThreadRecord {
  std::atomic<bool> in_use{true};
  SlotBlock first;
  std::atomic<ThreadRecord*> next{nullptr};
};

std::atomic<ThreadRecord*> g_records{nullptr};
// Claimed by any thread (compare-and-swap from zero), held only while a full
// reference is taken.
DebtSlot g_shared_slots[kSharedSlots] = {};

ThreadRecord* acquire_record() noexcept {
  for (ThreadRecord* r = g_records.load(std::memory_order_acquire); r != nullptr;
       r = r->next.load(std::memory_order_acquire)) {
    bool free = false;
    if (!r->in_use.load(std::memory_order_relaxed) &&
        r->in_use.compare_exchange_strong(free, true, std::memory_order_acquire))
      return r;
  }
  auto* r = new (std::nothrow) ThreadRecord();
  if (r == nullptr) return nullptr;
  ThreadRecord* head = g_records.load(std::memory_order_relaxed);
  do {
    r->next.store(head, std::memory_order_relaxed);
  } while (!g_records.compare_exchange_weak(head, r, std::memory_order_release, std::memory_order_relaxed));
  return r;
}

thread_local constinit ThreadRecord* t_record = nullptr;

void release_record(void* record) noexcept {
  static_cast<ThreadRecord*>(record)->in_use.store(false, std::memory_order_release);
  t_record = nullptr;
}

// The key whose destructor hands a thread's record back as the thread ends;
// none when the process has no key left (records are then kept for good).
struct RecordKey {
  pthread_key_t key{};
  bool made = false;
};
const RecordKey& record_key() noexcept {
  static const RecordKey key = [] {
    RecordKey made;
    made.made = pthread_key_create(&made.key, release_record) == 0;
    return made;
  }();
  return key;
}

// This thread's record, or none when no memory is left for one.
ThreadRecord* this_thread_record() noexcept {
  if (t_record != nullptr) [[likely]]
    return t_record;
  ThreadRecord* r = acquire_record();
  if (r == nullptr) return nullptr;
  t_record = r;
  // Without the key's value (no room for it) the record stays this thread's for good.
  if (const RecordKey& key = record_key(); key.made) (void)pthread_setspecific(key.key, r);
  return r;
}

DebtSlot& claim_shared_slot(std::uintptr_t value) noexcept {
  for (std::size_t i = 0;; i = (i + 1) % kSharedSlots) {
    std::uintptr_t expected = 0;
    if (g_shared_slots[i].compare_exchange_strong(expected, value, std::memory_order_seq_cst)) return g_shared_slots[i];
    // Each is held for a few instructions only.
    if (i + 1 == kSharedSlots) sched_yield();
  }
}

void pay_slot(DebtSlot& slot, NodeBase* node, std::uintptr_t value) noexcept {
  if (slot.load(std::memory_order_seq_cst) != value) return;
  node->refs.fetch_add(1, std::memory_order_relaxed);
  std::uintptr_t expected = value;
  // Lost the race against the reader's own release: take the reference back.
  // The caller's reference keeps the count above zero.
  if (!slot.compare_exchange_strong(expected, 0, std::memory_order_seq_cst))
    node->refs.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

// None also when the thread holds a debt in every slot it may keep.
DebtSlot* claim_slot(NodeBase* node) noexcept {
  const auto value = reinterpret_cast<std::uintptr_t>(node);
  ThreadRecord* record = this_thread_record();
  if (record == nullptr) return nullptr;
  SlotBlock* block = &record->first;
  for (std::size_t blocks = 1;; ++blocks) {
    for (DebtSlot& slot : block->slots) {
      if (slot.load(std::memory_order_relaxed) == 0) {
        slot.store(value, std::memory_order_seq_cst);
        return &slot;
      }
    }
    SlotBlock* next = block->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      if (blocks == kBlocksPerThread) return nullptr;
      next = new (std::nothrow) SlotBlock();
      if (next == nullptr) return nullptr;
      next->slots[0].store(value, std::memory_order_seq_cst);
      block->next.store(next, std::memory_order_release);
      return &next->slots[0];
    }
    block = next;
  }
}

void pay_debts(NodeBase* node) noexcept {
  const auto value = reinterpret_cast<std::uintptr_t>(node);
  for (ThreadRecord* r = g_records.load(std::memory_order_acquire); r != nullptr;
       r = r->next.load(std::memory_order_acquire)) {
    for (SlotBlock* b = &r->first; b != nullptr; b = b->next.load(std::memory_order_acquire)) {
      for (DebtSlot& slot : b->slots) pay_slot(slot, node, value);
    }
  }
  for (DebtSlot& slot : g_shared_slots) pay_slot(slot, node, value);
}

AtomicNode::~AtomicNode() { retire(ptr_.load(std::memory_order_acquire)); }

std::pair<NodeBase*, DebtSlot*> AtomicNode::load() const noexcept {
  for (;;) {
    NodeBase* node = ptr_.load(std::memory_order_seq_cst);
    const auto value = reinterpret_cast<std::uintptr_t>(node);
    DebtSlot* own = claim_slot(node);
    DebtSlot* slot = own != nullptr ? own : &claim_shared_slot(value);
    const bool current = ptr_.load(std::memory_order_seq_cst) == node;
    if (current && own != nullptr) return {node, own};
    // The debt keeps the node alive while a full reference is taken: a
    // writer that retired it meanwhile has paid the debt or will.
    if (current) node->refs.fetch_add(1, std::memory_order_relaxed);
    // Withdraw the debt. If a writer already paid it, the reference it took
    // is ours; replaced meanwhile, the node may be another that merely reuses
    // the address, so drop it rather than return it.
    std::uintptr_t expected = value;
    if (!slot->compare_exchange_strong(expected, 0, std::memory_order_seq_cst)) release(node);
    if (current) return {node, nullptr};
  }
}

bool AtomicNode::compare_and_swap(const NodeBase* expected, NodeBase* desired) noexcept {
  NodeBase* current = const_cast<NodeBase*>(expected);
  if (!ptr_.compare_exchange_strong(current, desired, std::memory_order_seq_cst)) return false;
  retire(current);
  return true;
}

void AtomicNode::store(NodeBase* desired) noexcept { retire(ptr_.exchange(desired, std::memory_order_seq_cst)); }

void AtomicNode::retire(NodeBase* old) noexcept {
  pay_debts(old);
  release(old);
}

}  // namespace tarnel::swap_detail
