#pragma once
// Array plug-ins: what the array registry holds per encoding. A plug-in names
// its encoding, writes an array's metadata bytes and rebuilds an array from
// the parts of a serialized node. Each plug-in is a static table of
// operations filled by `ArrayPluginAdapter<P>` from a traits struct P:
//
//   using Encoding = ...;                          the array encoding's traits (`Primitive`, ...)
//   static constexpr std::string_view name;        the debug name ("Primitive")
//   static TarnelResult<ArrayParts<Encoding>> build(const DType&, uint64_t len, std::span<const uint8_t> metadata,
//                                                   std::span<const BufferHandle> buffers,
//                                                   const ArrayChildren& children, const TarnelSession& session);
// * static Id id();                                                      [the encoding's identifier]
// * static TarnelResult<std::vector<uint8_t>> serialize_metadata(const Encoding::Data&, const ArrayRef&);  [empty]
// * static TarnelResult<ArrayRef> deserialize(same arguments as build);  [build, then validated wrap]
//     for plug-ins whose rebuild may be of another encoding
// * static bool is(Id);                                                  [the plug-in's own identifier]
// * static constexpr size_t validity_slot;   the slot that holds a stored validity child: the rebuilt
//                                            array is refused (`check_stored_validity`) when its type
//                                            admits no nulls but the slot is filled; a plug-in with its
//                                            own deserialize calls that check itself
// * using PatchedVariant = Q;   the table registered instead of this one while
//                               the session's experimental patched array is on
//   (and Q names this one back with `using StandardVariant = P;`)
//
//     ArraySession::register_plugin(array_plugin<PrimitivePlugin>());

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

// The children of a serialized node, as an encoding's rebuild sees them: how
// many there are, and child `index` rebuilt as the logical type and length
// that the encoding expects of it.
class ArrayChildren {
 public:
  virtual ~ArrayChildren() = default;
  virtual size_t len() const = 0;
  virtual TarnelResult<ArrayRef> get(size_t index, const DType& dtype, uint64_t len) const = 0;
  bool is_empty() const { return len() == 0; }
};

// Children that already exist as arrays (rebuilds in memory, tests). A child
// of another type or length than asked for is an error.
class ArrayChildrenVec final : public ArrayChildren {
 public:
  explicit ArrayChildrenVec(std::vector<ArrayRef> children) : children_(std::move(children)) {}
  size_t len() const override { return children_.size(); }
  TarnelResult<ArrayRef> get(size_t index, const DType& dtype, uint64_t len) const override;

 private:
  std::vector<ArrayRef> children_;
};

struct ArrayPluginVTable {
  std::string_view name;
  Id (*id)();
  TarnelResult<std::vector<uint8_t>> (*serialize_metadata)(const ArrayRef& array);
  TarnelResult<ArrayRef> (*deserialize)(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                        std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                        const TarnelSession& session);
  bool (*is)(Id id);
  // The encoding's other table, for encodings whose rebuild changes with the
  // experimental patched array; null for every other encoding.
  const ArrayPluginVTable* other_variant;
  bool patched_variant;  // whether this is the table for the switch on
};

// The registry's handle of a plug-in: a pointer to its static table (every
// built-in plug-in is stateless).
class ArrayPluginRef {
 public:
  explicit constexpr ArrayPluginRef(const ArrayPluginVTable* table) noexcept : table_(table) {}

  Id id() const { return table_->id(); }
  // Stops when `array` is not of this plug-in's encoding: the serializer
  // picks the plug-in by the array's own identifier.
  TarnelResult<std::vector<uint8_t>> serialize_metadata(const ArrayRef& array) const {
    return table_->serialize_metadata(array);
  }
  // The encoding's own checks of the parts decide; their error is returned unchanged.
  TarnelResult<ArrayRef> deserialize(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                     std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                     const TarnelSession& session) const {
    return table_->deserialize(dtype, len, metadata, buffers, children, session);
  }
  // Whether arrays of encoding `id` may come out of this plug-in.
  bool is(Id id) const { return table_->is(id); }
  // The table of this encoding that a session registers while its
  // experimental patched array is `on` (this one for most encodings).
  ArrayPluginRef for_patched_array(bool on) const {
    if (table_->other_variant == nullptr || table_->patched_variant == on) return *this;
    return ArrayPluginRef(table_->other_variant);
  }

