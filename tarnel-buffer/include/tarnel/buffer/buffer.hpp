#pragma once
// `Buffer<T>`: an immutable run of fixed-width elements over a shared,
// aligned byte region. Cloning, slicing and wrapping never copy elements;
// constructors that allocate go through `BufferMut` (buffer_mut.hpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <initializer_list>
#include <string_view>

#include <tarnel/error/error.hpp>
#include <tarnel/utils/debug.hpp>

#include "tarnel/buffer/alignment.hpp"
#include "tarnel/buffer/arrow_buffer.hpp"
#include "tarnel/buffer/bytes.hpp"

namespace tarnel {

// Elements are plain bytes; their natural alignment is the buffer's element
// alignment (types that need more, like 16-byte views, declare it with alignas).
template <class T>
concept BufferElement = std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool> && !std::is_const_v<T>;

template <BufferElement T>
class BufferMut;

class f16;   // tarnel/utils/f16.hpp
class i256;  // tarnel/utils/i256.hpp

// The element type's name in a buffer's debug form, Buffer<name>. Element
// types of other components specialise it.
template <class T>
struct BufferElementName;
#define TN_BUFFER_ELEMENT_NAME(type, text) \
  template <>                              \
  struct BufferElementName<type> {         \
    static constexpr std::string_view value = text; \
  };
TN_BUFFER_ELEMENT_NAME(uint8_t, "u8")
TN_BUFFER_ELEMENT_NAME(int8_t, "i8")
TN_BUFFER_ELEMENT_NAME(uint16_t, "u16")
TN_BUFFER_ELEMENT_NAME(int16_t, "i16")
TN_BUFFER_ELEMENT_NAME(uint32_t, "u32")
TN_BUFFER_ELEMENT_NAME(int32_t, "i32")
TN_BUFFER_ELEMENT_NAME(uint64_t, "u64")
TN_BUFFER_ELEMENT_NAME(int64_t, "i64")
TN_BUFFER_ELEMENT_NAME(__int128, "i128")
TN_BUFFER_ELEMENT_NAME(unsigned __int128, "u128")
TN_BUFFER_ELEMENT_NAME(float, "f32")
TN_BUFFER_ELEMENT_NAME(double, "f64")
TN_BUFFER_ELEMENT_NAME(f16, "f16")
TN_BUFFER_ELEMENT_NAME(i256, "i256")

namespace detail {
[[noreturn]] void stop_with(const TarnelError& error);
[[noreturn]] void stop_alignment_below_element(uint64_t alignment, uint64_t element);
TarnelError err_alignment_below_element(uint64_t alignment, uint64_t element);
TarnelError err_bytes_alignment_incompatible(uint64_t alignment, uint64_t element);
TarnelError err_bytes_address(uint64_t alignment);
TarnelError err_bytes_length(uint64_t len, uint64_t size);
TarnelError err_range_order(uint64_t start, uint64_t end);
TarnelError err_range_end(uint64_t end, uint64_t len);
TarnelError err_range_start_alignment(Alignment alignment, uint64_t byte);
TarnelError err_slice_alignment();
TarnelError err_arrow_alignment(uint64_t alignment);
TarnelError err_arrow_null(uint64_t len);
// A region that owns an Arrow buffer's keep-alive.
SharedBytes shared_bytes_from_arrow(ArrowBuffer arrow);
ArrowBuffer shared_bytes_into_arrow(SharedBytes bytes);

template <class R>
auto unwrap_or_stop(TarnelResult<R>&& result) -> R {
  if (!result.ok()) [[unlikely]]
    stop_with(result.error());
  return std::move(result).value();
}
}  // namespace detail

template <BufferElement T>
class Buffer {
 public:
  static constexpr size_t ELEMENT_SIZE = sizeof(T);
  static constexpr Alignment element_alignment() noexcept { return Alignment::of<T>(); }

  // The empty buffer at the element alignment; no allocation.
  Buffer() noexcept = default;

  static Buffer empty() noexcept { return Buffer(); }
  // Stops when `alignment` does not align to the element alignment.
  static Buffer empty_aligned(Alignment alignment) {
    if (!alignment.aligns_to(element_alignment())) [[unlikely]]
      detail::stop_alignment_below_element(alignment.bytes(), element_alignment().bytes());
    return Buffer(SharedBytes(), 0, alignment);
  }

