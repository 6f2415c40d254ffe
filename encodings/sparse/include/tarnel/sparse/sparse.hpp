#pragma once
// Sparse arrays: `len` rows that all hold one fill value except the rows
// named by the patches (ascending stored indices, one value each, and an
// offset subtracted from every index). Slots: 0 "patch_indices",
// 1 "patch_values", 2 "patch_chunk_offsets" (empty unless the patches carry
// chunk offsets). One buffer, "fill_value", holds the serialized fill value.
//
// Invariants of every array built through a checked constructor or read from
// a file: the fill value, the patch values and the array share one type
// (nullability included); the indices are non-nullable unsigned integers;
// there is at least one patch and no more patches than rows; the patches
// cover exactly the array's rows. A file's indices are also checked to be
// strictly increasing and inside the rows once, when the node is read.
// Operations whose result would hold no patch answer a constant array.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <tarnel/array/array/adapter.hpp>
#include <tarnel/array/patches/patches.hpp>
#include <tarnel/array/scalar/scalar.hpp>

namespace tarnel {

struct SparseData {
  uint64_t array_len = 0;
  PatchesData patches_data{};
  Scalar fill_value;

  // Checks that the patch values are of the fill value's type.
  static TarnelResult<SparseData> try_new(const Patches& patches, Scalar fill_value);

  // SparseData { array_len: 8, patches_data: PatchesData { ... }, fill_value: 0u32 }
  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct Sparse {
  using Data = SparseData;
  static constexpr std::string_view type_name = "tarnel_sparse::Sparse";
  static Id id();

  // The checks of a rebuild from parts (new slots, a file's node).
  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  // A sparse boolean array over the same indices: nothing is expanded.
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  // One search among the patches.
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static std::vector<BufferHandle> buffers(const Data& data);
  static std::vector<std::string> buffer_names(const Data&) { return {"fill_value"}; }
  static size_t nbuffers(const Data&) { return 1; }
  static TarnelResult<Data> with_buffers(const Data& data, const ArrayRef& array, std::vector<BufferHandle> buffers);
  // "fill_value: 7"
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Casts and negations move onto the fill value and the patch values (sparse_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Expansion to the canonical form (canonical/sparse_execute.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class SparseArray {
 public:
  static Id id() { return Sparse::id(); }

  // Checked construction from indices and values at offset 0.
  static TarnelResult<ArrayRef> try_new(ArrayRef indices, ArrayRef values, uint64_t len, Scalar fill_value);
  // From existing patches; checks only that values and fill share a type.
  static TarnelResult<ArrayRef> try_new_from_patches(const Patches& patches, Scalar fill_value);
  // From patches of an existing sparse array: no check at all.
  static ArrayRef from_patches_unchecked(const Patches& patches, Scalar fill_value);
  // The checks of a rebuild from parts: fill type, patch length, values type.
  static TarnelResult<void> validate(const Patches& patches, const Scalar& fill_value, const DType& dtype,
                                     uint64_t len);

  // The handle viewed as a sparse array, if it is one.
  static std::optional<SparseArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  const SparseData& data() const { return array_.data<Sparse>(); }
  const Scalar& fill_value() const { return data().fill_value; }
  uint64_t len() const { return array_.len(); }
  // Rebuilt from the record and the slots on every call.
  Patches patches() const;

  // Row selections that stay sparse (sparse_slice.cpp, sparse_filter.cpp, sparse_take.cpp).
  TarnelResult<ArrayRef> slice(uint64_t start, uint64_t end, ExecutionCtx& ctx) const;
  TarnelResult<ArrayRef> filter(const Mask& mask, ExecutionCtx& ctx) const;
  TarnelResult<ArrayRef> take(const ArrayRef& codes, ExecutionCtx& ctx) const;

 private:
  explicit SparseArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// The patches of a sparse handle (a stop when it is not one).
Patches sparse_patches(const ArrayRef& array);

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Sparse>::table;
