#pragma once
// Foreign arrays: a node of an encoding that no registered plug-in serves,
// kept as it was read (identifier, metadata bytes, buffers, children) when
// the session allows unknown plug-ins. It is held, displayed, listed and
// written back like any array, but its values cannot be read: executing it
// and asking for a value fail with an error naming the identifier.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tarnel/array/array/adapter.hpp"

namespace tarnel {

struct ForeignArrayData {
  std::vector<uint8_t> metadata;      // exactly as read
  std::vector<BufferHandle> buffers;  // in file order

  void fmt_debug(DebugWriter& w) const;
};

// The traits of the one table that every foreign array shares; the
// identifier each array carries is the one read from the file.
struct Foreign {
  using Data = ForeignArrayData;
  static constexpr std::string_view type_name = "tarnel_array::array::foreign::ForeignArray";
  // Only a placeholder: foreign parts always carry their own identifier.
  static Id id();

  // Nothing is known of the children: every slot list is accepted.
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static std::vector<BufferHandle> buffers(const Data& data) { return data.buffers; }
  static std::vector<std::string> buffer_names(const Data& data);
  static TarnelResult<Data> with_buffers(const Data& data, const ArrayRef& array, std::vector<BufferHandle> buffers);
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class ForeignArray {
 public:
  // Never fails: a foreign array has no checks of its own.
  static TarnelResult<ArrayRef> try_new(Id encoding, DType dtype, uint64_t len, std::vector<uint8_t> metadata,
                                        std::vector<BufferHandle> buffers, ArraySlots children);

  // The handle viewed as a foreign array, if it is one.
  static std::optional<ForeignArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  std::span<const uint8_t> metadata() const { return data().metadata; }
  std::span<const BufferHandle> buffers() const { return data().buffers; }

 private:
  explicit ForeignArray(ArrayRef array) : array_(std::move(array)) {}
  const ForeignArrayData& data() const { return array_.data<Foreign>(); }
  ArrayRef array_;
};

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Foreign>::table;