  // Views `bytes` as elements recording `alignment`. The stopping form is for
  // regions this program made; the `try_` form for byte ranges taken from input.
  static Buffer from_bytes_aligned(SharedBytes bytes, Alignment alignment) {
    return detail::unwrap_or_stop(try_from_bytes_aligned(std::move(bytes), alignment));
  }
  static TarnelResult<Buffer> try_from_bytes_aligned(SharedBytes bytes, Alignment alignment) {
    if (!alignment.aligns_to(element_alignment()))
      return detail::err_bytes_alignment_incompatible(alignment.bytes(), element_alignment().bytes());
    if (!alignment.is_aligned(bytes.address())) return detail::err_bytes_address(alignment.bytes());
    if (bytes.len() % ELEMENT_SIZE != 0) return detail::err_bytes_length(bytes.len(), ELEMENT_SIZE);
    const size_t length = bytes.len() / ELEMENT_SIZE;
    return Buffer(std::move(bytes), length, alignment);
  }
  static Buffer from_bytes(SharedBytes bytes) { return from_bytes_aligned(std::move(bytes), element_alignment()); }

  // Views a byte buffer as elements, keeping its alignment when that is stricter.
  static Buffer from_byte_buffer(Buffer<uint8_t> bytes) {
    const Alignment alignment = std::max(bytes.alignment(), element_alignment());
    return from_bytes_aligned(std::move(bytes).into_bytes(), alignment);
  }

  // Takes a vector's storage without copying (alignment: the element alignment).
  static Buffer from_vec(std::vector<T> values);
  // Allocating constructors, defined in buffer_mut.hpp.
  static Buffer copy_from(std::span<const T> values);
  static Buffer copy_from(std::initializer_list<T> values) { return copy_from(std::span<const T>(values.begin(), values.size())); }
  static Buffer zeroed(size_t len) { return zeroed_aligned(len, element_alignment()); }
  static Buffer zeroed_aligned(size_t len, Alignment alignment);
  static Buffer full(T value, size_t len);

  // Wraps Arrow memory without copying, at the element alignment (a trailing
  // partial element is dropped) or, for bytes, at a chosen alignment. The
  // memory comes from outside, so a bad address is an error.
  static TarnelResult<Buffer> from_arrow_buffer(ArrowBuffer arrow) { return from_arrow_buffer_impl(std::move(arrow), element_alignment()); }
  static TarnelResult<Buffer> from_arrow_buffer(ArrowBuffer arrow, Alignment alignment)
    requires(sizeof(T) == 1)
  {
    return from_arrow_buffer_impl(std::move(arrow), alignment);
  }
  // Hands the memory to Arrow without copying; an empty buffer hands over a
  // real (static) address.
  ArrowBuffer into_arrow() &&
    requires(sizeof(T) == 1)
  {
    return detail::shared_bytes_into_arrow(std::move(bytes_));
  }

  size_t len() const noexcept { return length_; }
  bool is_empty() const noexcept { return length_ == 0; }
  size_t nbytes() const noexcept { return length_ * ELEMENT_SIZE; }
  Alignment alignment() const noexcept { return alignment_; }
  const T* data() const noexcept { return reinterpret_cast<const T*>(bytes_.data()); }
  std::span<const T> as_slice() const noexcept { return {data(), length_}; }
  const T& operator[](size_t i) const noexcept { return data()[i]; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + length_; }
  const SharedBytes& bytes() const noexcept { return bytes_; }
  SharedBytes into_bytes() && noexcept { return std::move(bytes_); }

  // The same memory as bytes, keeping the alignment.
  Buffer<uint8_t> into_byte_buffer() && noexcept {
    const size_t n = nbytes();
    return Buffer<uint8_t>::unchecked(std::move(bytes_), n, alignment_);
  }

