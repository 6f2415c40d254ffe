// Export of arrays as `ArrowArray` trees that share our buffers.

#include <fmt/format.h>

#include "layout.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/c_schema.hpp"

namespace tarnel::arrow {

namespace {

// Owns what an exported ArrowArray points into: the pointer arrays, the child structs and the
// buffers. The vectors must not grow once their addresses have been handed out. A null buffer has
// an entry in `pointers` but none in `buffers`, so the two do not share indices.
struct ArrayPrivate {
  std::vector<ArrowBuffer> buffers;  // keep-alive of the memory behind `pointers`
  std::vector<const void*> pointers;
  std::vector<ArrowArray> children;
  std::vector<ArrowArray*> child_ptrs;
  std::unique_ptr<ArrowArray> dictionary;
};

// A second call does nothing, because the first one clears `release`. A child whose `release` is
// already null was moved out by the consumer or never filled, and is skipped.
void release_array(ArrowArray* array) {
  if (array == nullptr || array->release == nullptr) return;
  auto* p = static_cast<ArrayPrivate*>(array->private_data);
  // Through our own records of the children, not the pointers the consumer sees.
  for (ArrowArray& child : p->children) {
    if (child.release != nullptr) child.release(&child);
  }
  if (p->dictionary && p->dictionary->release != nullptr) p->dictionary->release(p->dictionary.get());
  delete p;
  array->release = nullptr;
  array->private_data = nullptr;
}

TarnelError invalid(const DataType& type, std::string why) {
  return TarnelError::from_arrow(fmt::format("Cannot export an array of type {}: {}", type, why));
}

// Makes the counts agree with the type before export_node indexes children by field. A null count
// of -1 passes, as it means "not computed" in the Arrow C interface.
TarnelResult<void> check_shape(const DataType& type, const ArrowArrayData& d) {
  if (d.length < 0 || d.offset < 0 || d.null_count < -1)
    return invalid(type, fmt::format("length {}, offset {}, null count {}", d.length, d.offset, d.null_count));
  const detail::BufferCount want = detail::buffer_count(type);
  const int64_t given = static_cast<int64_t>(d.buffers.size());
  // View types are given without their data sizes, which the export adds.
  if (want.variadic ? given < want.count - 1 : given != want.count)
    return invalid(type, fmt::format("{} buffers, expected {}{}", given, want.variadic ? want.count - 1 : want.count,
                                     want.variadic ? " or more" : ""));
  const size_t children = detail::child_fields(type).size();
  if (d.children.size() != children)
    return invalid(type, fmt::format("{} children, expected {}", d.children.size(), children));
  if ((type.id() == TypeId::Dictionary) != (d.dictionary != nullptr))
    return invalid(type, d.dictionary ? "a dictionary on a type without one" : "no dictionary");
  return {};
}

void add_buffer(ArrayPrivate& p, std::optional<ByteBuffer> buffer) {
  if (!buffer) {
    p.pointers.push_back(nullptr);
    return;
  }
  ArrowBuffer shared = std::move(*buffer).into_arrow();
  p.pointers.push_back(shared.data);
  p.buffers.push_back(std::move(shared));
}

// The int64 sizes of a view array's data buffers (all buffers after the views).
ByteBuffer data_sizes(const std::vector<std::optional<ByteBuffer>>& buffers) {
  // Starts at 2, after the validity and the views. Four buffers thus give two sizes and five
  // exported buffers; an absent data buffer counts as size 0.
  std::vector<int64_t> sizes;
  for (size_t i = 2; i < buffers.size(); ++i) sizes.push_back(buffers[i] ? static_cast<int64_t>(buffers[i]->len()) : 0);
  return Buffer<int64_t>::from_vec(std::move(sizes)).into_byte_buffer();
}

// Fills the node completely before going down to its children, so that a failure below can be
// undone by releasing this node.
TarnelResult<void> export_node(const DataType& type, ArrowArrayData&& d, ArrowArray* out, int depth) {
  if (depth > kMaxNestingDepth)
    return invalid(type, fmt::format("nested deeper than {} levels", kMaxNestingDepth));
  TN_TRY(check_shape(type, d));
  auto p = std::make_unique<ArrayPrivate>();
  const bool views = detail::buffer_count(type).variadic;
  std::optional<ByteBuffer> sizes;
  // The sizes have to be read before the next loop moves the buffers out.
  if (views) sizes = data_sizes(d.buffers);
  for (std::optional<ByteBuffer>& b : d.buffers) add_buffer(*p, std::move(b));
  if (views) add_buffer(*p, std::move(sizes));
  // Sized once, before addresses are taken: a later resize would leave `child_ptrs` dangling.
  p->children.resize(d.children.size());  // zeroed: a child not yet filled has no release
  for (ArrowArray& child : p->children) p->child_ptrs.push_back(&child);
  if (d.dictionary) p->dictionary = std::make_unique<ArrowArray>();

  *out = ArrowArray{};
  out->length = d.length;
  out->null_count = d.null_count;
  out->offset = d.offset;
  out->n_buffers = static_cast<int64_t>(p->pointers.size());
  out->n_children = static_cast<int64_t>(p->children.size());
  out->buffers = p->pointers.empty() ? nullptr : p->pointers.data();
  out->children = p->child_ptrs.empty() ? nullptr : p->child_ptrs.data();
  out->dictionary = p->dictionary.get();
  out->release = release_array;
  // Ownership passes to `out` here. Until now the unique_ptr freed everything; from now on an
  // error must go through release_array.
  out->private_data = p.release();

  const std::span<const Field> fields = detail::child_fields(type);
  for (size_t i = 0; i < fields.size(); ++i) {
    TarnelResult<void> r = export_node(fields[i].data_type(), std::move(d.children[i]), out->children[i], depth + 1);
    if (!r.ok()) {
      // Frees the children exported so far. The failed child has a null `release`, either because
      // it was never filled or because it released itself, so nothing is freed twice.
      release_array(out);
      return r;
    }
  }
  if (d.dictionary) {
    TarnelResult<void> r = export_node(type.value_type(), std::move(*d.dictionary), out->dictionary, depth + 1);
    if (!r.ok()) {
      release_array(out);
      return r;
    }
  }
  return {};
}

}  // namespace

// The data is consumed whether or not the export succeeds. After an error `out` holds nothing to
// release: it is either untouched, when the root's own checks fail, or already released.
TarnelResult<void> export_array(const DataType& type, ArrowArrayData data, ArrowArray* out) {
  return export_node(type, std::move(data), out, 0);
}

TarnelResult<void> ExportedArray::into_c(ArrowArray* out) && { return export_array(data_type, std::move(data), out); }

}  // namespace tarnel::arrow
