#pragma once
// A device allocation backed by host memory, for the paths that only a device
// buffer takes. Each copy to the host is fresh memory, as a real device's is;
// copies can be made to fail.

#include <memory>

#include "tarnel/buffer/buffer_handle.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel::test {

class FakeDevice final : public DeviceBuffer {
 public:
  explicit FakeDevice(ByteBuffer bytes, bool copy_fails = false) : bytes_(std::move(bytes)), copy_fails_(copy_fails) {}

  static BufferHandle handle(ByteBuffer bytes, bool copy_fails = false) {
    return BufferHandle(std::make_shared<const FakeDevice>(std::move(bytes), copy_fails));
  }

  bool eq_device(const DeviceBuffer& other) const override {
    const auto* fake = dynamic_cast<const FakeDevice*>(&other);
    return fake != nullptr && fake->bytes_ == bytes_;
  }
  void hash_device(Hasher& hasher) const override {
    hasher.write_u64(bytes_.len());
    hasher.write_bytes(bytes_.as_slice());
  }
  size_t len() const override { return bytes_.len(); }
  std::shared_ptr<const DeviceBuffer> slice(size_t start, size_t end) const override {
    return std::make_shared<const FakeDevice>(bytes_.slice_unaligned(start, end), copy_fails_);
  }
  TarnelResult<ByteBuffer> copy_to_host(Alignment alignment) const override {
    if (copy_fails_) return TarnelError::other("device unreachable");
    return BufferMut<uint8_t>::copy_from_aligned(bytes_.as_slice(), alignment).freeze().into_byte_buffer();
  }
  TarnelResult<std::shared_ptr<const DeviceBuffer>> aligned(Alignment alignment) const override {
    return std::shared_ptr<const DeviceBuffer>(
        std::make_shared<const FakeDevice>(ByteBuffer(bytes_).aligned(alignment), copy_fails_));
  }

 private:
  ByteBuffer bytes_;
  bool copy_fails_;
};

}  // namespace tarnel::test
