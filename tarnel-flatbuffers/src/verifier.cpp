/*
 * Checks that a buffer can be read through a given schema without leaving its bounds, by walking
 * tables from the root offset with an explicit stack. Each step visits one field or one vector
 * element of the top frame, and entering a table pushes a new frame. Checks return false once a
 * violation is recorded, which ends the walk, and the frames still on the stack then supply the
 * error's trace. Counters for visited tables and bytes run across the whole walk, so shared parts
 * are charged at each visit.
 */
#include "tarnel/flatbuffers/verifier.hpp"

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace tarnel::fb {
namespace {

constexpr size_t kOffsetSize = 4;
constexpr size_t kFirstFieldOffset = 4;  // vtable: its length, the table's size, then the slots

// Clamping keeps an overflowing end at the largest size_t, which then fails the bounds check
// instead of wrapping round to a small, valid-looking position.
size_t saturating_add(size_t a, size_t b) {
  size_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<size_t>::max() : sum;
}

// Where a frame is in its table, for the trace of an error that arises there
// or below it.
struct Context {
  bool in_field = false;
  bool in_member = false;
  bool in_element = false;
  std::string_view field;
  size_t field_position = 0;
  std::string_view member;
  size_t member_position = 0;
  size_t element = 0;
  size_t element_position = 0;
};

// A table being verified. The walk keeps frames on a heap stack rather than
// recursing, so a generous depth limit cannot exhaust the thread's stack.
struct Frame {
  const TableSchema* table = nullptr;
  size_t position = 0;
  size_t vtable = 0;
  size_t vtable_len = 0;
  // Advanced before the field is visited, so when a nested table is popped its parent carries on
  // with the following field.
  size_t next_field = 0;
  // The vector of tables or strings whose elements are being visited.
  const FieldSchema* vector = nullptr;
  // Position of the first offset in the vector, past its 4-byte length.
  size_t elements = 0;
  size_t element_count = 0;
  size_t next_element = 0;
  Context context{};
};

class Walk {
 public:
  Walk(std::span<const uint8_t> bytes, const VerifierOptions& options) : bytes_(bytes), options_(options) {}

  std::optional<VerifyError> run(const TableSchema& root) {
    // Position 0 holds the offset of the root table, so a buffer under four bytes fails here with
    // an empty stack and no trace.
    size_t root_position = 0;
    if (!uoffset(0, root_position) || !enter_table(root_position, root)) return take_error();
    while (!stack_.empty()) {
      if (!step()) return take_error();
    }
    return std::nullopt;
  }

 private:
  // Every check below returns false after recording the violation.
  bool fail(VerifyError error) {
    error_ = std::move(error);
    return false;
  }
  bool fail(VerifyErrorKind kind) { return fail(VerifyError{.kind = kind}); }

  // Alignment is judged by the offset into the span, so it matches real addresses only when the
  // span itself starts on a suitable boundary.
  bool aligned(size_t position, const ValueType& type) {
    if (position % type.align == 0) return true;
    return fail(VerifyError{.kind = VerifyErrorKind::Unaligned, .position = position, .type_name = type.name});
  }

  // An end equal to the buffer size is allowed. Bytes are charged on each call, so a 1 MiB vector
  // reached by 2000 parents counts 2000 times.
  bool range(size_t position, size_t size) {
    size_t end = saturating_add(position, size);
    if (end > bytes_.size()) {
      return fail(VerifyError{.kind = VerifyErrorKind::RangeOutOfBounds, .position = position, .end = end});
    }
    apparent_size_ = saturating_add(apparent_size_, size);
    if (apparent_size_ > options_.max_apparent_size) return fail(VerifyErrorKind::ApparentSizeTooLarge);
    return true;
  }

  bool in_buffer(size_t position, const ValueType& type) {
    return aligned(position, type) && range(position, type.size);
  }

  template <class T>
  T load(size_t position) const {
    // Copying avoids a misaligned or wrongly typed read. Bounds are not tested here, so callers
    // must check the range first.
    T value;
    std::memcpy(&value, bytes_.data() + position, sizeof(T));
    return value;  // little-endian host
  }

  bool uoffset(size_t position, size_t& target) {
    if (!in_buffer(position, kU32)) return false;
    // Offsets count from where they are stored: 16 at position 20 leads to 36. The target is left
    // unchecked for whoever reads it next.
    target = saturating_add(position, load<uint32_t>(position));
    return true;
  }

  // Checks the table header and vtable, counts the visit and pushes a frame.
  bool enter_table(size_t position, const TableSchema& table) {
    if (!in_buffer(position, kI32)) return false;
    // The signed offset is subtracted, not added: a table at 12 holding 8 has its vtable at 4.
    auto soffset = load<int32_t>(position);
    // position < size <= PTRDIFF_MAX, so this cannot overflow.
    auto vtable = static_cast<int64_t>(position) - static_cast<int64_t>(soffset);
    if (vtable < 0 || static_cast<uint64_t>(vtable) >= bytes_.size()) {
      return fail(VerifyError{
          .kind = VerifyErrorKind::SignedOffsetOutOfBounds, .position = position, .soffset = soffset});
    }
    auto vtable_at = static_cast<size_t>(vtable);
    if (!in_buffer(vtable_at, kU16)) return false;
    size_t vtable_len = load<uint16_t>(vtable_at);
    // The end must be even as well as in range: a vtable at 4 with length 5 ends at 9 and is
    // rejected.
    if (!aligned(vtable_at + vtable_len, kU16) || !range(vtable_at, vtable_len)) return false;
    // Both limits are tested before the push, so a refused table adds no frame and the trace
    // starts at the field or element that led to it.
    if (++tables_ > options_.max_tables) return fail(VerifyErrorKind::TooManyTables);
    if (stack_.size() + 1 > options_.max_depth) return fail(VerifyErrorKind::DepthLimitReached);
    stack_.push_back(Frame{.table = &table, .position = position, .vtable = vtable_at, .vtable_len = vtable_len});
    return true;
  }

  // The position of field `slot` of the top table, or none when absent.
  bool lookup(uint16_t slot, std::optional<size_t>& found) {
    const Frame& frame = stack_.back();
    found.reset();
    // Slot 1 has its entry at 4 + 2 * 1 = 6. A vtable of length 6 ends before it, which means
    // absent, just as a stored 0 does.
    size_t entry = kFirstFieldOffset + 2 * size_t{slot};
    if (entry >= frame.vtable_len) return true;
    if (!in_buffer(frame.vtable + entry, kU16)) return false;
    if (auto offset = load<uint16_t>(frame.vtable + entry); offset != 0) found = frame.position + offset;
    return true;
  }

  // A vector's length and the bounds of its elements.
  bool vector_range(size_t position, const ValueType& element, size_t& start, size_t& count) {
    if (!in_buffer(position, kU32)) return false;
    count = load<uint32_t>(position);
    start = saturating_add(position, kOffsetSize);
    // The start is checked for alignment even when the vector is empty.
    return aligned(start, element) && range(start, count * element.size);
  }

  bool string(size_t position) {
    size_t start = 0;
    size_t len = 0;
    if (!vector_range(position, kU8, start, len)) return false;
    size_t end = start + len;
    // Text is validated before the terminator, so a string with both problems is reported as a
    // UTF-8 error.
    if (auto bad = validate_utf8(bytes_.subspan(start, len))) {
      return fail(VerifyError{.kind = VerifyErrorKind::Utf8Error, .position = start, .end = end, .utf8 = *bad});
    }
    // The terminator lies outside the stored length: two bytes at 48 need a zero at 50. A string
    // ending exactly at the buffer's end has none.
    bool terminated = end < bytes_.size() && bytes_[end] == 0;
    if (!terminated && !options_.ignore_missing_null_terminator) {
      return fail(VerifyError{.kind = VerifyErrorKind::MissingNullTerminator, .position = start, .end = end});
    }
    return true;
  }

  bool step() {
    Frame& frame = stack_.back();
    // Pending elements go first, so a vector is finished before the next field of its table.
    if (frame.vector != nullptr) return step_element();
    if (frame.next_field == frame.table->fields.size()) {
      stack_.pop_back();
      return true;
    }
    const FieldSchema& field = frame.table->fields[frame.next_field++];
    // Clears what the previous field left, otherwise an error would be blamed on it.
    frame.context = {};
    return field.kind == FieldKind::Union ? visit_union(field) : visit_field(field);
  }

  bool visit_field(const FieldSchema& field) {
    std::optional<size_t> at;
    if (!lookup(field.slot, at)) return false;
    if (!at) {
      if (!field.required) return true;
      return fail(VerifyError{.kind = VerifyErrorKind::MissingRequiredField, .type_name = field.name});
    }
    // Pushing a frame may move the stack's storage, so this reference must not be used after
    // enter_table.
    Frame& frame = stack_.back();
    frame.context.in_field = true;
    frame.context.field = field.name;
    frame.context.field_position = *at;
    if (field.kind == FieldKind::Scalar) return in_buffer(*at, field.value);
    size_t target = 0;
    if (!uoffset(*at, target)) return false;
    switch (field.kind) {
      case FieldKind::Table:
        return enter_table(target, *field.table);
      case FieldKind::String:
        return string(target);
      case FieldKind::Vector: {
        size_t start = 0;
        size_t count = 0;
        return vector_range(target, field.value, start, count);
      }
      case FieldKind::TableVector:
      case FieldKind::StringVector: {
        size_t start = 0;
        size_t count = 0;
        if (!vector_range(target, kU32, start, count)) return false;
        // Elements are not visited here. The frame is switched to element mode and later steps
        // take them one at a time, each able to push a table.
        Frame& top = stack_.back();
        top.vector = &field;
        top.elements = start;
        top.element_count = count;
        top.next_element = 0;
        return true;
      }
      case FieldKind::Scalar:
      case FieldKind::Union:
        break;
    }
    return true;
  }

  bool step_element() {
    Frame& frame = stack_.back();
    if (frame.next_element == frame.element_count) {
      // Leaving element mode lets the next step go on to the following field.
      frame.vector = nullptr;
      frame.context = {};
      return true;
    }
    size_t index = frame.next_element++;
    size_t at = frame.elements + index * kOffsetSize;
    // The field recorded by visit_field stays set, so the trace names both the element and the
    // vector holding it.
    frame.context.in_element = true;
    frame.context.element = index;
    frame.context.element_position = at;
    const FieldSchema& field = *frame.vector;
    size_t target = 0;
    if (!uoffset(at, target)) return false;
    return field.kind == FieldKind::TableVector ? enter_table(target, *field.table) : string(target);
  }

  // The member is looked up before the tag; only both or neither may be present.
  bool visit_union(const FieldSchema& field) {
    std::optional<size_t> value_at;
    std::optional<size_t> tag_at;
    if (!lookup(field.slot + 1, value_at) || !lookup(field.slot, tag_at)) return false;
    if (!value_at && !tag_at) {
      if (!field.required) return true;
      return fail(VerifyError{.kind = VerifyErrorKind::MissingRequiredField, .type_name = field.value_name});
    }
    if (!value_at || !tag_at) {
      return fail(VerifyError{
          .kind = VerifyErrorKind::InconsistentUnion, .type_name = field.name, .value_name = field.value_name});
    }
    // This reference points into the stack, so everything is written to it before enter_table can
    // push.
    Context& context = stack_.back().context;
    context.in_field = true;
    context.field = field.name;
    context.field_position = *tag_at;
    if (!in_buffer(*tag_at, kU8)) return false;
    uint8_t tag = bytes_[*tag_at];
    const UnionMember* member = nullptr;
    for (const UnionMember& candidate : field.members->members) {
      if (candidate.tag == tag) member = &candidate;
    }
    // An unknown tag passes and its member offset is never followed, so readers must not follow it
    // either.
    if (member == nullptr) return true;
    // From here errors concern the member, so the trace switches from the tag's name and position
    // to the member's.
    context.field = field.value_name;
    context.field_position = *value_at;
    context.in_member = true;
    context.member = member->name;
    context.member_position = *value_at;
    size_t target = 0;
    return uoffset(*value_at, target) && enter_table(target, *member->table);
  }

  // The recorded violation with the path of every frame, innermost first.
  std::optional<VerifyError> take_error() {
    // Needs a recorded error, so it may be called only after a check has returned false.
    VerifyError error = std::move(*error_);
    for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
      const Context& c = frame->context;
      if (c.in_element) {
        error.trace.push_back({.kind = TraceStep::Kind::VectorElement, .index = c.element,
                               .position = c.element_position});
      }
      if (c.in_member) {
        error.trace.push_back({.kind = TraceStep::Kind::UnionVariant, .name = c.member,
                               .position = c.member_position});
      }
      if (c.in_field) {
        error.trace.push_back({.kind = TraceStep::Kind::TableField, .name = c.field,
                               .position = c.field_position});
      }
    }
    return error;
  }

  std::span<const uint8_t> bytes_;
  // Held by reference, so the options must outlive the walk.
  const VerifierOptions& options_;
  uint64_t apparent_size_ = 0;
  uint64_t tables_ = 0;
  std::vector<Frame> stack_;
  std::optional<VerifyError> error_;
};

}  // namespace

std::optional<VerifyError> find_verify_error(std::span<const uint8_t> bytes, const TableSchema& root,
                                             const VerifierOptions& options) {
  return Walk(bytes, options).run(root);
}

TarnelResult<void> verify_flatbuffer(std::span<const uint8_t> bytes, const TableSchema& root,
                                     const VerifierOptions& options) {
  if (auto error = find_verify_error(bytes, root, options)) return error->to_tarnel_error();
  return {};
}

}  // namespace tarnel::fb