  void fmt_debug(DebugWriter& w) const { w.tuple("ArrayPlugin").field(id()).finish(); }
  friend bool operator==(ArrayPluginRef a, ArrayPluginRef b) noexcept { return a.table_ == b.table_; }

 private:
  const ArrayPluginVTable* table_;
};

// An error ("validity … incompatible with nullability NonNullable", as
// `Validity::check_fits` words it) when `array`, rebuilt from a stored node,
// has a type that admits no nulls while its slot `validity_slot` holds a
// validity child: a row would read as valid to one reader and as null to
// another. It runs once the encoding's own checks of the node have passed,
// so a node they refuse is reported in their words and order.
TarnelResult<void> check_stored_validity(const ArrayRef& array, size_t validity_slot);

namespace plugin_detail {
[[noreturn]] void wrong_array_id(Id plugin, Id array);
}  // namespace plugin_detail

template <class P>
struct ArrayPluginAdapter {
  using E = typename P::Encoding;

  static constexpr ArrayPluginVTable make_table() {
    ArrayPluginVTable t{};
    t.name = P::name;
    t.id = []() -> Id {
      if constexpr (requires { P::id(); }) {
        return P::id();
      } else {
        return E::id();
      }
    };
    t.serialize_metadata = [](const ArrayRef& array) -> TarnelResult<std::vector<uint8_t>> {
      const Id own = ArrayPluginAdapter::table.id();
      if (!(array.encoding_id() == own)) plugin_detail::wrong_array_id(own, array.encoding_id());
      if (!array.is<E>()) tarnel_expect_failed("Failed to downcast");
      if constexpr (requires { P::serialize_metadata(array.data<E>(), array); }) {
        return P::serialize_metadata(array.data<E>(), array);
      } else {
        return std::vector<uint8_t>{};
      }
    };
    t.deserialize = [](const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                       std::span<const BufferHandle> buffers, const ArrayChildren& children,
                       const TarnelSession& session) -> TarnelResult<ArrayRef> {
      if constexpr (requires { P::deserialize(dtype, len, metadata, buffers, children, session); }) {
        return P::deserialize(dtype, len, metadata, buffers, children, session);
      } else {
        TN_ASSIGN_OR_RETURN(ArrayParts<E> parts, P::build(dtype, len, metadata, buffers, children, session));
        TN_ASSIGN_OR_RETURN(ArrayRef array, try_from_parts<E>(std::move(parts)));
        if constexpr (requires { P::validity_slot; }) TN_TRY(check_stored_validity(array, P::validity_slot));
        return array;
      }
    };
    t.is = [](Id id) -> bool {
      if constexpr (requires { P::is(id); }) {
        return P::is(id);
      } else {
        return id == ArrayPluginAdapter::table.id();
      }
    };
    // The patched table may derive from the standard one, so it is asked first.
    if constexpr (requires { typename P::StandardVariant; }) {
      t.other_variant = &ArrayPluginAdapter<typename P::StandardVariant>::table;
      t.patched_variant = true;
    } else if constexpr (requires { typename P::PatchedVariant; }) {
      t.other_variant = &ArrayPluginAdapter<typename P::PatchedVariant>::table;
    }
    return t;
  }

  static const ArrayPluginVTable table;
};

template <class P>
constinit const ArrayPluginVTable ArrayPluginAdapter<P>::table = ArrayPluginAdapter<P>::make_table();

template <class P>
ArrayPluginRef array_plugin() {
  return ArrayPluginRef(&ArrayPluginAdapter<P>::table);
}

}  // namespace tarnel
