// Import of `ArrowArray` trees. The C interface gives no buffer sizes: each
// size follows from the type, the lengths and the offsets, so every value
// that determines where a later read lands is checked here, once.

#include <cstring>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "layout.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/c_schema.hpp"
#include "tarnel/buffer/bit_count.hpp"

namespace tarnel::arrow {

namespace {

// Owns the taken-over root; the producer's release runs when the last buffer goes.
struct ImportedRoot {
  ArrowArray array;
  // The callback receives the address of this copy, not of the struct the caller passed in, which
  // is what the C interface allows for a moved array.
  ~ImportedRoot() {
    if (array.release != nullptr) array.release(&array);
  }
};

// Copies the bytes because a foreign buffer need not be aligned for T. `index` counts elements of
// T, not bytes, and has no bounds test: the caller must have passed the range through `require`
// first.
template <class T>
T load(const void* base, int64_t index) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + index * static_cast<int64_t>(sizeof(T)), sizeof(T));
  return v;
}

bool mul_overflows(int64_t a, int64_t b, int64_t* out) { return __builtin_mul_overflow(a, b, out); }

// Rounds up without adding 7 first, which could overflow near the int64 maximum: 8 bits give 1
// byte, 9 give 2, 0 give 0.
int64_t bitmap_bytes(int64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

// 128 TiB: the user address space of 48-bit virtual addresses.
constexpr int64_t kMaxBufferBytes = int64_t{1} << 47;

}  // namespace

// Walks a tree of ArrowArray structs and builds the ImportedArray beside it. `keep` is copied into
// each buffer with an address, so the producer's memory lives as long as one of them does. `nodes`
// runs over the whole tree, children and dictionaries included, so one object serves one import.
struct ArrayImport {
  std::shared_ptr<const void> keep;
  int64_t nodes = 0;

  // Context of the node being checked, for messages.
  struct Node {
    // The references are borrowed, so a Node must not outlive the call that made it. Checks read
    // the foreign struct through `a` and the already imported children through `out`.
    const ArrowArray& a;
    const DataType& type;
    ImportedArray& out;
    int64_t end;  // offset + length: the rows the buffers must cover
  };

  TarnelError fail(const DataType& type, std::string why) const {
    return TarnelError::from_arrow(fmt::format("Invalid ArrowArray of type {}: {}", type, why));
  }

  // Buffer `i` must hold `bytes` bytes; a null address is allowed only for none.
  // No buffer is larger than the address space: such a size is a corrupt length.
  TarnelResult<const void*> require(Node& n, size_t i, int64_t bytes) {
    // Tested before the size is recorded, so that no impossible length reaches the buffers of the
    // result.
    if (bytes > kMaxBufferBytes)
      return fail(n.type, fmt::format("buffer {} would hold {} bytes, more than any address space", i, bytes));
    const void* p = n.a.buffers[i];
    if (p == nullptr && bytes > 0)
      return fail(n.type, fmt::format("buffer {} is null but must hold {} bytes", i, bytes));
    // An empty buffer with a null address gets no owner; one with an address shares `keep`, even
    // at 0 bytes.
    n.out.buffers_[i] = ArrowBuffer{static_cast<const uint8_t*>(p), static_cast<size_t>(bytes), p ? keep : nullptr};
    return p;
  }

  // `require` for buffers whose address the checks do not read.
  TarnelResult<void> need(Node& n, size_t i, int64_t bytes) {
    TN_ASSIGN_OR_RETURN(const void* p, require(n, i, bytes));
    (void)p;
    return {};
  }

  // Rows times width as a checked product: 2^60 rows of 16 bytes would be 2^64, which does not fit
  // an int64 and is refused instead of wrapping to a small size.
  TarnelResult<int64_t> width_bytes(Node& n, int64_t rows, int64_t width) {
    int64_t bytes = 0;
    if (mul_overflows(rows, width, &bytes)) return fail(n.type, fmt::format("{} rows of {} bytes overflow", rows, width));
    return bytes;
  }

