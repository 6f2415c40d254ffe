/*
 * Builds C interface schema and array trees from plain value descriptions. A fill function moves a
 * spec into heap-allocated private data, recurses into children and dictionary, and points the
 * public struct at that memory; the release callback frees the tree in the opposite direction. The
 * spec is not checked against itself, so invalid input can be described too. The root's release
 * increments the counter shared with the test, which lets it check that ownership was passed on
 * and ended exactly once.
 */
#pragma once
// Hand-made C interface structs, standing for a foreign producer: each tree
// owns its memory through private data of its own (so a test may corrupt the
// public fields before handing it over) and counts its root's releases.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnel/array/arrow/c_abi.hpp"

namespace tarnel::arrow::test {

// How often a root was released; shared with the test.
using ReleaseCount = std::shared_ptr<int>;

// The test keeps one copy and the tree another, so the count can still be read after the tree has
// been freed.
inline ReleaseCount release_count() { return std::make_shared<int>(0); }

// ---- Schemas -------------------------------------------------------------------

struct SchemaSpec {
  std::string format;
  std::string name;
  // Fields are nullable unless the flags say otherwise.
  int64_t flags = ARROW_FLAG_NULLABLE;
  std::vector<SchemaSpec> children;
  // Held by pointer because a spec cannot contain itself by value; null means no dictionary.
  std::shared_ptr<SchemaSpec> dictionary;
  // Without a value the public pointer is null, which differs from a blob with zero entries.
  std::optional<std::string> metadata;  // raw blob
};

namespace detail {
// Everything the public struct points to lives here, so the private data must stay at one address
// and unchanged in size until release.
struct ForeignSchemaPrivate {
  SchemaSpec spec;
  std::vector<ArrowSchema> children;
  std::vector<ArrowSchema*> child_ptrs;
  std::unique_ptr<ArrowSchema> dictionary;
  ReleaseCount count;  // roots only
};

// Children are freed through their private data, so that a test may null a
// child's callback (a "released" child) without leaking it.
inline void release_foreign_schema(ArrowSchema* s) {
  auto* p = static_cast<ForeignSchemaPrivate*>(s->private_data);
  for (ArrowSchema& c : p->children) {
    // A child without private data was already released, so it is skipped and not freed twice.
    if (c.private_data) release_foreign_schema(&c);
  }
  if (p->dictionary && p->dictionary->private_data) release_foreign_schema(p->dictionary.get());
  // Children are filled with a null count, so a tree adds one to the counter, however many nodes
  // it has.
  if (p->count) ++*p->count;
  // Last use of p: this also frees the child structs, the strings and the pointer lists.
  delete p;
  s->release = nullptr;
  s->private_data = nullptr;
}

inline void fill_schema(SchemaSpec spec, ArrowSchema* out, ReleaseCount count) {
  auto* p = new ForeignSchemaPrivate{std::move(spec), {}, {}, nullptr, std::move(count)};
  // Sized once, before addresses are taken; growing the vector later would leave child_ptrs
  // dangling.
  p->children.resize(p->spec.children.size());
  for (size_t i = 0; i < p->children.size(); ++i) {
    // The child gets a copy of its part of the spec, so its strings do not depend on the parent.
    fill_schema(p->spec.children[i], &p->children[i], nullptr);
    p->child_ptrs.push_back(&p->children[i]);
  }
  if (p->spec.dictionary) {
    p->dictionary = std::make_unique<ArrowSchema>();
    fill_schema(*p->spec.dictionary, p->dictionary.get(), nullptr);
  }
  *out = ArrowSchema{};
  // Points into the private copy, since the spec parameter has been moved from.
  out->format = p->spec.format.c_str();
  out->name = p->spec.name.c_str();
  out->metadata = p->spec.metadata ? p->spec.metadata->data() : nullptr;
  out->flags = p->spec.flags;
  out->n_children = static_cast<int64_t>(p->children.size());
  out->children = p->child_ptrs.empty() ? nullptr : p->child_ptrs.data();
  out->dictionary = p->dictionary.get();
  out->release = release_foreign_schema;
  out->private_data = p;
}
}  // namespace detail

// Returning the struct by value is fine, as its pointers lead to the private data and none to the
// struct itself. The caller must see to its release.
inline ArrowSchema foreign_schema(SchemaSpec spec, ReleaseCount count) {
  ArrowSchema s;
  detail::fill_schema(std::move(spec), &s, std::move(count));
  return s;
}

inline SchemaSpec leaf(std::string format, std::string name = "", bool nullable = true) {
  return SchemaSpec{std::move(format), std::move(name), nullable ? ARROW_FLAG_NULLABLE : 0, {}, nullptr, std::nullopt};
}

inline SchemaSpec node(std::string format, std::vector<SchemaSpec> children, std::string name = "") {
  return SchemaSpec{std::move(format), std::move(name), ARROW_FLAG_NULLABLE, std::move(children), nullptr, std::nullopt};
}

// A metadata blob in the interface's encoding.
inline std::string metadata_blob(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  // Lengths are written as 4 bytes in the machine's own byte order, as the interface defines them.
  auto put = [&](int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  // Layout is the entry count, then length and bytes for each key and value. One entry "k" = "vv"
  // takes 4 + 4 + 1 + 4 + 2 = 15 bytes, with no terminators.
  put(static_cast<int32_t>(entries.size()));
  for (const auto& [k, v] : entries) {
    put(static_cast<int32_t>(k.size()));
    out += k;
    put(static_cast<int32_t>(v.size()));
    out += v;
  }
  return out;
}

// ---- Arrays --------------------------------------------------------------------

// A buffer's bytes, or none for a null pointer.
using Bytes = std::optional<std::vector<uint8_t>>;

template <class T>
Bytes bytes_of(std::vector<T> values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  // An empty list gives a buffer that is present with zero bytes, not a missing one; memcpy is
  // skipped for it.
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// LSB-first validity bits.
inline Bytes bits_of(std::vector<bool> valid) {
  // Rounded up to whole bytes and zeroed: 9 flags take 2 bytes, and flag 8 is bit 0 of the second.
  std::vector<uint8_t> out((valid.size() + 7) / 8);
  for (size_t i = 0; i < valid.size(); ++i) {
    if (valid[i]) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return out;
}

// One 16-byte view: inline up to 12 bytes, else prefix, buffer index and offset.
inline std::vector<uint8_t> view_of(int32_t len, std::string_view inline_or_prefix, int32_t buffer = 0, int32_t offset = 0) {
  std::vector<uint8_t> v(16);
  std::memcpy(v.data(), &len, 4);
  // Copies at most what the length allows: "short" with len 5 copies 5 bytes and leaves the rest
  // zero, while len 18 copies a 4-byte prefix. The length is not compared with the text.
  std::memcpy(v.data() + 4, inline_or_prefix.data(), std::min<size_t>(inline_or_prefix.size(), len <= 12 ? 12 : 4));
  if (len > 12) {
    std::memcpy(v.data() + 8, &buffer, 4);
    std::memcpy(v.data() + 12, &offset, 4);
  }
  return v;
}

struct ArraySpec {
  // Length, null count and offset are passed on as given; nothing derives them from the buffers.
  int64_t length = 0;
  int64_t null_count = 0;
  int64_t offset = 0;
  std::vector<Bytes> buffers;
  std::vector<ArraySpec> children;
  std::shared_ptr<ArraySpec> dictionary;
};

namespace detail {
struct ForeignArrayPrivate {
  ArraySpec spec;
  std::vector<const void*> pointers;
  std::vector<ArrowArray> children;
  std::vector<ArrowArray*> child_ptrs;
  std::unique_ptr<ArrowArray> dictionary;
  ReleaseCount count;
};

inline void release_foreign_array(ArrowArray* a) {
  auto* p = static_cast<ForeignArrayPrivate*>(a->private_data);
  for (ArrowArray& c : p->children) {
    // As with schemas, cleared private data marks a child that is already gone.
    if (c.private_data) release_foreign_array(&c);
  }
  if (p->dictionary && p->dictionary->private_data) release_foreign_array(p->dictionary.get());
  if (p->count) ++*p->count;
  delete p;
  a->release = nullptr;
  a->private_data = nullptr;
}

inline void fill_array(ArraySpec spec, ArrowArray* out, ReleaseCount count) {
  auto* p = new ForeignArrayPrivate{std::move(spec), {}, {}, {}, nullptr, std::move(count)};
  // The pointers lead straight into the spec's buffers, which stay alive with p; a missing buffer
  // becomes a null pointer.
  for (const Bytes& b : p->spec.buffers) p->pointers.push_back(b ? static_cast<const void*>(b->data()) : nullptr);
  p->children.resize(p->spec.children.size());
  for (size_t i = 0; i < p->children.size(); ++i) {
    fill_array(p->spec.children[i], &p->children[i], nullptr);
    p->child_ptrs.push_back(&p->children[i]);
  }
  if (p->spec.dictionary) {
    p->dictionary = std::make_unique<ArrowArray>();
    fill_array(*p->spec.dictionary, p->dictionary.get(), nullptr);
  }
  *out = ArrowArray{};
  out->length = p->spec.length;
  out->null_count = p->spec.null_count;
  out->offset = p->spec.offset;
  out->n_buffers = static_cast<int64_t>(p->pointers.size());
  out->n_children = static_cast<int64_t>(p->children.size());
  // An array without buffers, such as one of the null type, gets a null list rather than a pointer
  // to an empty one.
  out->buffers = p->pointers.empty() ? nullptr : p->pointers.data();
  out->children = p->child_ptrs.empty() ? nullptr : p->child_ptrs.data();
  out->dictionary = p->dictionary.get();
  out->release = release_foreign_array;
  out->private_data = p;
}
}  // namespace detail

inline ArrowArray foreign_array(ArraySpec spec, ReleaseCount count) {
  ArrowArray a;
  detail::fill_array(std::move(spec), &a, std::move(count));
  return a;
}

}  // namespace tarnel::arrow::test
