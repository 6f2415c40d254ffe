#pragma once
// `BufferMut<T>`: the growable, uniquely owned counterpart of `Buffer<T>`.
// Memory is taken from the general allocator with no alignment demand and
// enough slack to advance the start to the wanted boundary: fresh buffers
// start at a multiple of max(alignment, 256), grown ones at their alignment.

#include "tarnel/buffer/buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <span>
#include <utility>

namespace tarnel {

namespace detail {
inline constexpr uint64_t LARGE_START_ALIGNMENT = 256;

// `capacity` bytes after the start, which lies at a multiple of `start`.
GrowableBytes allocate_aligned(size_t capacity, Alignment start);
// `len` zero bytes in use (zeroed by the allocator), starting at a multiple of `start`.
GrowableBytes allocate_zeroed(size_t len, Alignment start);
// The same, or an error ("memory allocation of {} bytes failed") where those
// throw `AllocationFailed`.
TarnelResult<GrowableBytes> try_allocate(size_t count, size_t element_size, Alignment start, bool zeroed);
// Moves `bytes` to a block with room for `needed` bytes in use, starting at a
// multiple of `alignment`; the capacity at least doubles.
void grow(GrowableBytes& bytes, Alignment alignment, size_t needed);
// Advances the start of an empty region to a multiple of `alignment`.
void align_empty(GrowableBytes& bytes, Alignment alignment);
size_t checked_mul(size_t a, size_t b);
size_t checked_add(size_t a, size_t b);
[[noreturn]] void stop_copy_alignment();
[[noreturn]] void stop_split_capacity(uint64_t capacity, uint64_t at);
[[noreturn]] void stop_split_alignment(uint64_t at, uint64_t alignment);
}  // namespace detail

// The error that a fallible allocation of `count` elements of `element_size`
// bytes gives without asking the allocator (an overflow, more than the
// machine's memory), for callers sized by outside input that allocate later
// through paths that stop.
TarnelResult<void> check_allocation(size_t count, size_t element_size);

template <BufferElement T>
class BufferMut {
 public:
  static constexpr size_t ELEMENT_SIZE = sizeof(T);
  static constexpr Alignment element_alignment() noexcept { return Alignment::of<T>(); }

  // No memory yet; the first append allocates.
  BufferMut() noexcept = default;

  static BufferMut empty() { return with_capacity(0); }
  static BufferMut empty_aligned(Alignment alignment) { return with_capacity_aligned(0, alignment); }
  static BufferMut with_capacity(size_t capacity) { return with_capacity_aligned(capacity, element_alignment()); }
  // Room for `capacity` elements. `large_start` puts the start at a multiple
  // of 256; only builders of many small blocks clear it. Stops when
  // `alignment` does not align to the element alignment.
  static BufferMut with_capacity_aligned(size_t capacity, Alignment alignment, bool large_start = true) {
    if (!alignment.aligns_to(element_alignment())) [[unlikely]]
      detail::stop_alignment_below_element(alignment.bytes(), element_alignment().bytes());
    const Alignment start = large_start ? std::max(alignment, Alignment(detail::LARGE_START_ALIGNMENT)) : alignment;
    return BufferMut(detail::allocate_aligned(detail::checked_mul(capacity, ELEMENT_SIZE), start), 0, alignment);
  }
  // For sizes that come from outside input: an error, never a stop, when
  // the memory cannot be had (the count times the element size overflows,
  // exceeds the machine's memory, or the system refuses it).
  static TarnelResult<BufferMut> try_with_capacity(size_t capacity) {
    return try_with_capacity_aligned(capacity, element_alignment());
  }
  static TarnelResult<BufferMut> try_with_capacity_aligned(size_t capacity, Alignment alignment) {
    if (!alignment.aligns_to(element_alignment())) [[unlikely]]
      return TarnelError::other("Given alignment is not aligned to type T");
    const Alignment start = std::max(alignment, Alignment(detail::LARGE_START_ALIGNMENT));
    TN_ASSIGN_OR_RETURN(GrowableBytes bytes, detail::try_allocate(capacity, ELEMENT_SIZE, start, false));
    return BufferMut(std::move(bytes), 0, alignment);
  }
  // `len` copies of `value`, or the error of `try_with_capacity`.
  static TarnelResult<BufferMut> try_full(T value, size_t len) {
    TN_ASSIGN_OR_RETURN(BufferMut out, try_with_capacity(len));
    out.push_n(value, len);
    return out;
  }
  static TarnelResult<BufferMut> try_zeroed(size_t len) {
    const Alignment start = std::max(element_alignment(), Alignment(detail::LARGE_START_ALIGNMENT));
    TN_ASSIGN_OR_RETURN(GrowableBytes bytes, detail::try_allocate(len, ELEMENT_SIZE, start, true));
    bytes.set_len(len * ELEMENT_SIZE);
    return BufferMut(std::move(bytes), len, element_alignment());
  }
  static BufferMut zeroed(size_t len) { return zeroed_aligned(len, element_alignment()); }
  static BufferMut zeroed_aligned(size_t len, Alignment alignment) {
    const Alignment start = std::max(alignment, Alignment(detail::LARGE_START_ALIGNMENT));
    return BufferMut(detail::allocate_zeroed(detail::checked_mul(len, ELEMENT_SIZE), start), len, alignment);
  }
  static BufferMut full(T value, size_t len) {
    BufferMut out = with_capacity(len);
    out.push_n(value, len);
    return out;
  }
  static BufferMut copy_from(std::span<const T> values) { return copy_from_aligned(values, element_alignment()); }
  static BufferMut copy_from_aligned(std::span<const T> values, Alignment alignment) {
    if (!alignment.aligns_to(element_alignment())) [[unlikely]]
      detail::stop_copy_alignment();
    BufferMut out = with_capacity_aligned(values.size(), alignment);
    out.extend_from_slice(values);
    return out;
  }
  static BufferMut copy_from_aligned(const Buffer<T>& buffer, Alignment alignment) {
    return copy_from_aligned(buffer.as_slice(), alignment);
  }

