#include "tarnel/buffer/buffer.hpp"

namespace tarnel::detail {

namespace {
// Owns a std::vector's storage; the vector's type is erased behind `destroy`.
class VecOwner final : public BytesOwner {
 public:
  VecOwner(void* vec, void (*destroy)(void*)) noexcept : vec_(vec), destroy_(destroy) {}
  ~VecOwner() override { destroy_(vec_); }

 private:
  void* vec_;
  void (*destroy_)(void*);
};
}  // namespace

SharedBytes shared_bytes_from_vec_storage(void* vec, void (*destroy)(void*), const uint8_t* data, size_t len) {
  return SharedBytes(data, len, new VecOwner(vec, destroy));
}

}  // namespace tarnel::detail