  // Goes from cheap header tests to contents: the struct's own numbers, then the counts and
  // pointer arrays, then children and dictionary, and last this node's buffers. The children come
  // before the buffers because offsets, sizes and codes are compared with the lengths of checked
  // children.
  TarnelResult<ImportedArray> check(const ArrowArray& a, const DataType& type, int depth) {
    if (depth > kMaxNestingDepth) return fail(type, fmt::format("nested deeper than {} levels", kMaxNestingDepth));
    // The depth limit alone does not bound the work, since a shallow tree can still be very wide.
    if (++nodes > kMaxTreeNodes) return fail(type, fmt::format("more than {} nodes", kMaxTreeNodes));
    if (a.release == nullptr) return fail(type, "node was already released");
    if (a.length < 0 || a.offset < 0) return fail(type, fmt::format("length {} and offset {}", a.length, a.offset));
    int64_t end = 0;
    // `end` is the base of the buffer sizes below, so its overflow has to be ruled out before
    // anything is computed from it.
    if (__builtin_add_overflow(a.offset, a.length, &end)) return fail(type, "offset + length overflows");
    // The producer may give -1 for a null count it has not computed; check_nulls then counts for
    // itself.
    if (a.null_count < -1 || a.null_count > a.length)
      return fail(type, fmt::format("null count {} for length {}", a.null_count, a.length));

    const detail::BufferCount want = detail::buffer_count(type);
    if (want.variadic ? a.n_buffers < want.count : a.n_buffers != want.count)
      return fail(type, fmt::format("{} buffers, expected {}{}", a.n_buffers, want.count, want.variadic ? " or more" : ""));
    // Bounds the resize further down. It matters for the variadic view types, whose count has no
    // upper limit from the type.
    if (a.n_buffers > kMaxTreeNodes) return fail(type, fmt::format("{} buffers", a.n_buffers));
    if (a.n_buffers > 0 && a.buffers == nullptr) return fail(type, "buffer array is null");
    const std::span<const Field> fields = detail::child_fields(type);
    // With equal counts, `fields[i]` in the child loop cannot run past the end of the span.
    if (a.n_children != static_cast<int64_t>(fields.size()))
      return fail(type, fmt::format("{} children, expected {}", a.n_children, fields.size()));
    if (a.n_children > 0 && a.children == nullptr) return fail(type, "child array is null");
    if ((type.id() == TypeId::Dictionary) != (a.dictionary != nullptr))
      return fail(type, a.dictionary ? "a dictionary on a type without one" : "no dictionary");

    ImportedArray out;
    out.type_ = type;
    out.length_ = a.length;
    out.offset_ = a.offset;
    out.buffers_.resize(static_cast<size_t>(a.n_buffers));
    for (int64_t i = 0; i < a.n_children; ++i) {
      if (a.children[i] == nullptr) return fail(type, fmt::format("child {} is null", i));
      TN_ASSIGN_OR_RETURN(ImportedArray child, check(*a.children[i], fields[i].data_type(), depth + 1));
      out.children_.push_back(std::move(child));
    }
    if (a.dictionary != nullptr) {
      TN_ASSIGN_OR_RETURN(ImportedArray values, check(*a.dictionary, type.value_type(), depth + 1));
      out.dictionary_ = std::make_shared<const ImportedArray>(std::move(values));
    }

    Node n{a, type, out, end};
    // Nulls go first: check_codes asks `out` for its validity, which check_nulls sets. In the
    // other order the codes under null keys would be tested and refused.
    TN_TRY(check_nulls(n));
    TN_TRY(check_values(n));
    return out;
  }

