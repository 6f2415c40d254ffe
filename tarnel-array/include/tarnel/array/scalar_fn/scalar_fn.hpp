#pragma once
// Scalar functions: each is a function type with an options record, reached
// by generic code only through one table of operations (`ScalarFnVTable`)
// behind a shared handle (`ScalarFnRef`). The table is filled from a traits
// struct by `ScalarFnAdapter<F>` (typed.hpp); nothing outside a function's own
// code asks which function it is.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar_fn/arity.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/session/id.hpp"
#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/hasher.hpp"
#include "tarnel/utils/ref.hpp"

namespace tarnel {

class ExecutionArgs;
class ExecutionCtx;
class Expression;
class ReduceCtx;
class ReduceNode;
class ScalarFnRef;
class SimplifyCtx;
using ReduceNodeRef = std::shared_ptr<const ReduceNode>;

// A function's options as a type-identified object: `type` is unique per
// options type, so options of different types compare unequal.
struct AnyOptions {
  const void* type;
  const void* value;
};

template <class T>
inline constexpr char options_type_tag = 0;

template <class T>
AnyOptions any_options(const T& value) noexcept {
  return AnyOptions{&options_type_tag<T>, &value};
}

// The options of a function without any: all equal, hash nothing, display nothing.
struct EmptyOptions {
  friend bool operator==(const EmptyOptions&, const EmptyOptions&) = default;
  void hash(Hasher&) const {}
  void fmt_display(std::string&) const {}
  void fmt_debug(DebugWriter& w) const { w.unit("EmptyOptions"); }
};

// The table, in its fixed slot order. `self` is the handle whose record the
// table belongs to; the record holds the options.
struct ScalarFnVTable {
  const void* (*as_any)(const ScalarFnRef& self);
  Id (*id)();
  AnyOptions (*as_options)(const ScalarFnRef& self);
  // Returns exactly `row_count` rows (the adaptor stops the program otherwise).
  TarnelResult<ArrayRef> (*execute)(const ScalarFnRef& self, const ExecutionArgs& args, ExecutionCtx& ctx);
  TarnelResult<DType> (*return_dtype)(const ScalarFnRef& self, std::span<const DType> args);
  TarnelResult<std::vector<DType>> (*coerce_args)(const ScalarFnRef& self, std::span<const DType> args);
  TarnelResult<std::optional<ReduceNodeRef>> (*reduce)(const ScalarFnRef& self, const ReduceNode& node,
                                                       const ReduceCtx& ctx);
  Arity (*arity)(const ScalarFnRef& self);
  // Only called with an index below the child count.
  ChildName (*child_name)(const ScalarFnRef& self, size_t index);
  bool (*is_null_sensitive)(const ScalarFnRef& self);
  bool (*is_fallible)(const ScalarFnRef& self);
  void (*fmt_sql)(const ScalarFnRef& self, const Expression& expr, std::string& out);
  TarnelResult<std::optional<Expression>> (*simplify)(const ScalarFnRef& self, const Expression& expr,
                                                      const SimplifyCtx& ctx);
  TarnelResult<std::optional<Expression>> (*simplify_untyped)(const ScalarFnRef& self, const Expression& expr);
  TarnelResult<std::optional<Expression>> (*validity)(const ScalarFnRef& self, const Expression& expr);
  TarnelResult<std::optional<std::vector<uint8_t>>> (*serialize)(const ScalarFnRef& self);
  bool (*options_eq)(const ScalarFnRef& self, AnyOptions other);
  void (*options_hash)(const ScalarFnRef& self, Hasher& h);
  void (*fmt_options)(const ScalarFnRef& self, std::string& out);
  void (*fmt_options_debug)(const ScalarFnRef& self, DebugWriter& w);
};

// The shared record of one function handle; `TypedScalarFn<F>` adds the options.
class ScalarFnRecord : public RefCounted {
 public:
  const ScalarFnVTable& vtable() const noexcept { return *vtable_; }

 protected:
  explicit ScalarFnRecord(const ScalarFnVTable* vtable) noexcept : vtable_(vtable) {}

 private:
  const ScalarFnVTable* vtable_;
};

class ScalarFnRef {
 public:
  // An empty handle: only what a move leaves behind.
  ScalarFnRef() noexcept = default;
  explicit ScalarFnRef(Ref<const ScalarFnRecord> record) noexcept : record_(std::move(record)) {}

  const ScalarFnVTable& vtable() const noexcept { return record_->vtable(); }
  const ScalarFnRecord& record() const noexcept { return *record_; }
  bool ptr_eq(const ScalarFnRef& other) const noexcept { return record_ == other.record_; }

  Id id() const { return vtable().id(); }
  AnyOptions as_options() const { return vtable().as_options(*this); }
  TarnelResult<ArrayRef> execute(const ExecutionArgs& args, ExecutionCtx& ctx) const {
    return vtable().execute(*this, args, ctx);
  }
  TarnelResult<DType> return_dtype(std::span<const DType> args) const { return vtable().return_dtype(*this, args); }
  TarnelResult<std::vector<DType>> coerce_args(std::span<const DType> args) const {
    return vtable().coerce_args(*this, args);
  }
  TarnelResult<std::optional<ReduceNodeRef>> reduce(const ReduceNode& node, const ReduceCtx& ctx) const {
    return vtable().reduce(*this, node, ctx);
  }
  Arity arity() const { return vtable().arity(*this); }
  ChildName child_name(size_t index) const { return vtable().child_name(*this, index); }
  bool is_null_sensitive() const { return vtable().is_null_sensitive(*this); }
  bool is_fallible() const { return vtable().is_fallible(*this); }
  void fmt_sql(const Expression& expr, std::string& out) const { vtable().fmt_sql(*this, expr, out); }
  TarnelResult<std::optional<Expression>> simplify(const Expression& expr, const SimplifyCtx& ctx) const;
  TarnelResult<std::optional<Expression>> simplify_untyped(const Expression& expr) const;
  TarnelResult<std::optional<Expression>> validity(const Expression& expr) const;
  TarnelResult<std::optional<std::vector<uint8_t>>> serialize() const { return vtable().serialize(*this); }
  bool options_eq(AnyOptions other) const { return vtable().options_eq(*this, other); }
  void options_hash(Hasher& h) const { vtable().options_hash(*this, h); }
  void fmt_options(std::string& out) const { vtable().fmt_options(*this, out); }

  // Whether the handle is of function type F, and its options.
  template <class F>
  bool is() const noexcept;
  template <class F>
  const typename F::Options* options_if() const noexcept;
  // Stops with "Expression options type mismatch" for another function type.
  template <class F>
  const typename F::Options& options() const;

  // Same id, and this function's options accept the other's.
  friend bool operator==(const ScalarFnRef& a, const ScalarFnRef& b) {
    return a.id() == b.id() && a.options_eq(b.as_options());
  }
  // The id's key, then the options.
  void hash(Hasher& h) const {
    h.write_u32(id().key());
    options_hash(h);
  }
  // tarnel.between(lower_strict: <, upper_strict: <=), tarnel.not()
  void fmt_display(std::string& out) const;
  std::string to_string() const;
  // ScalarFnRef { vtable: tarnel.not, options: EmptyOptions }
  void fmt_debug(DebugWriter& w) const;

 private:
  Ref<const ScalarFnRecord> record_;
};

namespace scalar_fn_detail {
[[noreturn]] void options_type_mismatch();
}  // namespace scalar_fn_detail

}  // namespace tarnel

template <>
struct fmt::formatter<tarnel::ScalarFnRef> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const tarnel::ScalarFnRef& f, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(f.to_string(), ctx);
  }
};
