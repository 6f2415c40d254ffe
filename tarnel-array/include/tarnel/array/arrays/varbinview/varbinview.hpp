#pragma once
// View arrays: the canonical form of Utf8 and Binary columns. One 16-byte
// `BinaryView` per row in a views buffer; values longer than 12 bytes live in
// shared data buffers. Kernels reorder and select rows by copying views and
// keep the data buffers shared; only compaction drops unreferenced bytes.
// Slot 0 holds the validity.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_binary_view.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/buffer/buffer_handle.hpp"

namespace tarnel {

class ArrayKernels;
class Mask;

// The shared, immutable list of an array's data buffers.
using DataBuffers = std::shared_ptr<const std::vector<BufferHandle>>;

DataBuffers make_data_buffers(std::vector<BufferHandle> buffers);
DataBuffers make_data_buffers(std::vector<ByteBuffer> buffers);

struct VarBinViewData {
  DataBuffers buffers;  // never null
  BufferHandle views;   // 16 bytes per row; on the host it starts at a multiple of 16

  size_t nbuffers() const { return buffers->size(); }
  // Data buffer `i` in host memory (shared); stops when out of range or on a device.
  const ByteBuffer& buffer(size_t i) const;
  // The views in host memory; stops with "expected host buffer" otherwise.
  std::span<const BinaryView> host_views() const;
  // The bytes of row `i`, sharing memory with the array.
  ByteBuffer bytes_at(uint64_t i) const;
  // Equal data buffers and views (by content when `precise`, else by identity).
  bool array_eq(const VarBinViewData& other, bool precise) const;

  // Full validation (a validity array read with `ctx`), then the data (the
  // host buffers wrapped in handles).
  static TarnelResult<VarBinViewData> try_new(Buffer<BinaryView> views, std::vector<ByteBuffer> buffers,
                                              const DType& dtype, const Validity& validity, ExecutionCtx& ctx);
  // Shape checks only (views length and alignment), then the data.
  static TarnelResult<VarBinViewData> try_new_handle(BufferHandle views, DataBuffers buffers, const DType& dtype,
                                                     const Validity& validity);
  // Nullability, dtype, and for every row that counts: buffer index, offsets,
  // prefix and (Utf8) UTF-8 of its value. A validity array is executed with `ctx`.
  static TarnelResult<void> validate(std::span<const BinaryView> views, std::span<const ByteBuffer> buffers,
                                     const DType& dtype, const Validity& validity, ExecutionCtx& ctx);
  // The same with the validity already executed: `valid` has a row per view.
  static TarnelResult<void> validate(std::span<const BinaryView> views, std::span<const ByteBuffer> buffers,
                                     const DType& dtype, const Validity& validity, const Mask& valid);

  // VarBinViewData { buffers: [..], views: BufferHandle(..) }
  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct VarBinView {
  using Data = VarBinViewData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::varbinview::vtable::VarBinView";
  static constexpr bool kCanonical = true;
  static Id id();

  // `VarBinViewArray::check_slots`.
  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static BufferHandle buffer(const Data& data, size_t index);
  static std::optional<std::string> buffer_name(const Data& data, size_t index);
  static size_t nbuffers(const Data& data) { return data.nbuffers() + 1; }
  static TarnelResult<Data> with_buffers(const Data& data, const ArrayRef& array, std::vector<BufferHandle> buffers);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
};

// The parts of a view array, each shared, from which a changed array is rebuilt.
struct VarBinViewParts {
  Validity validity;
  DType dtype;
  DataBuffers buffers;
  BufferHandle views;
};

// A typed handle over a view array.
class VarBinViewArray {
 public:
  static Id id() { return VarBinView::id(); }