  // Elements [start, end) sharing this memory. Stops on a bad range or an
  // offset that is not a multiple of `alignment`; an empty range may start anywhere.
  Buffer slice_with_alignment(size_t start, size_t end, Alignment alignment) const {
    return detail::unwrap_or_stop(try_slice_with_alignment(start, end, alignment));
  }
  TarnelResult<Buffer> try_slice_with_alignment(size_t start, size_t end, Alignment alignment) const {
    if (end < start) return detail::err_range_order(start, end);
    if (end > length_) return detail::err_range_end(end, length_);
    if (start == end) {
      if (!alignment.aligns_to(element_alignment()))
        return detail::err_alignment_below_element(alignment.bytes(), element_alignment().bytes());
      return Buffer(SharedBytes(), 0, alignment);
    }
    if ((start * ELEMENT_SIZE) % alignment.bytes() != 0) return detail::err_range_start_alignment(alignment, start * ELEMENT_SIZE);
    if (!alignment.aligns_to(element_alignment())) return detail::err_slice_alignment();
    return Buffer(bytes_.slice(start * ELEMENT_SIZE, end * ELEMENT_SIZE), end - start, alignment);
  }
  Buffer slice(size_t start, size_t end) const { return slice_with_alignment(start, end, alignment_); }
  // For cuts at any element: records only the element alignment.
  Buffer slice_unaligned(size_t start, size_t end) const { return slice_with_alignment(start, end, element_alignment()); }

  // A growable buffer with these elements: the same memory when nobody else
  // holds it and it is our own allocation, else a copy (defined in buffer_mut.hpp).
  BufferMut<T> into_mut() &&;
  // The same memory as a growable buffer when that is possible without a
  // copy; otherwise nullopt and this buffer is left as it was.
  std::optional<BufferMut<T>> try_into_mut() &&;
  // This buffer recording `alignment`, copied only when its start is not a multiple of it.
  Buffer aligned(Alignment alignment) &&;

  friend bool operator==(const Buffer& a, const Buffer& b) noexcept {
    return a.length_ == b.length_ && std::equal(a.begin(), a.end(), b.begin());
  }

  // Buffer<u8> { length: 3, alignment: Alignment(1), as_slice: [1, 2, 3] }; at
  // most 16 elements are listed. Bytes always print with the default options;
  // a short list of wider elements follows the caller's mode and base.
  void fmt_debug(DebugWriter& w) const {
    constexpr ListOptions elements = std::is_same_v<T, uint8_t> ? ListOptions::Default : ListOptions::Caller;
    std::string name = "Buffer<";
    name += BufferElementName<T>::value;
    name += '>';
    w.record(name)
        .field("length", length_)
        .field("alignment", alignment_)
        .field_with("as_slice", [this](DebugWriter& fw) { debug_list_truncated(fw, as_slice(), 16, elements); })
        .finish();
  }

 private:
  template <BufferElement U>
  friend class Buffer;
  template <BufferElement U>
  friend class BufferMut;

  Buffer(SharedBytes bytes, size_t length, Alignment alignment) noexcept
      : bytes_(std::move(bytes)), length_(length), alignment_(alignment) {}
  static Buffer unchecked(SharedBytes bytes, size_t length, Alignment alignment) noexcept {
    return Buffer(std::move(bytes), length, alignment);
  }

  static TarnelResult<Buffer> from_arrow_buffer_impl(ArrowBuffer arrow, Alignment alignment) {
    if (arrow.data == nullptr && arrow.len != 0) return detail::err_arrow_null(arrow.len);
    if (!alignment.is_aligned(arrow.data)) return detail::err_arrow_alignment(alignment.bytes());
    const size_t length = arrow.len / ELEMENT_SIZE;
    return Buffer(detail::shared_bytes_from_arrow(std::move(arrow)), length, alignment);
  }

  SharedBytes bytes_;
  size_t length_ = 0;
  Alignment alignment_ = element_alignment();
};

using ByteBuffer = Buffer<uint8_t>;

namespace detail {
// A region owning a vector's storage.
SharedBytes shared_bytes_from_vec_storage(void* vec, void (*destroy)(void*), const uint8_t* data, size_t len);
}  // namespace detail

template <BufferElement T>
Buffer<T> Buffer<T>::from_vec(std::vector<T> values) {
  if (values.empty()) return Buffer();
  auto* owned = new std::vector<T>(std::move(values));
  const auto* data = reinterpret_cast<const uint8_t*>(owned->data());
  const size_t len = owned->size();
  SharedBytes bytes = detail::shared_bytes_from_vec_storage(
      owned, [](void* v) { delete static_cast<std::vector<T>*>(v); }, data, len * ELEMENT_SIZE);
  return Buffer(std::move(bytes), len, element_alignment());
}

}  // namespace tarnel

#include "tarnel/buffer/buffer_mut.hpp"
