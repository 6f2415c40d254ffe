#include "tarnel/array/dtype/field_names.hpp"

#include <memory>
#include <unordered_map>

namespace tarnel {
namespace {

// Lists this short are searched: an index would cost more than it saves.
constexpr size_t kSearchedNames = 16;

}  // namespace

struct FieldNames::Index {
  std::unordered_map<std::string_view, size_t> positions;
};

FieldName::FieldName(std::string_view text) : node_(make_ref<Node>(text)) {}

FieldNames::FieldNames(std::vector<FieldName> names) : node_(make_ref<Node>(std::move(names))) {}

FieldNames::Node::~Node() { delete index.load(std::memory_order_acquire); }

std::optional<size_t> FieldNames::find(const FieldName& name) const {
  const std::vector<FieldName>& names = node_->names;
  if (names.size() <= kSearchedNames) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::nullopt;
  }
  const Index* index = node_->index.load(std::memory_order_acquire);
  if (index == nullptr) {
    auto built = std::make_unique<Index>();
    built->positions.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) built->positions.try_emplace(names[i].view(), i);
    // Of two threads that built one, the first to publish it wins.
    if (node_->index.compare_exchange_strong(index, built.get(), std::memory_order_acq_rel)) index = built.release();
  }
  const auto it = index->positions.find(name.view());
  if (it == index->positions.end()) return std::nullopt;
  return it->second;
}

}  // namespace tarnel
