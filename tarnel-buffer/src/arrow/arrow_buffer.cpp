// Zero-copy exchange of buffer memory with the Arrow interchange layer.

#include <memory>

#include "tarnel/buffer/buffer.hpp"

namespace tarnel::detail {

namespace {
// Holds the Arrow side's keep-alive for as long as any region shares the memory.
class ArrowOwner final : public BytesOwner {
 public:
  explicit ArrowOwner(std::shared_ptr<const void> keep_alive) noexcept : keep_alive_(std::move(keep_alive)) {}

 private:
  std::shared_ptr<const void> keep_alive_;
};
}  // namespace

SharedBytes shared_bytes_from_arrow(ArrowBuffer arrow) {
  // Zero bytes need no owner (and Arrow may pass a null address for them).
  if (arrow.len == 0) return SharedBytes();
  return SharedBytes(arrow.data, arrow.len, new ArrowOwner(std::move(arrow.owner)));
}

ArrowBuffer shared_bytes_into_arrow(SharedBytes bytes) {
  ArrowBuffer out{bytes.data(), bytes.len(), nullptr};
  if (!bytes.is_empty_region()) out.owner = std::make_shared<const SharedBytes>(std::move(bytes));
  return out;
}

}  // namespace tarnel::detail