  // A node rebuilt over checked buffers and checked children, checked again
  // as a whole: dropping a validity bitmap makes its null rows' values count.
  TarnelResult<void> recheck(const ImportedArray& rebuilt) {
    // Dresses the stored addresses up as an ArrowArray so that the same two checks can run.
    // Children are not put into it, as those checks take them from `out`.
    std::vector<const void*> addresses;
    addresses.reserve(rebuilt.buffers_.size());
    for (const ArrowBuffer& b : rebuilt.buffers_) addresses.push_back(b.data);
    ArrowArray c{};
    c.length = rebuilt.length_;
    c.offset = rebuilt.offset_;
    c.null_count = rebuilt.null_count_;
    c.n_buffers = static_cast<int64_t>(addresses.size());
    c.buffers = addresses.data();
    // The checks write buffers and null counts into their output, so they are given a copy and the
    // rebuilt array keeps its own buffers with their owners.
    ImportedArray scratch = rebuilt;
    Node n{c, rebuilt.type_, scratch, rebuilt.offset_ + rebuilt.length_};
    TN_TRY(check_nulls(n));
    return check_values(n);
  }

  TarnelResult<void> check_nulls(Node& n) {
    const ArrowArray& a = n.a;
    if (!detail::has_validity_buffer(n.type.id())) {
      // Null arrays are all null; unions and run-end arrays keep nulls in their children.
      if (n.type.id() == TypeId::Null) {
        // The producer's figure is replaced by the length, as each row of a Null array is null.
        n.out.null_count_ = a.length;
      } else {
        if (a.null_count > 0) return fail(n.type, fmt::format("null count {} where it must be 0", a.null_count));
        n.out.null_count_ = 0;
      }
      return {};
    }
    // A missing bitmap means that all rows are valid, so a stated null count above 0 contradicts
    // it, while -1 is accepted and becomes 0.
    if (a.buffers[0] == nullptr) {
      if (a.null_count > 0) return fail(n.type, fmt::format("{} nulls but no validity bitmap", a.null_count));
      n.out.null_count_ = 0;
      return {};
    }
    // The bitmap starts at bit 0 of the buffer, not at the offset, so it has to cover `end` bits.
    TN_ASSIGN_OR_RETURN(const void* bits, require(n, 0, bitmap_bytes(n.end)));
    const auto bytes = std::span(static_cast<const uint8_t*>(bits), static_cast<size_t>(bitmap_bytes(n.end)));
    // Counts inside the window alone. With offset 3 and length 5 these are bits 3 to 7 of one
    // byte; if 4 of them are set, there is 1 null.
    const int64_t nulls = a.length - static_cast<int64_t>(count_ones(bytes, static_cast<uint64_t>(a.offset),
                                                                     static_cast<uint64_t>(a.length)));
    if (a.null_count >= 0 && a.null_count != nulls)
      return fail(n.type, fmt::format("null count {} but the validity bitmap has {} nulls", a.null_count, nulls));
    n.out.null_count_ = nulls;
    n.out.has_validity_ = true;
    return {};
  }

  TarnelResult<void> check_values(Node& n) {
    const DataType& t = n.type;
    switch (t.id()) {
      case TypeId::Null: return {};
      case TypeId::Boolean: return need(n, 1, bitmap_bytes(n.end));
      case TypeId::Binary:
      case TypeId::Utf8: return check_bytes<int32_t>(n);
      case TypeId::LargeBinary:
      case TypeId::LargeUtf8: return check_bytes<int64_t>(n);
      case TypeId::BinaryView:
      case TypeId::Utf8View: return check_views(n);
      case TypeId::List:
      case TypeId::Map: return check_list<int32_t>(n);
      case TypeId::LargeList: return check_list<int64_t>(n);
      case TypeId::ListView: return check_list_view<int32_t>(n);
      case TypeId::LargeListView: return check_list_view<int64_t>(n);
      case TypeId::FixedSizeList: {
        // The child must also hold the elements of the skipped rows: offset 2, length 3 and list
        // size 4 need 20 child rows, not 12.
        TN_ASSIGN_OR_RETURN(int64_t need, width_bytes(n, n.end, t.list_size()));
        return check_child_length(n, 0, need);
      }
      case TypeId::Struct:
        // The parent's offset applies to the children as well, so each needs `end` rows and not
        // just `length`.
        for (size_t i = 0; i < n.out.children_.size(); ++i) TN_TRY(check_child_length(n, i, n.end));
        return {};
      case TypeId::Union: return check_union(n);
      case TypeId::RunEndEncoded: return check_run_ends(n);
      case TypeId::Dictionary: return check_dictionary(n);
      default: {
        // The remaining types keep one values buffer of constant width. The dereference relies on
        // fixed_width having a value for each type that has no case above.
        TN_ASSIGN_OR_RETURN(int64_t bytes, width_bytes(n, n.end, *t.fixed_width()));
        return need(n, 1, bytes);
      }
    }
  }

