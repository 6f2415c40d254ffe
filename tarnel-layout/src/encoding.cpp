#include "tarnel/layout/encoding.hpp"

#include <fmt/format.h>

#include "layouts/register.hpp"
#include "tarnel/layout/layout_reader.hpp"

namespace tarnel {

void LayoutEncoding::fmt_debug(DebugWriter& w) const { w.record("LayoutEncoding").field("id", id()).finish(); }

// Each new LayoutSession starts with the built-in layouts registered, including one that
// layout_registry creates on demand.
LayoutSession::LayoutSession() { register_builtin_layouts(registry); }

void add_layout_session_parts(SessionAssembly& assembly) {
  // Replaces any layout part already in the session, so encodings registered there earlier do not
  // carry over.
  assembly.provide(SessionPart::Layout, [](const TarnelSession& session) { session.replace(LayoutSession()); });
}

Registry<LayoutEncodingRef> layout_registry(const TarnelSession& session) {
  return session.get_or_insert_default<LayoutSession>()->registry;
}

TarnelResult<LayoutRef> ForeignLayoutEncoding::build(const DType& dtype, uint64_t row_count,
                                                     std::span<const uint8_t> metadata,
                                                     std::vector<SegmentId> segment_ids,
                                                     const LayoutChildrenRef& children,
                                                     const LayoutBuildCtx&) const {
  const size_t n = children->nchildren();
  std::vector<LayoutRef> built;
  built.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // The encoding is unknown, so the children's real types are too; the parent's dtype is passed
    // for each. A container that checks types, such as OwnedLayoutChildren, refuses a child of
    // another type, and that error fails the build.
    TN_ASSIGN_OR_RETURN(LayoutRef child, children->child(i, dtype));
    built.push_back(std::move(child));
  }
  return LayoutRef(ForeignLayout::make(id_, dtype, row_count, {metadata.begin(), metadata.end()},
                                       std::move(segment_ids), std::move(built)));
}

void ForeignLayoutEncoding::fmt_debug(DebugWriter& w) const {
  w.record("ForeignLayoutEncoding").field("id", id_).finish();
}

Ref<const ForeignLayout> ForeignLayout::make(Id id, DType dtype, uint64_t row_count, std::vector<uint8_t> metadata,
                                             std::vector<SegmentId> segment_ids, std::vector<LayoutRef> children) {
  // Every foreign node gets an encoding object of its own, owned through the shared pointer,
  // because the id is known only at run time and no static encoding exists for it.
  auto encoding = LayoutEncodingRef::shared(std::make_shared<const ForeignLayoutEncoding>(id));
  return Ref<const ForeignLayout>::adopt(new ForeignLayout(std::move(encoding), std::move(dtype), row_count,
                                                           std::move(metadata), std::move(segment_ids),
                                                           std::move(children)));
}

void ForeignLayout::fmt_debug(DebugWriter& w) const {
  w.record("ForeignLayout")
      .field("encoding", encoding_)
      .field("dtype", dtype_)
      .field("row_count", row_count_)
      .field("metadata", metadata_)
      .field("segment_ids", segment_ids_)
      .field("children", children_)
      .finish();
}

TarnelResult<LayoutRef> ForeignLayout::child(size_t index) const {
  if (index >= children_.size())
    return TarnelError::other(fmt::format("Child index out of bounds: {} of {}", index, children_.size()));
  return children_[index];
}

LayoutChildType ForeignLayout::child_type(size_t index) const {
  // The role of a child is unknown here, so it is named by position: the first is "[0]".
  return LayoutChildType::auxiliary(fmt::format("[{}]", index));
}

TarnelResult<LayoutReaderRef> ForeignLayout::new_reader(ReaderArgs) const {
  return TarnelError::other(fmt::format("Cannot read unknown layout encoding '{}'", encoding_.id().as_str()));
}

}  // namespace tarnel
