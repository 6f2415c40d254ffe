#pragma once
// Layout kinds as plug-ins. A `LayoutEncoding` has a dotted identifier, which
// files store, and rebuilds nodes of its kind from their serialized parts.
// The session's `LayoutSession` holds the registered kinds; a kind that is not
// registered becomes a `ForeignLayout` when the session allows unknown
// plug-ins: it can be walked and written back, but not read.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <tarnel/session/array_context.hpp>
#include <tarnel/session/registry.hpp>
#include <tarnel/session/session.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/layout/layout.hpp"

namespace tarnel {

// What a build needs beyond the node's own parts.
struct LayoutBuildCtx {
  TarnelSession session;
  ReadContext array_ctx;  // the file's array encoding identifiers
};

class LayoutEncoding {
 public:
  virtual ~LayoutEncoding() = default;
  virtual Id id() const = 0;
  // A node of this kind from its serialized parts; `dtype` is the type the
  // caller expects of the node. `metadata` is a view into the layout bytes.
  virtual TarnelResult<LayoutRef> build(const DType& dtype, uint64_t row_count, std::span<const uint8_t> metadata,
                                        std::vector<SegmentId> segment_ids, const LayoutChildrenRef& children,
                                        const LayoutBuildCtx& ctx) const = 0;
  // LayoutEncoding { id: Id("tarnel.flat") } for the built-in kinds.
  virtual void fmt_debug(DebugWriter& w) const;
};

// The handle through which layouts and the registry hold an encoding: static
// for the built-in kinds, shared for foreign ones.
class LayoutEncodingRef {
 public:
  static LayoutEncodingRef of_static(const LayoutEncoding& encoding) {
    return LayoutEncodingRef(std::shared_ptr<const LayoutEncoding>(std::shared_ptr<void>(), &encoding));
  }
  static LayoutEncodingRef shared(std::shared_ptr<const LayoutEncoding> encoding) {
    return LayoutEncodingRef(std::move(encoding));
  }

  const LayoutEncoding& operator*() const { return *encoding_; }
  const LayoutEncoding* operator->() const { return encoding_.get(); }
  Id id() const { return encoding_->id(); }
  template <class E>
  const E* as() const {
    return dynamic_cast<const E*>(encoding_.get());
  }

  void fmt_debug(DebugWriter& w) const { encoding_->fmt_debug(w); }

 private:
  explicit LayoutEncodingRef(std::shared_ptr<const LayoutEncoding> encoding) : encoding_(std::move(encoding)) {}
  std::shared_ptr<const LayoutEncoding> encoding_;
};

// The session part holding the registered layout kinds.
struct LayoutSession {
  static constexpr std::string_view type_path = "tarnel_layout::session::LayoutSession";

  // The built-in kinds: chunked, flat, struct, zoned, stats, dict.
  LayoutSession();

  Registry<LayoutEncodingRef> registry;

  void fmt_debug(DebugWriter& w) const { w.record("LayoutSession").field("registry", registry).finish(); }
};

// Supplies the `LayoutSession` part to a session assembly.
void add_layout_session_parts(SessionAssembly& assembly);

// The session's layout registry, inserting the default one first when absent.
Registry<LayoutEncodingRef> layout_registry(const TarnelSession& session);

// Stands for an identifier that is not registered; never registered itself.
class ForeignLayoutEncoding final : public LayoutEncoding {
 public:
  explicit ForeignLayoutEncoding(Id id) : id_(id) {}
  Id id() const override { return id_; }
  // Every child is built with the node's own type; nothing is checked.
  TarnelResult<LayoutRef> build(const DType& dtype, uint64_t row_count, std::span<const uint8_t> metadata,
                                std::vector<SegmentId> segment_ids, const LayoutChildrenRef& children,
                                const LayoutBuildCtx& ctx) const override;
  void fmt_debug(DebugWriter& w) const override;

 private:
  Id id_;
};

// A node of an unregistered kind, keeping everything the file says of it.
class ForeignLayout final : public Layout {
 public:
  static Ref<const ForeignLayout> make(Id id, DType dtype, uint64_t row_count, std::vector<uint8_t> metadata,
                                       std::vector<SegmentId> segment_ids, std::vector<LayoutRef> children);

  void fmt_debug(DebugWriter& w) const override;
  LayoutEncodingRef encoding() const override { return encoding_; }
  uint64_t row_count() const override { return row_count_; }
  const DType& dtype() const override { return dtype_; }
  size_t nchildren() const override { return children_.size(); }
  TarnelResult<LayoutRef> child(size_t index) const override;
  LayoutChildType child_type(size_t index) const override;
  std::vector<uint8_t> metadata() const override { return metadata_; }
  std::vector<SegmentId> segment_ids() const override { return segment_ids_; }
  TarnelResult<LayoutReaderRef> new_reader(ReaderArgs args) const override;

 private:
  ForeignLayout(LayoutEncodingRef encoding, DType dtype, uint64_t row_count, std::vector<uint8_t> metadata,
                std::vector<SegmentId> segment_ids, std::vector<LayoutRef> children)
      : encoding_(std::move(encoding)),
        dtype_(std::move(dtype)),
        row_count_(row_count),
        metadata_(std::move(metadata)),
        segment_ids_(std::move(segment_ids)),
        children_(std::move(children)) {}

  LayoutEncodingRef encoding_;
  DType dtype_;
  uint64_t row_count_;
  std::vector<uint8_t> metadata_;
  std::vector<SegmentId> segment_ids_;
  std::vector<LayoutRef> children_;
};

}  // namespace tarnel