  BufferMut(BufferMut&&) noexcept = default;
  BufferMut& operator=(BufferMut&&) noexcept = default;
  BufferMut(const BufferMut&) = delete;
  BufferMut& operator=(const BufferMut&) = delete;

  // A new buffer with the same capacity, alignment and elements.
  BufferMut clone() const {
    BufferMut out = with_capacity_aligned(capacity(), alignment_);
    out.extend_from_slice(as_slice());
    return out;
  }

  size_t len() const noexcept { return length_; }
  bool is_empty() const noexcept { return length_ == 0; }
  size_t capacity() const noexcept { return bytes_.capacity() / ELEMENT_SIZE; }
  Alignment alignment() const noexcept { return alignment_; }
  T* data() noexcept { return reinterpret_cast<T*>(bytes_.data()); }
  const T* data() const noexcept { return reinterpret_cast<const T*>(bytes_.data()); }
  std::span<const T> as_slice() const noexcept { return {data(), length_}; }
  std::span<T> as_mut_slice() noexcept { return {data(), length_}; }
  T& operator[](size_t i) noexcept { return data()[i]; }
  const T& operator[](size_t i) const noexcept { return data()[i]; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + length_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + length_; }
  // Bytes the allocator handed out for the underlying block (diagnostics and tests).
  size_t allocation_size() const noexcept { return bytes_.allocation_size(); }

  // The room after the elements in use, for kernels that write first and
  // `set_len` after.
  std::span<T> spare_capacity() noexcept { return {data() + length_, capacity() - length_}; }
  // The caller guarantees `len <= capacity()` and that elements up to it are written.
  void set_len(size_t len) noexcept {
    length_ = len;
    bytes_.set_len(len * ELEMENT_SIZE);
  }
  void truncate(size_t len) noexcept {
    if (len < length_) set_len(len);
  }
  void clear() noexcept { set_len(0); }

  // Guarantees room for `additional` more elements; only growth is a call.
  void reserve(size_t additional) {
    if (additional > (bytes_.capacity() - bytes_.len()) / ELEMENT_SIZE) [[unlikely]]
      detail::grow(bytes_, alignment_, detail::checked_mul(detail::checked_add(length_, additional), ELEMENT_SIZE));
  }
  void push(T value) {
    reserve(1);
    copy_bytes(data() + length_, &value, ELEMENT_SIZE);
    set_len(length_ + 1);
  }
  void push_n(T value, size_t n) {
    reserve(n);
    T* out = data() + length_;
    for (size_t i = 0; i < n; ++i) copy_bytes(out + i, &value, ELEMENT_SIZE);
    set_len(length_ + n);
  }
  void extend_from_slice(std::span<const T> values) {
    reserve(values.size());
    copy_bytes(data() + length_, values.data(), values.size() * ELEMENT_SIZE);
    set_len(length_ + values.size());
  }
  template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, T>
  void extend(R&& values) {
    if constexpr (std::ranges::sized_range<R>) reserve(static_cast<size_t>(std::ranges::size(values)));
    for (auto&& v : values) push(static_cast<T>(v));
  }

