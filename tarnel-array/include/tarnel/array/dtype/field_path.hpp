#pragma once
// Paths into nested logical types, and masks that select part of a type by
// such a path. Layout readers hand each child column the mask relative to it.

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "tarnel/array/dtype/field_names.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class DebugWriter;

// One step: into the struct field of a name, or into a list's element type.
class Field {
 public:
  struct ElementType {
    friend bool operator==(ElementType, ElementType) { return true; }
  };

  Field(FieldName name) : step_(std::move(name)) {}
  Field(ElementType) : step_(ElementType{}) {}
  static Field element_type() { return Field(ElementType{}); }

  bool is_name() const { return step_.index() == 0; }
  // The name of a name step; null for an element step.
  const FieldName* name() const { return std::get_if<FieldName>(&step_); }

  friend bool operator==(const Field& a, const Field& b) { return a.step_ == b.step_; }
  void fmt_debug(DebugWriter& w) const;

 private:
  std::variant<FieldName, ElementType> step_;
};

// An ordered list of steps; the empty path is the whole value.
class FieldPath {
 public:
  FieldPath() = default;
  FieldPath(std::vector<Field> steps) : steps_(std::move(steps)) {}
  static FieldPath root() { return {}; }

  bool is_root() const { return steps_.empty(); }
  const std::vector<Field>& steps() const { return steps_; }

  // The path without its first step; absent for the root path.
  std::optional<FieldPath> step_into() &&;
  // Whether the first step is the name `field`; both must be names.
  bool starts_with_field(const Field& field) const;
  // Whether one path is a prefix of the other.
  bool overlaps(const FieldPath& other) const;

  friend bool operator==(const FieldPath&, const FieldPath&) = default;
  void fmt_debug(DebugWriter& w) const;

 private:
  std::vector<Field> steps_;
};

// Hash-map key functor over a path's steps, agreeing with ==.
struct FieldPathHash {
  size_t operator()(const FieldPath& path) const noexcept;
};

// A selection: everything, the field at a path and all below it, or exactly the field at a path.
class FieldMask {
 public:
  struct All {
    friend bool operator==(All, All) { return true; }
  };
  struct Prefix {
    FieldPath path;
    friend bool operator==(const Prefix&, const Prefix&) = default;
  };
  struct Exact {
    FieldPath path;
    friend bool operator==(const Exact&, const Exact&) = default;
  };

  FieldMask(All) : mask_(All{}) {}
  FieldMask(Prefix p) : mask_(std::move(p)) {}
  FieldMask(Exact e) : mask_(std::move(e)) {}

  // True for All and for a prefix of the root path.
  bool selects_all() const;
  const std::variant<All, Prefix, Exact>& variant() const { return mask_; }

  // The first step of the mask's path (absent at the root); an error for All.
  TarnelResult<const Field*> starting_field() const;
  // The mask as seen from inside its first step.
  TarnelResult<FieldMask> step_into() &&;

  friend bool operator==(const FieldMask&, const FieldMask&) = default;
  void fmt_debug(DebugWriter& w) const;

 private:
  std::variant<All, Prefix, Exact> mask_;
};

}  // namespace tarnel