  // Compares with the child's logical length, which already leaves out the child's own offset. A
  // longer child is accepted.
  TarnelResult<void> check_child_length(Node& n, size_t child, int64_t need) {
    const int64_t have = n.out.children_[child].length();
    if (have < need) return fail(n.type, fmt::format("child {} has {} rows, needs {}", child, have, need));
    return {};
  }

  // Offsets [offset, end] ascending from a non-negative start; the last one.
  template <class O>
  TarnelResult<int64_t> check_offsets(Node& n, size_t buffer) {
    // An empty array may come without an offsets buffer. The result 0 then asks for no data bytes
    // and no child rows.
    if (n.a.length == 0 && n.a.buffers[buffer] == nullptr) {
      TN_TRY(need(n, buffer, 0));
      return int64_t{0};
    }
    int64_t count = 0;
    // n rows have n + 1 offsets, so one more entry than `end` must be present.
    if (__builtin_add_overflow(n.end, 1, &count)) return fail(n.type, "offset count overflows");
    TN_ASSIGN_OR_RETURN(int64_t bytes, width_bytes(n, count, sizeof(O)));
    TN_ASSIGN_OR_RETURN(const void* p, require(n, buffer, bytes));
    int64_t prev = static_cast<int64_t>(load<O>(p, n.a.offset));
    // Testing the first offset for a negative value is enough, since the loop refuses any later
    // one that is smaller than its predecessor.
    if (prev < 0) return fail(n.type, fmt::format("offset {} at row {}", prev, n.a.offset));
    // Equal neighbours are allowed and mean an empty row. With offset 1, length 2 and offsets [0,
    // 3, 3, 7], the values read are 3, 3 and 7, and 7 is returned.
    for (int64_t i = n.a.offset + 1; i <= n.end; ++i) {
      const int64_t v = static_cast<int64_t>(load<O>(p, i));
      if (v < prev) return fail(n.type, fmt::format("offsets decrease from {} to {} at row {}", prev, v, i));
      prev = v;
    }
    return prev;
  }

  template <class O>
  TarnelResult<void> check_bytes(Node& n) {
    // Offsets count from the start of the data buffer, so the last one is the size it must have,
    // even if the first one used is not 0.
    TN_ASSIGN_OR_RETURN(int64_t data_len, check_offsets<O>(n, 1));
    return need(n, 2, data_len);
  }

  template <class O>
  TarnelResult<void> check_list(Node& n) {
    // The last offset is the largest, so a child with that many rows covers all the lists.
    TN_ASSIGN_OR_RETURN(int64_t last, check_offsets<O>(n, 1));
    return check_child_length(n, 0, last);
  }

