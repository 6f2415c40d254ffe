/*
 * Implements paths through nested types and the masks built on them, which select everything, all
 * below a path, or exactly one path. A reader descends by calling step_into, which consumes the
 * path or mask and returns what remains for the child. Paths can also be compared for overlap and
 * hashed.
 */
#include "tarnel/array/dtype/field_path.hpp"

#include <algorithm>

#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

void Field::fmt_debug(DebugWriter& w) const {
  if (const FieldName* n = name()) {
    w.tuple("Name").field(n->view()).finish();
  } else {
    w.unit("ElementType");
  }
}

std::optional<FieldPath> FieldPath::step_into() && {
  // Nothing remains to step into at the root, while a path of one step succeeds and becomes the
  // root.
  if (steps_.empty()) return std::nullopt;
  steps_.erase(steps_.begin());
  return std::move(*this);
}

// Both the given field and the first step must be names; an empty path breaks the precondition.
bool FieldPath::starts_with_field(const Field& field) const {
  TN_ASSERT(field.is_name(), "matches!(field, Field::Name(_))");
  TN_ASSERT(!steps_.empty() && steps_.front().is_name(), "matches!(first, Some(Field::Name(_)))");
  return *steps_.front().name() == *field.name();
}

// True when one path is a prefix of the other: a.b overlaps a.b.c but not a.c. The root overlaps
// every path.
bool FieldPath::overlaps(const FieldPath& other) const {
  size_t n = std::min(steps_.size(), other.steps_.size());
  return std::equal(steps_.begin(), steps_.begin() + n, other.steps_.begin());
}

void FieldPath::fmt_debug(DebugWriter& w) const { w.tuple("FieldPath").field(steps_).finish(); }

size_t FieldPathHash::operator()(const FieldPath& path) const noexcept {
  Hasher h;
  h.write_length_prefix(path.steps().size());
  for (const Field& field : path.steps()) {
    if (const FieldName* name = field.name()) {
      // The tag keeps a name step apart from an element step, which has no text to hash.
      h.write_u8(1);
      h.write_str(name->view());
    } else {
      h.write_u8(0);
    }
  }
  return static_cast<size_t>(h.finish());
}

// An exact mask on the root does not count, since it selects only the root itself.
bool FieldMask::selects_all() const {
  if (std::holds_alternative<All>(mask_)) return true;
  const Prefix* p = std::get_if<Prefix>(&mask_);
  return p != nullptr && p->path.is_root();
}

TarnelResult<const Field*> FieldMask::starting_field() const {
  const FieldPath* path = nullptr;
  if (const Prefix* p = std::get_if<Prefix>(&mask_)) path = &p->path;
  if (const Exact* e = std::get_if<Exact>(&mask_)) path = &e->path;
  if (path == nullptr) return TarnelError::other("Cannot get starting field from All mask");
  // Null is a success and means the path is the root; the error is kept for the All mask. The
  // pointer refers into this mask.
  return path->is_root() ? nullptr : &path->steps().front();
}

TarnelResult<FieldMask> FieldMask::step_into() && {
  if (Prefix* p = std::get_if<Prefix>(&mask_)) {
    // Once the prefix is used up, all that lies below is selected: a.b becomes b, then All. An
    // exact a.b becomes b, then the root, and a further step is an error.
    if (p->path.steps().size() <= 1) return FieldMask(All{});
    return FieldMask(Prefix{*std::move(p->path).step_into()});
  }
  if (Exact* e = std::get_if<Exact>(&mask_)) {
    auto rest = std::move(e->path).step_into();
    if (!rest) return TarnelError::other("Cannot step into exact root field path");
    return FieldMask(Exact{std::move(*rest)});
  }
  return FieldMask(All{});
}

void FieldMask::fmt_debug(DebugWriter& w) const {
  if (const Prefix* p = std::get_if<Prefix>(&mask_)) {
    w.tuple("Prefix").field(p->path).finish();
  } else if (const Exact* e = std::get_if<Exact>(&mask_)) {
    w.tuple("Exact").field(e->path).finish();
  } else {
    w.unit("All");
  }
}

}  // namespace tarnel
