#pragma once
// `ScalarFnAdapter<F>` fills a function's table of operations from its traits
// struct F; `TypedScalarFn<F>` is the record that holds F's options.
//
// F provides (operations marked * are optional, with the default in brackets):
//   using Options = ...;                              (EmptyOptions for none)
//   static Id id();
//   static Arity arity(const Options&);
//   static ChildName child_name(const Options&, size_t index);   only below the child count
//   static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args);
//   static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs&, ExecutionCtx&);
// * static TarnelResult<std::vector<DType>> coerce_args(const Options&, std::span<const DType>);  [unchanged]
// * static TarnelResult<std::optional<ReduceNodeRef>> reduce(const Options&, const ReduceNode&, const ReduceCtx&);
//                                                                                               [none]
// * static bool is_null_sensitive(const Options&);                                             [true]
// * static bool is_fallible(const Options&);                                                   [true]
// * static void fmt_sql(const Options&, const Expression&, std::string&);          [id(children, opts=..)]
// * static TarnelResult<std::optional<Expression>> simplify(const Options&, const Expression&, const SimplifyCtx&);
// * static TarnelResult<std::optional<Expression>> simplify_untyped(const Options&, const Expression&);
// * static TarnelResult<std::optional<Expression>> validity(const Options&, const Expression&);     [none]
// * static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options&);             [none]
// * static bool options_eq(const Options&, const Options&);                                    [==]
// * static void options_hash(const Options&, Hasher&);                                         [Options::hash]
// * static void fmt_options(const Options&, std::string&);                                     [Options::fmt_display]
// * static void fmt_options_debug(const Options&, DebugWriter&);                               [debug form]

#include <span>
#include <string>
#include <vector>

#include "tarnel/array/expr/expression.hpp"
#include "tarnel/array/scalar_fn/execution_args.hpp"
#include "tarnel/array/scalar_fn/reduce.hpp"
#include "tarnel/array/scalar_fn/scalar_fn.hpp"

namespace tarnel {

template <class F>
struct ScalarFnAdapter;

template <class F>
class TypedScalarFn final : public ScalarFnRecord {
 public:
  using Options = typename F::Options;
  explicit TypedScalarFn(Options options)
      : ScalarFnRecord(&ScalarFnAdapter<F>::table), options(std::move(options)) {}
  const Options options;
};

namespace scalar_fn_detail {
// The generic text form: id(child, child, opts=..), without opts when they display as nothing.
void fmt_sql_generic(const ScalarFnRef& self, const Expression& expr, std::string& out);
// Stops when a function's result does not have the row count.
void check_result_len(Id id, uint64_t len, uint64_t row_count);
}  // namespace scalar_fn_detail

template <class F>
struct ScalarFnAdapter {
  using Options = typename F::Options;

  static const Options& opts(const ScalarFnRef& self) {
    return static_cast<const TypedScalarFn<F>&>(self.record()).options;
  }