  // Unlike plain lists, the rows may overlap or stand in any order, so there is no last offset to
  // rely on and each row is tested by itself.
  template <class O>
  TarnelResult<void> check_list_view(Node& n) {
    TN_ASSIGN_OR_RETURN(int64_t bytes, width_bytes(n, n.end, sizeof(O)));
    TN_ASSIGN_OR_RETURN(const void* offsets, require(n, 1, bytes));
    TN_ASSIGN_OR_RETURN(const void* sizes, require(n, 2, bytes));
    const int64_t child_len = n.out.children_[0].length();
    for (int64_t i = n.a.offset; i < n.end; ++i) {
      const int64_t o = static_cast<int64_t>(load<O>(offsets, i));
      const int64_t s = static_cast<int64_t>(load<O>(sizes, i));
      // Compares the size with what is left after the offset, because a sum of two int64 values
      // could overflow. With 10 child rows, offset 8 and size 3, only 2 are left and the row is
      // refused.
      if (o < 0 || s < 0 || o > child_len || s > child_len - o)
        return fail(n.type, fmt::format("row {} views {} elements at {} of {}", i, s, o, child_len));
    }
    return {};
  }

  TarnelResult<void> check_views(Node& n) {
    // What remains after the validity, the views and the trailing sizes buffer. Five buffers thus
    // mean two data buffers, at 2 and 3, with their sizes at 4.
    const int64_t ndata = n.a.n_buffers - 3;
    TN_ASSIGN_OR_RETURN(int64_t view_bytes, width_bytes(n, n.end, 16));
    TN_ASSIGN_OR_RETURN(const void* views, require(n, 1, view_bytes));
    TN_ASSIGN_OR_RETURN(const void* sizes_ptr, require(n, static_cast<size_t>(n.a.n_buffers - 1), ndata * 8));
    std::vector<int64_t> sizes(static_cast<size_t>(ndata));
    for (int64_t i = 0; i < ndata; ++i) {
      sizes[static_cast<size_t>(i)] = load<int64_t>(sizes_ptr, i);
      if (sizes[static_cast<size_t>(i)] < 0)
        return fail(n.type, fmt::format("data buffer {} has size {}", i, sizes[static_cast<size_t>(i)]));
      // The C interface gives a view array's data sizes in that last buffer, so it must be read
      // before the data buffers can be given a length.
      TN_TRY(need(n, static_cast<size_t>(2 + i), sizes[static_cast<size_t>(i)]));
    }
    for (int64_t i = n.a.offset; i < n.end; ++i) {
      // A view is 16 bytes, addressed here as four 32-bit words: word 0 is the length and, for a
      // long value, word 2 the buffer index and word 3 the offset. Row 2 therefore reads words 8,
      // 10 and 11.
      const int32_t len = load<int32_t>(views, 4 * i);
      if (len < 0) return fail(n.type, fmt::format("row {} has length {}", i, len));
      if (len <= 12) continue;  // inline
      const uint32_t buffer = load<uint32_t>(views, 4 * i + 2);
      const int32_t offset = load<int32_t>(views, 4 * i + 3);
      // The index is tested first, so `sizes[buffer]` is not read out of range. The sum is made in
      // 64 bits, as two int32 values near their maximum would overflow 32.
      if (buffer >= static_cast<uint64_t>(ndata) || offset < 0 ||
          int64_t{offset} + len > sizes[buffer])
        return fail(n.type, fmt::format("row {} views {} bytes at {} of data buffer {}", i, len, offset, buffer));
    }
    return {};
  }

  // Union arrays are refused by every importer, so only their shape is checked.
  TarnelResult<void> check_union(Node& n) {
    // One type id byte per row. There is no validity bitmap, so the ids are buffer 0.
    TN_TRY(need(n, 0, n.end));
    // A dense union has an int32 offset per row in buffer 1. A sparse one has no offsets, so each
    // child must be as long as the union itself.
    if (n.type.union_mode() == UnionMode::Dense) {
      TN_ASSIGN_OR_RETURN(int64_t bytes, width_bytes(n, n.end, 4));
      return need(n, 1, bytes);
    }
    for (size_t i = 0; i < n.out.children_.size(); ++i) TN_TRY(check_child_length(n, i, n.end));
    return {};
  }

