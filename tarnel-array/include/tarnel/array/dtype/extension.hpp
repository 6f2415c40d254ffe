#pragma once
// Extension types: a named logical type over a storage type, with metadata
// that only the extension understands. Each extension kind is a plug-in: a
// static table of operations filled from a traits struct by `ExtDTypeOf`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/session/id.hpp"
#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {

class ScalarValue;

// The display of a storage value that an extension kind without a display of
// its own uses (defined with the scalars).
void fmt_ext_storage_value(const ScalarValue& value, std::string& out);

struct ExtDTypeVTable {
  // Appends the metadata as text ("" suppresses the brackets of the display form).
  void (*fmt_metadata)(const ExtDType& self, std::string& out);
  // Whether `other` is of the same kind with equal metadata.
  bool (*metadata_eq)(const ExtDType& self, const ExtDType& other);
  void (*metadata_hash)(const ExtDType& self, Hasher& h);
  // The same extension over its storage type with nullability `n`.
  ExtDTypeRef (*with_nullability)(const ExtDType& self, Nullability n);
  // A common type of this extension and `other`, if there is one.
  std::optional<DType> (*least_supertype)(const ExtDType& self, const DType& other);
  // The metadata bytes written into files.
  TarnelResult<std::vector<uint8_t>> (*serialize_metadata)(const ExtDType& self);
  // Checks a present storage value (scalar validation also checks it against
  // the storage type afterwards).
  TarnelResult<void> (*validate_value)(const ExtDType& self, const ScalarValue& value);
  // Appends the display of a present storage value.
  void (*fmt_value)(const ExtDType& self, const ScalarValue& value, std::string& out);
  // Whether values of `other` fit into this extension without loss.
  bool (*can_coerce_from)(const ExtDType& self, const DType& other);
  // Writes the metadata's debug form: the `metadata` field of the type's debug form.
  void (*fmt_metadata_debug)(const ExtDType& self, DebugWriter& w);
};

class ExtDType : public RefCounted {
 public:
  Id id() const { return id_; }
  const DType& storage_dtype() const { return storage_; }
  const ExtDTypeVTable& vtable() const { return *vtable_; }

  void fmt_metadata(std::string& out) const { vtable_->fmt_metadata(*this, out); }
  bool metadata_eq(const ExtDType& other) const { return vtable_->metadata_eq(*this, other); }
  void metadata_hash(Hasher& h) const { vtable_->metadata_hash(*this, h); }
  ExtDTypeRef with_nullability(Nullability n) const { return vtable_->with_nullability(*this, n); }
  std::optional<DType> least_supertype(const DType& other) const { return vtable_->least_supertype(*this, other); }
  TarnelResult<std::vector<uint8_t>> serialize_metadata() const { return vtable_->serialize_metadata(*this); }
  TarnelResult<void> validate_value(const ScalarValue& value) const { return vtable_->validate_value(*this, value); }
  void fmt_value(const ScalarValue& value, std::string& out) const { vtable_->fmt_value(*this, value, out); }
  bool can_coerce_from(const DType& other) const { return vtable_->can_coerce_from(*this, other); }
  void fmt_metadata_debug(DebugWriter& w) const { vtable_->fmt_metadata_debug(*this, w); }

 protected:
  ExtDType(const ExtDTypeVTable* vtable, Id id, DType storage)
      : vtable_(vtable), id_(id), storage_(std::move(storage)) {}

 private:
  const ExtDTypeVTable* vtable_;
  Id id_;
  DType storage_;
};

// The record of one extension kind. `E` provides:
//   using Metadata = ...;                       (equality-comparable)
//   static Id id();
//   static void fmt_metadata(const Metadata&, std::string& out);          optional, default ""
//   static void hash_metadata(const Metadata&, Hasher&);                  optional
//   static TarnelResult<std::vector<uint8_t>> serialize_metadata(const Metadata&);  optional, default empty
//   static std::optional<DType> least_supertype(const ExtDTypeOf<E>&, const DType&);  optional
//   static TarnelResult<void> validate_value(const ExtDTypeOf<E>&, const ScalarValue&);  optional, default accepts
//   static void fmt_value(const ExtDTypeOf<E>&, const ScalarValue&, std::string& out);   optional, default the
//                                                                                   storage value's display
//   static bool can_coerce_from(const ExtDTypeOf<E>&, const DType&);     optional, default false
//   static void fmt_metadata_debug(const Metadata&, DebugWriter&);       optional, default the metadata's
//                                       own debug form, else its display text quoted
//   static TarnelResult<void> validate_storage(const Metadata&, const DType&);  optional; rerun by
//                                       with_nullability, where a failure is a programming error
// The identifier of an instance is normally E::id(); kinds that stand for
// any identifier (foreign extensions) pass their own.
template <class E>
class ExtDTypeOf final : public ExtDType {
 public:
  using Metadata = typename E::Metadata;

