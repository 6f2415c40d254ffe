#pragma once
// `ArcSwap<T>`: an atomically swappable pointer to an immutable, reference-
// counted T. Loads take no lock and, in the common case, touch no shared
// reference count: a reader records the pointer in one of its thread's debt
// slots instead, and a writer that retires a value pays the debts still
// recorded against it by taking references on the readers' behalf before it
// drops its own. Writers never wait for a lock.
//
// A published value is never modified; `rcu` publishes a changed copy with
// compare-and-swap and retries from the latest value when another writer won.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tarnel {

namespace swap_detail {

struct NodeBase {
  std::atomic<std::size_t> refs{1};
  void (*destroy)(NodeBase*) noexcept;
};

template <class T>
struct Node final : NodeBase {
  template <class... Args>
  explicit Node(Args&&... args) : value(std::forward<Args>(args)...) {
    destroy = [](NodeBase* n) noexcept { delete static_cast<Node*>(n); };
  }
  T value;
};

using DebtSlot = std::atomic<std::uintptr_t>;

inline void release(NodeBase* node) noexcept {
  if (node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) node->destroy(node);
}

// A slot of the calling thread now holding `node` as a debt, or none when no
// memory is left for one.
DebtSlot* claim_slot(NodeBase* node) noexcept;
// Takes a reference on behalf of every reader still indebted to `node`.
void pay_debts(NodeBase* node) noexcept;

// The untyped core; owns one reference to the current node.
class AtomicNode {
 public:
  explicit AtomicNode(NodeBase* initial) noexcept : ptr_(initial) {}
  AtomicNode(const AtomicNode&) = delete;
  AtomicNode& operator=(const AtomicNode&) = delete;
  ~AtomicNode();

  // The current node and the slot that records the debt, or a null slot
  // when the caller holds a full reference instead.
  std::pair<NodeBase*, DebtSlot*> load() const noexcept;
  // Installs `desired` (taking over its reference) if the current node is `expected`.
  bool compare_and_swap(const NodeBase* expected, NodeBase* desired) noexcept;
  void store(NodeBase* desired) noexcept;

 private:
  void retire(NodeBase* old) noexcept;
  std::atomic<NodeBase*> ptr_;
};

}  // namespace swap_detail

template <class T>
class ArcSwap {
 public:
  // Keeps the loaded value alive, even after newer values are published or the
  // ArcSwap itself is gone. Move-only; may be released on any thread.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : node_(std::exchange(other.node_, nullptr)), slot_(std::exchange(other.slot_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        reset();
        node_ = std::exchange(other.node_, nullptr);
        slot_ = std::exchange(other.slot_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { reset(); }

    const T& operator*() const noexcept { return static_cast<const swap_detail::Node<T>*>(node_)->value; }
    const T* operator->() const noexcept { return &**this; }
    const T* get() const noexcept { return &**this; }

   private:
    friend class ArcSwap;
    Guard(swap_detail::NodeBase* node, swap_detail::DebtSlot* slot) noexcept : node_(node), slot_(slot) {}
    void reset() noexcept {
      if (node_ == nullptr) return;
      auto expected = reinterpret_cast<std::uintptr_t>(node_);
      // A failed clear means a writer paid the debt: we now own a reference.
      if (slot_ == nullptr || !slot_->compare_exchange_strong(expected, 0, std::memory_order_seq_cst))
        swap_detail::release(node_);
      node_ = nullptr;
      slot_ = nullptr;
    }
    swap_detail::NodeBase* node_ = nullptr;
    swap_detail::DebtSlot* slot_ = nullptr;
  };

  explicit ArcSwap(T initial) : core_(new swap_detail::Node<T>(std::move(initial))) {}

  Guard load() const noexcept {
    auto [node, slot] = core_.load();
    return Guard(node, slot);
  }

  void store(T value) { core_.store(new swap_detail::Node<T>(std::move(value))); }

  // Publishes `desired` only if the current value is still the one `expected` holds.
  bool compare_and_swap(const Guard& expected, T desired) {
    auto* node = new swap_detail::Node<T>(std::move(desired));
    if (core_.compare_and_swap(expected.node_, node)) return true;
    swap_detail::release(node);
    return false;
  }

  // Publishes `make_next(current)`; on contention retries from the latest value,
  // so no update is lost.
  template <class F>
  void rcu(F&& make_next) {
    for (;;) {
      Guard current = load();
      if (compare_and_swap(current, make_next(*current))) return;
    }
  }

 private:
  swap_detail::AtomicNode core_;
};

}  // namespace tarnel
