#pragma once
// The numbering of identifiers in written data. Serialized array and layout
// nodes name their encoding by a 16-bit index into a list of identifiers that
// is stored with the data: a writer's `ArrayContext` hands out the indices, a
// reader's `ReadContext` resolves them.
//
// The layout tree writer (with the layouts) numbers each layout's encoding
// through its own layout `ArrayContext`, children before their parent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "tarnel/session/id.hpp"
#include "tarnel/session/registry.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

class ArrayContext {
 public:
  // At most this many entries are added by numbering (indices 0 to 65,534).
  static constexpr std::size_t kMaxNumbered = 65535;

  ArrayContext() : ArrayContext(std::vector<Id>{}) {}
  explicit ArrayContext(std::vector<Id> ids) : ids_(std::make_shared<IdList>(std::move(ids))) {}
  // Only identifiers that `registry` holds may be numbered.
  template <class T>
  ArrayContext(std::vector<Id> ids, Registry<T> registry)
      : ids_(std::make_shared<IdList>(std::move(ids))),
        permits_([registry = std::move(registry)](Id id) { return registry.find(id).has_value(); }) {}

  // The index of `id`, numbering it on first sight; none when the registry
  // does not permit it (each caller words its own error). Concurrent writers
  // obtain distinct, stable indices. Exceeding the 16-bit range stops the
  // program: writers number only encodings they hold, far fewer than that.
  std::optional<std::uint16_t> intern(Id id) const;

  // The identifiers in index order, as they are stored with the data.
  std::vector<Id> ids() const;

 private:
  struct IdList {
    explicit IdList(std::vector<Id> v) : ids(std::move(v)) {}
    mutable std::shared_mutex lock;
    std::vector<Id> ids;
  };
  std::shared_ptr<IdList> ids_;  // shared by copies of the context
  std::function<bool(Id)> permits_;
};

// The identifiers stored with a file or message, in index order.
class ReadContext {
 public:
  explicit ReadContext(std::vector<Id> ids) : ids_(std::make_shared<const std::vector<Id>>(std::move(ids))) {}

  std::span<const Id> ids() const { return *ids_; }
  // None for an index the list does not hold; the resolving reader words the error.
  std::optional<Id> resolve(std::uint16_t index) const {
    if (index >= ids_->size()) return std::nullopt;
    return (*ids_)[index];
  }

  void fmt_debug(DebugWriter& w) const { w.record("ReadContext").field("ids", *ids_).finish(); }

 private:
  std::shared_ptr<const std::vector<Id>> ids_;
};

}  // namespace tarnel
