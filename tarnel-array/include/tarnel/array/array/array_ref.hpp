#pragma once
// The array handle. Every array, whatever its encoding, is one shared record
// (`ArrayData`): the encoding's identifier, logical type, length, child slots
// and statistics cell, followed inline by the encoding's own data record. The
// record carries its encoding's table of operations (`ArrayVTable`), through
// which generic code reaches everything encoding-specific.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/session/id.hpp"
#include "tarnel/utils/ref.hpp"
#include "tarnel/utils/small_vec.hpp"

namespace tarnel {

struct ArrayVTable;
class ArrayRef;
class ArrayData;
class ArrayBuilder;
class ArrayIterator;
class ArrayContext;
class ExecutionCtx;
class Hasher;
class Mask;
class Scalar;
struct SerializeOptions;
class SharedStatsSet;
class StatsSet;
class StatsSetRef;
class TarnelSession;
class Validity;

// An array's ordered child slots; an empty `ArrayRef` is an absent slot. Slot
// indices count every entry, child indices only the present ones.
using ArraySlots = SmallVec<ArrayRef, 4>;

// How data hashing and equality look at buffers.
enum class EqPrecision : uint8_t {
  Identity,  // buffers by address and length
  Value,     // buffers by content
};

class ArrayRef {
 public:
  ArrayRef() noexcept = default;  // an absent slot
  explicit ArrayRef(Ref<const ArrayData> record) noexcept : record_(std::move(record)) {}

  explicit operator bool() const noexcept { return static_cast<bool>(record_); }
  const ArrayData& record() const noexcept { return *record_; }
  const ArrayVTable& vtable() const noexcept;
  Id encoding_id() const noexcept;
  const DType& dtype() const noexcept;
  uint64_t len() const noexcept;
  bool is_empty() const noexcept { return len() == 0; }
  const ArraySlots& slots() const noexcept;
  // Whether this handle holds its record alone (so it may edit it in place).
  bool is_unique() const noexcept { return record_.is_unique(); }
  // Same record (not the same values).
  bool ptr_eq(const ArrayRef& other) const noexcept { return record_ == other.record_; }

  // Type identity: whether the record is encoding E's, and E's data record.
  template <class E>
  bool is() const noexcept;
  template <class E>
  const typename E::Data* data_if() const noexcept;
  template <class E>
  const typename E::Data& data() const;  // stops when the record is of another encoding

  // The statistics of this array (shared by every handle of the record).
  StatsSetRef statistics() const;
  // Moves `set` into the record's statistics cell.
  ArrayRef replace_stats(StatsSet set) &&;

  // ---- children ---------------------------------------------------------
  std::optional<ArrayRef> nth_child(size_t index) const;
  std::vector<ArrayRef> children() const;
  size_t nchildren() const;
  // The slot name of the `index`-th present child; past the children is a stop.
  std::string child_name(size_t index) const;

  // Validating rebuild with new children of the same types and lengths.
  TarnelResult<ArrayRef> with_slots(ArraySlots slots) &&;
  TarnelResult<ArrayRef> with_slot(size_t index, ArrayRef child) &&;
  // Detaches a child for execution; in place when this handle is unique.
  std::pair<ArrayRef, ArrayRef> take_slot_unchecked(size_t index) &&;
  // Puts an executed child back; in place when this handle is unique.
  TarnelResult<ArrayRef> put_slot_unchecked(size_t index, ArrayRef child) &&;

  // ---- values --------------------------------------------------------------
  TarnelResult<Validity> validity() const;
  // The value at `index`; an out-of-range index is an error.
  TarnelResult<Scalar> scalar_at(uint64_t index, ExecutionCtx& ctx) const;
  TarnelResult<void> append_to_builder(ArrayBuilder& builder, ExecutionCtx& ctx) const;

  // A chunked array's chunks in order, any other array once (array_iterator.hpp).
  ArrayIterator to_array_iterator() const;

  // ---- lazy selections (handle_ops.cpp) -------------------------------------
  // Rows [start, stop): the same array for the whole range, an empty
  // canonical array for an empty one, otherwise a slice array as the
  // optimizer leaves it; the source's exact-true order statistics carry over.
  TarnelResult<ArrayRef> slice(uint64_t start, uint64_t stop) const;
  // The rows where `mask` is true: a filter array as the optimizer leaves it.
  TarnelResult<ArrayRef> filter(const Mask& mask) const;
  // The rows at `indices` (an integer array; a null index gives a null row):
  // a dictionary over this array as the optimizer leaves it.
  TarnelResult<ArrayRef> take(const ArrayRef& indices) const;
  // The rows converted to `target`: this array when it already has that type
  // (nullability included), else a lazy cast (scalar_fn/fns/cast/cast.cpp).
  TarnelResult<ArrayRef> cast(const DType& target) const;

  // ---- validity counts (array_validity_counts.cpp) ---------------------------
  // Non-null rows: the cached exact NullCount, else from the validity alone
  // (a validity array is summed), then cached as the exact NullCount.
  TarnelResult<uint64_t> valid_count(ExecutionCtx& ctx) const;
  TarnelResult<uint64_t> invalid_count(ExecutionCtx& ctx) const;
  // No row is null / every row is null; a validity array answers from its
  // minimum / maximum, an unknown answer counting as false.
  TarnelResult<bool> all_valid(ExecutionCtx& ctx) const;
  TarnelResult<bool> all_invalid(ExecutionCtx& ctx) const;
  // An index at or past the length is an error.
  TarnelResult<bool> is_valid(uint64_t index, ExecutionCtx& ctx) const;

