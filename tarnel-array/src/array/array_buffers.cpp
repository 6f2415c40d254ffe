// Walks over the buffers of a whole array tree.
#include <vector>

#include "tarnel/array/array/buffer_walk.hpp"
#include "tarnel/array/array/depth_first.hpp"
#include "tarnel/array/array/vtable.hpp"

namespace tarnel {

namespace {
// Pre-order, first child first, without recursion: array trees from files can be deep.
template <class Visit>
void walk_preorder(const ArrayRef& root, Visit&& visit) {
  DepthFirstArrayIterator nodes(root);
  while (std::optional<ArrayRef> array = nodes.next()) {
    // A false from visit ends the whole walk; it does not merely skip the children of this array.
    if (!visit(*array)) return;
  }
}
}  // namespace

std::vector<ByteBuffer> array_buffer_walk(const ArrayRef& root) {
  std::vector<ByteBuffer> out;
  walk_preorder(root, [&](const ArrayRef& array) {
    // An array's buffers come ahead of those of its children, in the order its encoding reports
    // them.
    for (ByteBuffer& buffer : array.vtable().host_buffers(array)) out.push_back(std::move(buffer));
    return true;
  });
  return out;
}

// Nothing is deduplicated: a 100-byte child that sits in two slots is met twice and adds 200.
uint64_t ArrayRef::nbytes() const {
  uint64_t total = 0;
  walk_preorder(*this, [&](const ArrayRef& array) {
    for (const ByteBuffer& buffer : array.vtable().host_buffers(array)) total += buffer.len();
    return true;
  });
  return total;
}

uint64_t ArrayRef::nbuffers_recursive() const {
  uint64_t total = 0;
  walk_preorder(*this, [&](const ArrayRef& array) {
    total += array.vtable().nbuffers(array);
    return true;
  });
  return total;
}

// Looks at the handles and not at host buffers, and stops at the first buffer that is elsewhere. A
// tree without buffers counts as on the host.
bool ArrayRef::is_host() const {
  bool host = true;
  walk_preorder(*this, [&](const ArrayRef& array) {
    for (const BufferHandle& buffer : array.vtable().buffer_handles(array)) {
      if (!buffer.is_on_host()) {
        host = false;
        return false;
      }
    }
    return true;
  });
  return host;
}

}  // namespace tarnel