  // This buffer recording `alignment`; copied only when its start is not a multiple of it.
  BufferMut aligned(Alignment alignment) && {
    if (alignment.is_aligned(bytes_.data())) {
      alignment_ = alignment;
      return std::move(*this);
    }
    return copy_from_aligned(as_slice(), alignment);
  }

  Buffer<T> freeze() && noexcept {
    const size_t length = std::exchange(length_, 0);
    return Buffer<T>::unchecked(std::move(bytes_).freeze(), length, alignment_);
  }

  // The same memory as bytes, keeping the alignment.
  BufferMut<uint8_t> into_byte_buffer() && noexcept {
    const size_t n = std::exchange(length_, 0) * ELEMENT_SIZE;
    return BufferMut<uint8_t>(std::move(bytes_), n, alignment_);
  }

  // Advances the start of an empty byte buffer to a multiple of `alignment`.
  void align_empty(Alignment alignment)
    requires(sizeof(T) == 1)
  {
    detail::align_empty(bytes_, alignment);
  }

  // Keeps bytes [0, at) and returns [at, capacity); both keep the one allocation alive.
  BufferMut split_off(size_t at)
    requires(sizeof(T) == 1)
  {
    if (at > bytes_.capacity()) [[unlikely]]
      detail::stop_split_capacity(bytes_.capacity(), at);
    if (at % alignment_.bytes() != 0) [[unlikely]]
      detail::stop_split_alignment(at, alignment_.bytes());
    const size_t tail_len = length_ > at ? length_ - at : 0;
    GrowableBytes tail = bytes_.split_off(at);
    length_ = std::min(length_, at);
    return BufferMut(std::move(tail), tail_len, alignment_);
  }

 private:
  template <BufferElement U>
  friend class Buffer;
  template <BufferElement U>
  friend class BufferMut;

  BufferMut(GrowableBytes bytes, size_t length, Alignment alignment) noexcept
      : bytes_(std::move(bytes)), length_(length), alignment_(alignment) {
    bytes_.set_len(length * ELEMENT_SIZE);
  }

  GrowableBytes bytes_;
  size_t length_ = 0;
  Alignment alignment_ = element_alignment();
};

using ByteBufferMut = BufferMut<uint8_t>;

// Buffer<T>'s constructors and conversions that allocate.

template <BufferElement T>
Buffer<T> Buffer<T>::copy_from(std::span<const T> values) {
  return BufferMut<T>::copy_from(values).freeze();
}

template <BufferElement T>
Buffer<T> Buffer<T>::zeroed_aligned(size_t len, Alignment alignment) {
  return BufferMut<T>::zeroed_aligned(len, alignment).freeze();
}

template <BufferElement T>
Buffer<T> Buffer<T>::full(T value, size_t len) {
  return BufferMut<T>::full(value, len).freeze();
}

template <BufferElement T>
std::optional<BufferMut<T>> Buffer<T>::try_into_mut() && {
  std::optional<GrowableBytes> growable = std::move(bytes_).try_into_growable();
  if (!growable) return std::nullopt;
  return BufferMut<T>(std::move(*growable), std::exchange(length_, 0), alignment_);
}

template <BufferElement T>
BufferMut<T> Buffer<T>::into_mut() && {
  if (std::optional<BufferMut<T>> reused = std::move(*this).try_into_mut()) return std::move(*reused);
  BufferMut<T> copy = BufferMut<T>::copy_from_aligned(as_slice(), alignment_);
  *this = Buffer();
  return copy;
}

template <BufferElement T>
Buffer<T> Buffer<T>::aligned(Alignment alignment) && {
  if (alignment.is_aligned(bytes_.address())) {
    alignment_ = alignment;
    return std::move(*this);
  }
  Buffer<T> copy = BufferMut<T>::copy_from_aligned(as_slice(), alignment).freeze();
  *this = Buffer();
  return copy;
}

}  // namespace tarnel