  // ---- rewrites and execution ---------------------------------------------
  TarnelResult<std::optional<ArrayRef>> reduce() const;
  TarnelResult<std::optional<ArrayRef>> reduce_parent(const ArrayRef& parent, size_t slot) const;
  // Rewrites to a fixed point with the encodings' own rules and, given a
  // session, its registered parent-reduce functions; none when nothing applied.
  TarnelResult<std::optional<ArrayRef>> optimize(const TarnelSession* session = nullptr) const;
  // `optimize`, or this array when nothing applied.
  TarnelResult<ArrayRef> optimized(const TarnelSession* session = nullptr) const;
  // One execution step, or the array itself when it is canonical.
  TarnelResult<ArrayRef> execute(ExecutionCtx& ctx) &&;

  // ---- buffers of the whole tree (array_buffers.cpp) ------------------------
  // Bytes of every buffer of this array and its descendants (device buffers copied to count).
  uint64_t nbytes() const;
  uint64_t nbuffers_recursive() const;
  // No buffer of the tree lives on a device.
  bool is_host() const;

  // ---- whole-array hashing and equality (array_eq.cpp) -----------------------
  // Encoding, logical type, length, the encoding's data at `precision` and
  // every slot, recursively. Statistics take no part.
  void array_hash(Hasher& hasher, EqPrecision precision) const;
  bool array_eq(const ArrayRef& other, EqPrecision precision) const;

  // ---- serialized form (serde/serialize.cpp) ---------------------------------
  // The buffers of one array message for this tree: first an empty buffer
  // carrying the message alignment (the larger of 8 and every buffer's), then
  // the data buffers with their padding, the flatbuffer and its length; their
  // concatenation is the message. Encodings are numbered through `context`.
  TarnelResult<std::vector<ByteBuffer>> serialize(const ArrayContext& context, const TarnelSession& session,
                                                  const SerializeOptions& options) const;

  // One of the canonical forms (no execution needed for value access).
  bool is_canonical() const noexcept;

  // Debug form: Array { encoding, dtype, len, data: ArrayData { encoding, inner } }
  void fmt_debug(DebugWriter& w) const;

 private:
  friend class ArrayDataAccess;
  Ref<const ArrayData> record_;
};

// The record behind every handle. Immutable once shared; the slots are only
// edited in place by a handle that holds the record alone.
class ArrayData : public RefCounted {
 public:
  const ArrayVTable& vtable() const { return *vtable_; }
  Id encoding() const { return encoding_; }
  const DType& dtype() const { return dtype_; }
  uint64_t len() const { return len_; }
  const ArraySlots& slots() const { return slots_; }
  SharedStatsSet& stats_cell() const { return *stats_; }
  const Ref<SharedStatsSet>& stats_ref() const { return stats_; }

 protected:
  // With a fresh statistics cell.
  ArrayData(const ArrayVTable* vtable, Id encoding, DType dtype, uint64_t len, ArraySlots slots);
  // Sharing another record's statistics cell.
  ArrayData(const ArrayVTable* vtable, Id encoding, DType dtype, uint64_t len, ArraySlots slots,
            const Ref<SharedStatsSet>& stats);
  ~ArrayData() override;

 private:
  friend class ArrayRef;
  friend class ArrayDataAccess;
  const ArrayVTable* vtable_;
  Id encoding_;
  DType dtype_;
  uint64_t len_;
  ArraySlots slots_;
  Ref<SharedStatsSet> stats_;
};

// One encoding's record: the common fields and, inline, the encoding's data.
template <class E>
class ArrayDataOf final : public ArrayData {
 public:
  using Data = typename E::Data;
  ArrayDataOf(const ArrayVTable* vtable, Id encoding, DType dtype, uint64_t len, ArraySlots slots, Data data)
      : ArrayData(vtable, encoding, std::move(dtype), len, std::move(slots)), data(std::move(data)) {}
  ArrayDataOf(const ArrayVTable* vtable, Id encoding, DType dtype, uint64_t len, ArraySlots slots,
              const Ref<SharedStatsSet>& stats, Data data)
      : ArrayData(vtable, encoding, std::move(dtype), len, std::move(slots), stats), data(std::move(data)) {}
  Data data;
};

// An encoding's typed array value before it is shared: its slots, its data
// record, its logical type and its length (and, for encodings that carry
// another's identifier, that identifier).
template <class E>
struct ArrayParts {
  typename E::Data data;
  DType dtype;
  uint64_t len = 0;
  ArraySlots slots;
  std::optional<Id> id;

  ArrayParts with_slots(ArraySlots new_slots) && {
    slots = std::move(new_slots);
    return std::move(*this);
  }
};


inline const ArrayVTable& ArrayRef::vtable() const noexcept { return record_->vtable(); }
inline Id ArrayRef::encoding_id() const noexcept { return record_->encoding(); }
inline const DType& ArrayRef::dtype() const noexcept { return record_->dtype(); }
inline uint64_t ArrayRef::len() const noexcept { return record_->len(); }
inline const ArraySlots& ArrayRef::slots() const noexcept { return record_->slots(); }

// The handles in a canonical predicate and similar places are plain functions.
using DonePredicate = bool (*)(const ArrayRef&);

}  // namespace tarnel
