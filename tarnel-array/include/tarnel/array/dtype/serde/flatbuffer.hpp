#pragma once
// Logical types in their flatbuffer form (`DType::write_flatbuffer`,
// `DType::from_flatbuffer`). A buffer is verified once, when it is read; the
// struct field types inside it stay there as `FlatbufferViewedDType`s, which
// decode their table again on every use without verifying again.

#include <cstddef>
#include <cstdint>

#include <flatbuffers/flatbuffers.h>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/buffer/byte_buffer.hpp"
#include "tarnel/flatbuffers/dtype.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

// One `DType` table of a verified logical-type buffer. Clones share the bytes
// and the session.
class FlatbufferViewedDType final : public ViewedDType {
 public:
  // `flatbuffer` must have passed verification as a whole and start on an
  // 8-byte boundary; `flatbuffer_loc` is the position of a `DType` table in it.
  FlatbufferViewedDType(ByteBuffer flatbuffer, size_t flatbuffer_loc, TarnelSession session)
      : flatbuffer_(std::move(flatbuffer)), flatbuffer_loc_(flatbuffer_loc), session_(std::move(session)) {}

  TarnelResult<DType> decode() const override;
  void fmt_debug(DebugWriter& w) const override;

  const ByteBuffer& flatbuffer() const { return flatbuffer_; }
  size_t flatbuffer_loc() const { return flatbuffer_loc_; }
  const TarnelSession& session() const { return session_; }

 private:
  ByteBuffer flatbuffer_;
  size_t flatbuffer_loc_;
  TarnelSession session_;
};

// The most a builder may hold; flatbuffer offsets are signed 32-bit.
inline constexpr size_t kMaxFlatbufferSize = FLATBUFFERS_MAX_BUFFER_SIZE;

namespace dtype_serde_detail {
// `DType::write_flatbuffer` with a chosen ceiling on the builder's size, so
// the refusal of an oversized type can be tested without gigabytes.
TarnelResult<::flatbuffers::Offset<fb::dtype::DType>> write_dtype_flatbuffer(const DType& dtype,
                                                                             ::flatbuffers::FlatBufferBuilder& fbb,
                                                                             size_t max_size);
}  // namespace dtype_serde_detail

}  // namespace tarnel