  // Constructors for views the caller built correctly: only the dtype is
  // checked (a stop for anything but Utf8 and Binary).
  static VarBinViewArray new_unchecked(Buffer<BinaryView> views, std::vector<ByteBuffer> buffers, DType dtype,
                                       Validity validity);
  static VarBinViewArray new_handle_unchecked(BufferHandle views, DataBuffers buffers, DType dtype,
                                              Validity validity);
  // The step both end with: length from the views, validity into slot 0.
  static VarBinViewArray into_array(DType dtype, VarBinViewData data, Validity validity);
  // Fully validated (a validity array read with `ctx`).
  static TarnelResult<VarBinViewArray> try_new(Buffer<BinaryView> views, std::vector<ByteBuffer> buffers,
                                               DType dtype, Validity validity, ExecutionCtx& ctx);
  // Values given as text or bytes (absent = null), packed into one data buffer.
  static VarBinViewArray from_values(std::span<const std::optional<std::string_view>> values, DType dtype);

  // One validity slot, views for exactly `len` rows, a Utf8 or Binary type
  // (in this order), and a validity array of `len` rows.
  static TarnelResult<void> check_slots(const VarBinViewData& data, const DType& dtype, uint64_t len,
                                        std::span<const ArrayRef> slots);
  // Buffer order: the data buffers ("buffer_{i}"), then the views ("views");
  // an index past the views stops.
  static std::string buffer_name(const VarBinViewData& data, size_t index);
  static BufferHandle buffer(const VarBinViewData& data, size_t index);
  std::string buffer_name(size_t index) const { return buffer_name(data(), index); }
  BufferHandle buffer(size_t index) const { return buffer(data(), index); }

  // The handle viewed as a view array, if it is one.
  static std::optional<VarBinViewArray> from_array(ArrayRef array);
  static VarBinViewParts from_array_ref(const ArrayRef& array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const DType& dtype() const { return array_.dtype(); }
  const VarBinViewData& data() const { return array_.data<VarBinView>(); }
  const DataBuffers& buffers() const { return data().buffers; }
  const BufferHandle& views_handle() const { return data().views; }
  std::span<const BinaryView> views() const { return data().host_views(); }
  ByteBuffer bytes_at(uint64_t i) const { return data().bytes_at(i); }
  Validity validity() const;

  // ---- kernels (one file each) ------------------------------------------
  // Rows gathered by integer indices; data buffers shared (take.cpp).
  TarnelResult<VarBinViewArray> take(const ArrayRef& indices, ExecutionCtx& ctx) const;
  // Each row from this array where `mask` is true, else from `if_false` (zip.cpp).
  TarnelResult<VarBinViewArray> zip(const VarBinViewArray& if_false, const ArrayRef& mask, ExecutionCtx& ctx) const;
  // Nullability casts: the executing form and the reduce rule (cast.cpp).
  TarnelResult<std::optional<ArrayRef>> cast(const DType& target, ExecutionCtx& ctx) const;
  TarnelResult<std::optional<ArrayRef>> cast_reduce(const DType& target) const;
  // Rows set to null where `mask` (a boolean array) is false (mask.cpp).
  TarnelResult<ArrayRef> mask(const ArrayRef& mask) const;
  // Rows [start, end), sharing views and data buffers (slice.cpp).
  TarnelResult<ArrayRef> slice(uint64_t start, uint64_t end) const;
  // The array itself, or a copy whose data buffers hold little unused (compact.cpp).
  TarnelResult<VarBinViewArray> compact_buffers(ExecutionCtx& ctx) const;
  TarnelResult<VarBinViewArray> compact_with_threshold(double threshold, ExecutionCtx& ctx) const;
  // The rows `kept` selects laid out as a producer that held only those
  // rows lays them, the others empty views, under `validity` (packed.cpp):
  // each kept value longer than a view holds back to back in row order in
  // the data buffers (the next buffer where one would pass
  // `max_buffer_len`) and no other byte there, each view's unused bytes
  // zero. A string array so laid is a function of its rows alone. Rows laid
  // so already keep their views (the same memory) and buffers, but for the
  // empty buffers a producer left after them. Views and buffers on the host.
  VarBinViewArray packed(const Mask& kept, Validity validity) const;

 private:
  explicit VarBinViewArray(ArrayRef array) : array_(std::move(array)) {}
  // How many data buffers the kept rows are laid out in as `packed` lays
  // them, every later buffer being empty; none when they are not.
  std::optional<size_t> packed_buffers(const Mask& kept) const;
  ArrayRef array_;
};

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::VarBinView>::table;
