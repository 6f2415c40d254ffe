#pragma once
// Names of struct fields: shared, immutable UTF-8 strings and lists of them.

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/utils/ref.hpp"

namespace tarnel {

class Hasher;

class FieldName {
 public:
  FieldName() : FieldName(std::string_view{}) {}
  FieldName(std::string_view text);
  FieldName(const char* text) : FieldName(std::string_view(text)) {}
  FieldName(const std::string& text) : FieldName(std::string_view(text)) {}

  std::string_view view() const { return node_->text; }
  const std::string& str() const { return node_->text; }

  // Same shared string, or the same bytes.
  friend bool operator==(const FieldName& a, const FieldName& b) {
    return a.node_ == b.node_ || a.view() == b.view();
  }
  bool shares_with(const FieldName& other) const { return node_ == other.node_; }

 private:
  struct Node : RefCounted {
    explicit Node(std::string_view t) : text(t) {}
    std::string text;
  };
  Ref<Node> node_;
};

// An ordered, shared list of names; may hold a name twice.
class FieldNames {
 public:
  FieldNames() : FieldNames(std::vector<FieldName>{}) {}
  FieldNames(std::vector<FieldName> names);
  FieldNames(std::initializer_list<FieldName> names) : FieldNames(std::vector<FieldName>(names)) {}

  size_t size() const { return node_->names.size(); }
  bool empty() const { return node_->names.empty(); }
  const FieldName& operator[](size_t i) const { return node_->names[i]; }
  std::span<const FieldName> span() const { return node_->names; }
  auto begin() const { return node_->names.begin(); }
  auto end() const { return node_->names.end(); }
  // Whether both handles share one list.
  bool shares_with(const FieldNames& other) const { return node_ == other.node_; }
  // The position of the first `name`. A long list is indexed on its first
  // look-up, so that finding each of its names costs no pass over them.
  std::optional<size_t> find(const FieldName& name) const;

 private:
  struct Index;
  struct Node : RefCounted {
    explicit Node(std::vector<FieldName> n) : names(std::move(n)) {}
    ~Node();
    std::vector<FieldName> names;
    mutable std::atomic<const Index*> index{nullptr};  // set once
  };
  Ref<Node> node_;
};

}  // namespace tarnel