  // Run ends strictly ascending from above 0, covering the rows, one value per run.
  TarnelResult<void> check_run_ends(Node& n) {
    const ImportedArray& ends = n.out.children_[0];
    const ImportedArray& values = n.out.children_[1];
    if (ends.null_count() != 0) return fail(n.type, "run ends contain nulls");
    // Surplus values are accepted; a run without a value is not.
    if (values.length() < ends.length())
      return fail(n.type, fmt::format("{} run ends but {} values", ends.length(), values.length()));
    // The ends were checked as a node of their own before this, so their buffer covers the range
    // read here, which starts at the child's own offset.
    const void* p = ends.buffer(1).data;
    int64_t prev = 0;
    for (int64_t i = ends.offset(); i < ends.offset() + ends.length(); ++i) {
      int64_t v = 0;
      switch (ends.data_type().id()) {
        case TypeId::Int16: v = load<int16_t>(p, i); break;
        case TypeId::Int32: v = load<int32_t>(p, i); break;
        default: v = load<int64_t>(p, i); break;
      }
      // Starting from 0, this refuses a zero or negative first end as well as a repeated one, so
      // no run is empty.
      if (v <= prev) return fail(n.type, fmt::format("run end {} after {}", v, prev));
      prev = v;
    }
    // Run ends count logical rows from the start, before the offset: offset 4 and length 6 need a
    // last end of at least 10. An empty array may have no runs at all.
    if (n.a.length > 0 && prev < n.end) return fail(n.type, fmt::format("runs end at {} before row {}", prev, n.end));
    return {};
  }

  TarnelResult<void> check_dictionary(Node& n) {
    const DataType& index = n.type.index_type();
    // The key buffer is sized by the width of the index type; the dictionary values were checked
    // separately as a node.
    TN_ASSIGN_OR_RETURN(int64_t bytes, width_bytes(n, n.end, *index.fixed_width()));
    TN_ASSIGN_OR_RETURN(const void* p, require(n, 1, bytes));
    switch (index.id()) {
      case TypeId::Int8: return check_codes<int8_t>(n, p);
      case TypeId::Int16: return check_codes<int16_t>(n, p);
      case TypeId::Int32: return check_codes<int32_t>(n, p);
      case TypeId::Int64: return check_codes<int64_t>(n, p);
      case TypeId::UInt8: return check_codes<uint8_t>(n, p);
      case TypeId::UInt16: return check_codes<uint16_t>(n, p);
      case TypeId::UInt32: return check_codes<uint32_t>(n, p);
      default: return check_codes<uint64_t>(n, p);
    }
  }

  // Codes of valid rows only: producers leave any value under a null key.
  template <class C>
  TarnelResult<void> check_codes(Node& n, const void* p) {
    // A code must be below the dictionary's logical length: with 3 values, 0 to 2 pass and 3 is
    // refused.
    const uint64_t values = static_cast<uint64_t>(n.out.dictionary_->length());
    const std::optional<ArrowBooleanBuffer> validity = n.out.validity();
    const uint8_t* bits = validity ? validity->buffer.data : nullptr;
    for (int64_t i = n.a.offset; i < n.end; ++i) {
      // Row i is already absolute, offset included, and so is its bit: row 10 is bit 2 of byte 1.
      if (bits != nullptr && (bits[i / 8] & (1u << (i % 8))) == 0) continue;
      const C code = load<C>(p, i);
      bool negative = false;
      if constexpr (std::is_signed_v<C>) negative = code < 0;
      if (negative || static_cast<uint64_t>(code) >= values)
        return fail(n.type, fmt::format("row {} has code {} for {} dictionary values", i, code, values));
    }
    return {};
  }
};

std::optional<ArrowBooleanBuffer> ImportedArray::validity() const {
  if (!has_validity_) return std::nullopt;
  // The buffer is passed on unsliced together with a bit offset, because the first row need not
  // start on a byte boundary.
  return ArrowBooleanBuffer{buffers_[0], static_cast<uint64_t>(offset_), static_cast<uint64_t>(length_)};
}

