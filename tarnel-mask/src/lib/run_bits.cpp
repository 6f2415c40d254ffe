#include "run_bits.hpp"

#include <sys/mman.h>

#include <cstring>


#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/error/allocation_failure.hpp>
#include <tarnel/error/error.hpp>

namespace tarnel::mask_detail {
namespace {

// Below this many bytes the allocator's zeroed memory is as cheap.
constexpr size_t kMappedBytes = size_t{256} << 10;

// Anonymous pages of our own, unmapped when the last holder lets go.
class MappedBytes final : public BytesOwner {
 public:
  static MappedBytes* map(size_t size) {
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) [[unlikely]]
      throw AllocationFailed(size);
    return new MappedBytes(static_cast<uint8_t*>(at), size);
  }
  uint8_t* data() const noexcept { return data_; }

 private:
  MappedBytes(uint8_t* data, size_t size) noexcept : data_(data), size_(size) {}
  void destroy() noexcept override {
    ::munmap(data_, size_);
    delete this;
  }

  uint8_t* data_;
  size_t size_;
};

// Sets bits [start, end) of zeroed bytes: the partial bytes bit by bit, the
// whole ones at once.
void set_run(uint8_t* bytes, uint64_t start, uint64_t end) {
  for (; start < end && start % 8 != 0; ++start) bytes[start / 8] |= uint8_t(1u << (start % 8));
  for (; end > start && end % 8 != 0; --end) bytes[(end - 1) / 8] |= uint8_t(1u << ((end - 1) % 8));
  if (start < end) std::memset(bytes + start / 8, 0xFF, (end - start) / 8);
}

}  // namespace

BitBuffer bits_of_runs(uint64_t len, std::span<const MaskSlice> runs) {
  const size_t nbytes = static_cast<size_t>((len + 63) / 64 * 8);
  if (nbytes < kMappedBytes) {
    BitBufferMut bits = BitBufferMut::new_unset(len);
    for (const MaskSlice& run : runs) bits.fill_range(run.first, run.second, true);
    return std::move(bits).freeze();
  }
  MappedBytes* owner = MappedBytes::map(nbytes);
  for (const MaskSlice& run : runs) set_run(owner->data(), run.first, run.second);
  return BitBuffer(ByteBuffer::from_bytes(SharedBytes(owner->data(), nbytes, owner)), len);
}

}  // namespace tarnel::mask_detail
