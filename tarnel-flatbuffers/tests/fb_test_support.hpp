#pragma once
// Byte images for verifier tests: hand-assembled buffers, finished builders,
// and copies in exactly-sized 8-aligned blocks so that ASan sees any read
// past the end.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include "tarnel/flatbuffers/verifier.hpp"

namespace tarnel::fb::testing {

// A little-endian buffer written field by field at chosen positions.
class ByteImage {
 public:
  explicit ByteImage(size_t size) : bytes_(size, 0) {}
  ByteImage& u8(size_t at, uint8_t v) { return put(at, v); }
  ByteImage& u16(size_t at, uint16_t v) { return put(at, v); }
  ByteImage& u32(size_t at, uint32_t v) { return put(at, v); }
  ByteImage& i32(size_t at, int32_t v) { return put(at, v); }
  ByteImage& u64(size_t at, uint64_t v) { return put(at, v); }
  ByteImage& text(size_t at, std::string_view s) {
    std::memcpy(bytes_.data() + at, s.data(), s.size());
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  template <class T>
  ByteImage& put(size_t at, T v) {
    std::memcpy(bytes_.data() + at, &v, sizeof v);
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

// An 8-aligned heap block of exactly the bytes' length.
class AlignedBytes {
 public:
  explicit AlignedBytes(std::span<const uint8_t> bytes)
      : size_(bytes.size()), data_(static_cast<uint8_t*>(::operator new(size_, std::align_val_t{8}))) {
    if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
  }
  std::span<const uint8_t> span() const { return {data_.get(), size_}; }
  std::span<uint8_t> mutable_span() { return {data_.get(), size_}; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t{8}); }
  };
  size_t size_;
  std::unique_ptr<uint8_t, Free> data_;
};

template <class T>
std::vector<uint8_t> finish(::flatbuffers::FlatBufferBuilder& builder, ::flatbuffers::Offset<T> root) {
  builder.Finish(root);
  const uint8_t* data = builder.GetBufferPointer();
  return {data, data + builder.GetSize()};
}

// The verification error text, or "ok".
inline std::string verify_text(std::span<const uint8_t> bytes, const TableSchema& root,
                               const VerifierOptions& options = {}) {
  AlignedBytes copy(bytes);
  auto error = find_verify_error(copy.span(), root, options);
  return error ? error->to_string() : "ok";
}

}  // namespace tarnel::fb::testing
