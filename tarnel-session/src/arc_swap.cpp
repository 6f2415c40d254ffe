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
#include "tarnel/session/arc_swap.hpp"

#include <atomic>

namespace tarnel::swap_detail {

namespace {

constexpr std::size_t kSlotsPerBlock = 8;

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

ThreadRecord* acquire_record() {
  for (ThreadRecord* r = g_records.load(std::memory_order_acquire); r != nullptr;
       r = r->next.load(std::memory_order_acquire)) {
    bool free = false;
    if (!r->in_use.load(std::memory_order_relaxed) &&
        r->in_use.compare_exchange_strong(free, true, std::memory_order_acquire))
      return r;
  }
  auto* r = new ThreadRecord();
  ThreadRecord* head = g_records.load(std::memory_order_relaxed);
  do {
    r->next.store(head, std::memory_order_relaxed);
  } while (!g_records.compare_exchange_weak(head, r, std::memory_order_release, std::memory_order_relaxed));
  return r;
}

thread_local ThreadRecord* t_record = nullptr;
thread_local bool t_exited = false;

struct RecordRelease {
  bool armed = false;
  ~RecordRelease() {
    t_exited = true;
    if (t_record != nullptr) t_record->in_use.store(false, std::memory_order_release);
    t_record = nullptr;
  }
};
thread_local RecordRelease t_release;

ThreadRecord& this_thread_record() {
  if (t_record != nullptr) [[likely]]
    return *t_record;
  ThreadRecord* r = acquire_record();
  // Past this thread's exit handlers (a load from another thread-local's
  // destructor) the record is simply kept for good.
  if (!t_exited) {
    t_release.armed = true;
    t_record = r;
  }
  return *r;
}

}  // namespace

DebtSlot* claim_slot(NodeBase* node) noexcept {
  const auto value = reinterpret_cast<std::uintptr_t>(node);
  SlotBlock* block = &this_thread_record().first;
  for (;;) {
    for (DebtSlot& slot : block->slots) {
      if (slot.load(std::memory_order_relaxed) == 0) {
        slot.store(value, std::memory_order_seq_cst);
        return &slot;
      }
    }
    SlotBlock* next = block->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      next = new SlotBlock();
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
      for (DebtSlot& slot : b->slots) {
        if (slot.load(std::memory_order_seq_cst) != value) continue;
        node->refs.fetch_add(1, std::memory_order_relaxed);
        std::uintptr_t expected = value;
        // Lost the race against the reader's own release: take the reference back.
        // The caller's reference keeps the count above zero.
        if (!slot.compare_exchange_strong(expected, 0, std::memory_order_seq_cst))
          node->refs.fetch_sub(1, std::memory_order_relaxed);
      }
    }
  }
}

AtomicNode::~AtomicNode() { retire(ptr_.load(std::memory_order_acquire)); }

std::pair<NodeBase*, DebtSlot*> AtomicNode::load() const noexcept {
  for (;;) {
    NodeBase* node = ptr_.load(std::memory_order_seq_cst);
    DebtSlot* slot = claim_slot(node);
    if (ptr_.load(std::memory_order_seq_cst) == node) return {node, slot};
    // Replaced meanwhile: withdraw the debt. If a writer already paid it, the
    // reference it took is ours; it may belong to a node that merely reuses
    // the address, so drop it rather than return it.
    auto expected = reinterpret_cast<std::uintptr_t>(node);
    if (!slot->compare_exchange_strong(expected, 0, std::memory_order_seq_cst)) release(node);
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