ImportedArray ImportedArray::without_validity() const {
  ImportedArray out = *this;
  out.has_validity_ = false;
  out.null_count_ = 0;
  // The buffer is emptied and not erased, so the others keep their indices, such as 1 for offsets
  // or values.
  if (!out.buffers_.empty() && detail::has_validity_buffer(type_.id())) out.buffers_[0] = ArrowBuffer{};
  return out;
}

// Replaces the children without checking their number or lengths. remove_arrow_nulls runs
// `recheck` on the result for that reason.
ImportedArray ImportedArray::with_children(std::vector<ImportedArray> children) const {
  ImportedArray out = *this;
  out.children_ = std::move(children);
  return out;
}

// Drops the validity of a node that has nulls, so that what lies under them counts as ordinary
// values. It goes down into a child only where the type declares that child non-nullable; nullable
// children keep their nulls.
TarnelResult<ImportedArray> remove_arrow_nulls(const ImportedArray& array) {
  // With no nulls the array is returned as it is, and its children are not visited.
  if (array.null_count() == 0) return array;
  const DataType& type = array.data_type();
  std::optional<std::vector<ImportedArray>> children;
  switch (type.id()) {
    case TypeId::Struct: {
      children.emplace(array.children().begin(), array.children().end());
      const std::span<const Field> fields = type.fields();
      for (size_t i = 0; i < children->size() && i < fields.size(); ++i) {
        if (!fields[i].nullable()) {
          TN_ASSIGN_OR_RETURN((*children)[i], remove_arrow_nulls((*children)[i]));
        }
      }
      break;
    }
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::ListView:
    case TypeId::LargeListView:
    case TypeId::FixedSizeList: {
      if (type.element_field().nullable()) break;
      if (array.children().size() != 1) return TarnelError::other("List types should have one child");
      TN_ASSIGN_OR_RETURN(ImportedArray element, remove_arrow_nulls(array.children()[0]));
      children.emplace();
      children->push_back(std::move(element));
      break;
    }
    default: break;
  }
  // Other types lose just their own bitmap. A dictionary key of 99 under a null row was skipped on
  // import; without the bitmap it is compared with the dictionary's length, and the recheck can
  // fail.
  ImportedArray rebuilt = (children ? array.with_children(std::move(*children)) : array).without_validity();
  if (TarnelResult<void> checked = ArrayImport{}.recheck(rebuilt); !checked.ok()) {
    // Prefers the message of the underlying Arrow error, and uses the outer error's text when
    // there is no source.
    const ErrorSource* arrow_error = checked.error().source();
    return TarnelError::other(fmt::format("Failed to reconstruct Arrow array without nulls: {}",
                                          arrow_error ? arrow_error->display() : checked.error().to_string()));
  }
  return rebuilt;
}

TarnelResult<ImportedArray> import_array(ArrowArray* array, const DataType& type) {
  if (array == nullptr) return TarnelError::from_arrow("ArrowArray pointer is null");
  // Up to this point nothing has been taken over: on these errors the caller still holds whatever
  // it passed in.
  if (array->release == nullptr) return TarnelError::from_arrow("ArrowArray was already released");
  // Allocated before the struct is moved, so a failed allocation leaves the caller's array
  // untouched.
  auto root = std::make_shared<ImportedRoot>();
  root->array = *array;
  array->release = nullptr;  // moved: the producer's callback now belongs to `root`
  ArrayImport import{root};
  // From here the producer's release depends on `root`. If a check fails, the partial result is
  // dropped and the release runs before the error reaches the caller. On success the imported
  // buffers keep it alive; a tree in which no buffer has an address is released on return.
  return import.check(root->array, type, 0);
}

}  // namespace tarnel::arrow