  static constexpr ScalarFnVTable make_table() {
    ScalarFnVTable t{};
    t.as_any = [](const ScalarFnRef& self) -> const void* { return &self.record(); };
    t.id = &F::id;
    t.as_options = [](const ScalarFnRef& self) { return any_options(opts(self)); };
    t.execute = [](const ScalarFnRef& self, const ExecutionArgs& args, ExecutionCtx& ctx) -> TarnelResult<ArrayRef> {
      const uint64_t row_count = args.row_count();
      TarnelResult<ArrayRef> result = F::execute(opts(self), args, ctx);
      if (result.ok()) scalar_fn_detail::check_result_len(F::id(), result->len(), row_count);
      return result;
    };
    t.return_dtype = [](const ScalarFnRef& self, std::span<const DType> args) {
      return F::return_dtype(opts(self), args);
    };
    t.coerce_args = [](const ScalarFnRef& self, std::span<const DType> args) -> TarnelResult<std::vector<DType>> {
      if constexpr (requires { F::coerce_args(opts(self), args); }) {
        return F::coerce_args(opts(self), args);
      } else {
        return std::vector<DType>(args.begin(), args.end());
      }
    };
    t.reduce = [](const ScalarFnRef& self, const ReduceNode& node,
                  const ReduceCtx& ctx) -> TarnelResult<std::optional<ReduceNodeRef>> {
      if constexpr (requires { F::reduce(opts(self), node, ctx); }) {
        return F::reduce(opts(self), node, ctx);
      } else {
        return std::optional<ReduceNodeRef>();
      }
    };
    t.arity = [](const ScalarFnRef& self) { return F::arity(opts(self)); };
    t.child_name = [](const ScalarFnRef& self, size_t index) { return F::child_name(opts(self), index); };
    t.is_null_sensitive = [](const ScalarFnRef& self) {
      if constexpr (requires { F::is_null_sensitive(opts(self)); }) {
        return F::is_null_sensitive(opts(self));
      } else {
        return true;
      }
    };
    t.is_fallible = [](const ScalarFnRef& self) {
      if constexpr (requires { F::is_fallible(opts(self)); }) {
        return F::is_fallible(opts(self));
      } else {
        return true;
      }
    };
    t.fmt_sql = [](const ScalarFnRef& self, const Expression& expr, std::string& out) {
      if constexpr (requires { F::fmt_sql(opts(self), expr, out); }) {
        F::fmt_sql(opts(self), expr, out);
      } else {
        scalar_fn_detail::fmt_sql_generic(self, expr, out);
      }
    };
    t.simplify = [](const ScalarFnRef& self, const Expression& expr,
                    const SimplifyCtx& ctx) -> TarnelResult<std::optional<Expression>> {
      if constexpr (requires { F::simplify(opts(self), expr, ctx); }) {
        return F::simplify(opts(self), expr, ctx);
      } else {
        return std::optional<Expression>();
      }
    };
    t.simplify_untyped = [](const ScalarFnRef& self, const Expression& expr) -> TarnelResult<std::optional<Expression>> {
      if constexpr (requires { F::simplify_untyped(opts(self), expr); }) {
        return F::simplify_untyped(opts(self), expr);
      } else {
        return std::optional<Expression>();
      }
    };
    t.validity = [](const ScalarFnRef& self, const Expression& expr) -> TarnelResult<std::optional<Expression>> {
      if constexpr (requires { F::validity(opts(self), expr); }) {
        return F::validity(opts(self), expr);
      } else {
        return std::optional<Expression>();
      }
    };
    t.serialize = [](const ScalarFnRef& self) -> TarnelResult<std::optional<std::vector<uint8_t>>> {
      if constexpr (requires { F::serialize(opts(self)); }) {
        return F::serialize(opts(self));
      } else {
        return std::optional<std::vector<uint8_t>>();
      }
    };
    t.options_eq = [](const ScalarFnRef& self, AnyOptions other) -> bool {
      if (other.type != &options_type_tag<Options>) return false;
      const Options& theirs = *static_cast<const Options*>(other.value);
      if constexpr (requires { F::options_eq(opts(self), theirs); }) {
        return F::options_eq(opts(self), theirs);
      } else {
        return opts(self) == theirs;
      }
    };
    t.options_hash = [](const ScalarFnRef& self, Hasher& h) {
      if constexpr (requires { F::options_hash(opts(self), h); }) {
        F::options_hash(opts(self), h);
      } else {
        opts(self).hash(h);
      }
    };
    t.fmt_options = [](const ScalarFnRef& self, std::string& out) {
      if constexpr (requires { F::fmt_options(opts(self), out); }) {
        F::fmt_options(opts(self), out);
      } else {
        opts(self).fmt_display(out);
      }
    };
    t.fmt_options_debug = [](const ScalarFnRef& self, DebugWriter& w) {
      if constexpr (requires { F::fmt_options_debug(opts(self), w); }) {
        F::fmt_options_debug(opts(self), w);
      } else {
        w.value(opts(self));
      }
    };
    return t;
  }

  static const ScalarFnVTable table;
};

template <class F>
constinit const ScalarFnVTable ScalarFnAdapter<F>::table = ScalarFnAdapter<F>::make_table();

// The handle of function F with `options`.
template <class F>
ScalarFnRef make_scalar_fn(typename F::Options options = {}) {
  return ScalarFnRef(Ref<const ScalarFnRecord>(make_ref<TypedScalarFn<F>>(std::move(options))));
}

template <class F>
bool ScalarFnRef::is() const noexcept {
  return &vtable() == &ScalarFnAdapter<F>::table;
}

template <class F>
const typename F::Options* ScalarFnRef::options_if() const noexcept {
  return is<F>() ? &ScalarFnAdapter<F>::opts(*this) : nullptr;
}

template <class F>
const typename F::Options& ScalarFnRef::options() const {
  if (!is<F>()) scalar_fn_detail::options_type_mismatch();
  return ScalarFnAdapter<F>::opts(*this);
}

}  // namespace tarnel