  static Ref<const ExtDTypeOf> make(DType storage, Metadata metadata) {
    return Ref<const ExtDTypeOf>::adopt(new ExtDTypeOf(E::id(), std::move(storage), std::move(metadata)));
  }
  static Ref<const ExtDTypeOf> make_with_id(Id id, DType storage, Metadata metadata) {
    return Ref<const ExtDTypeOf>::adopt(new ExtDTypeOf(id, std::move(storage), std::move(metadata)));
  }

  const Metadata& metadata() const { return metadata_; }

  // This kind's record behind `ext`, or null when `ext` is of another kind.
  static const ExtDTypeOf* downcast(const ExtDType& ext) {
    return &ext.vtable() == &kVTable ? static_cast<const ExtDTypeOf*>(&ext) : nullptr;
  }

 private:
  ExtDTypeOf(Id id, DType storage, Metadata metadata)
      : ExtDType(&kVTable, id, std::move(storage)), metadata_(std::move(metadata)) {}

  static const ExtDTypeVTable kVTable;
  Metadata metadata_;
};

template <class E>
const ExtDTypeVTable ExtDTypeOf<E>::kVTable = {
    /*fmt_metadata=*/
    [](const ExtDType& self, std::string& out) {
      if constexpr (requires(std::string& s) { E::fmt_metadata(std::declval<const Metadata&>(), s); }) {
        E::fmt_metadata(static_cast<const ExtDTypeOf&>(self).metadata_, out);
      }
    },
    /*metadata_eq=*/
    [](const ExtDType& self, const ExtDType& other) {
      const ExtDTypeOf* o = downcast(other);
      return o != nullptr && static_cast<const ExtDTypeOf&>(self).metadata_ == o->metadata_;
    },
    /*metadata_hash=*/
    [](const ExtDType& self, Hasher& h) {
      if constexpr (requires(Hasher& hh) { E::hash_metadata(std::declval<const Metadata&>(), hh); }) {
        E::hash_metadata(static_cast<const ExtDTypeOf&>(self).metadata_, h);
      }
    },
    /*with_nullability=*/
    [](const ExtDType& self, Nullability n) -> ExtDTypeRef {
      const auto& me = static_cast<const ExtDTypeOf&>(self);
      DType storage = me.storage_dtype().with_nullability(n);
      if constexpr (requires { E::validate_storage(me.metadata_, storage); }) {
        if (!E::validate_storage(me.metadata_, storage).ok())
          tarnel_stop("Extension DType should not fail validation with the same storage type but different nullability");
      }
      return make_with_id(me.id(), std::move(storage), me.metadata_);
    },
    /*least_supertype=*/
    [](const ExtDType& self, const DType& other) -> std::optional<DType> {
      if constexpr (requires { E::least_supertype(std::declval<const ExtDTypeOf&>(), other); }) {
        return E::least_supertype(static_cast<const ExtDTypeOf&>(self), other);
      } else {
        return std::nullopt;
      }
    },
    /*serialize_metadata=*/
    [](const ExtDType& self) -> TarnelResult<std::vector<uint8_t>> {
      if constexpr (requires { E::serialize_metadata(std::declval<const Metadata&>()); }) {
        return E::serialize_metadata(static_cast<const ExtDTypeOf&>(self).metadata_);
      } else {
        return std::vector<uint8_t>{};
      }
    },
    /*validate_value=*/
    [](const ExtDType& self, const ScalarValue& value) -> TarnelResult<void> {
      if constexpr (requires { E::validate_value(std::declval<const ExtDTypeOf&>(), value); }) {
        return E::validate_value(static_cast<const ExtDTypeOf&>(self), value);
      } else {
        return {};
      }
    },
    /*fmt_value=*/
    [](const ExtDType& self, const ScalarValue& value, std::string& out) {
      if constexpr (requires { E::fmt_value(std::declval<const ExtDTypeOf&>(), value, out); }) {
        E::fmt_value(static_cast<const ExtDTypeOf&>(self), value, out);
      } else {
        fmt_ext_storage_value(value, out);
      }
    },
    /*can_coerce_from=*/
    [](const ExtDType& self, const DType& other) -> bool {
      if constexpr (requires { E::can_coerce_from(std::declval<const ExtDTypeOf&>(), other); }) {
        return E::can_coerce_from(static_cast<const ExtDTypeOf&>(self), other);
      } else {
        return false;
      }
    },
    /*fmt_metadata_debug=*/
    [](const ExtDType& self, DebugWriter& w) {
      const Metadata& metadata = static_cast<const ExtDTypeOf&>(self).metadata_;
      if constexpr (requires { E::fmt_metadata_debug(metadata, w); }) {
        E::fmt_metadata_debug(metadata, w);
      } else if constexpr (DebugMember<Metadata> || DebugFree<Metadata>) {
        w.value(metadata);
      } else {
        std::string text;
        self.fmt_metadata(text);
        w.value(text);
      }
    },
};

}  // namespace tarnel
