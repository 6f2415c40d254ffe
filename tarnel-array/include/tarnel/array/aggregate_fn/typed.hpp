#pragma once
// `AggregateFnAdapter<A>` fills an aggregate function's table of operations
// from its traits struct A; `TypedAggregateFn<A>` is the record that holds A's
// options, and `TypedAccumulator<A>` the accumulator over A's typed state.
//
// A provides (operations marked * are optional, with the default in brackets):
//   using Options = ...;                                  (EmptyOptions for none)
//   using State = ...;                                    the running state
//   static Id id();
//   static std::optional<DType> return_dtype(const Options&, const DType& input);   none: not accepted
//   static std::optional<DType> partial_dtype(const Options&, const DType& input);  none exactly when the above
//   static State empty_state(const Options&, const DType& input);                   for accepted inputs
//   static TarnelResult<void> merge_partial(State&, Scalar partial);
//   static TarnelResult<void> accumulate_columnar(State&, const Columnar&, ExecutionCtx&);
//   static TarnelResult<Scalar> partial_scalar(const State&);
// * static TarnelResult<Scalar> final_scalar(const State&);                          [partial_scalar]
// * static bool is_saturated(const State&);                                          [false]
// * static bool takes_partials(const State&);                                        [true]
// * static TarnelResult<bool> try_accumulate(State&, const ArrayRef&, ExecutionCtx&);  [false]
// * static void reset(State&, const Options&);                                       [a fresh empty_state]
// * static AggregateAnswer answers(const Options&, const AggregateFnRef& other);     [Exact for itself]
// * static TarnelResult<std::optional<std::vector<uint8_t>>> serialize_options(const Options&);
//                                                                    [empty bytes for EmptyOptions]
// * static TarnelResult<AggregateFnRef> deserialize(std::span<const uint8_t>, const TarnelSession&);
//                                                                    [ignores the bytes for EmptyOptions]
// * static TarnelResult<GroupedAccumulatorRef> grouped_accumulator(const AggregateFnRef&, const DType& element);
//                                                                    [the generic grouped accumulator]
// Options provide ==, hash(Hasher&), fmt_display(std::string&) and fmt_debug.

#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tarnel/array/aggregate_fn/accumulator.hpp"
#include "tarnel/array/aggregate_fn/aggregate_fn.hpp"
#include "tarnel/array/aggregate_fn/grouped.hpp"

namespace tarnel {

template <class A>
struct AggregateFnAdapter;

template <class A>
class TypedAggregateFn final : public AggregateFnRecord {
 public:
  using Options = typename A::Options;
  explicit TypedAggregateFn(Options options)
      : AggregateFnRecord(&AggregateFnAdapter<A>::table), options(std::move(options)) {}
  const Options options;
};

// The handle of aggregate function A with `options`.
template <class A>
AggregateFnRef make_aggregate_fn(typename A::Options options = {}) {
  return AggregateFnRef(Ref<const AggregateFnRecord>(make_ref<TypedAggregateFn<A>>(std::move(options))));
}

namespace aggregate_fn_detail {
// "Aggregate function {} cannot be applied to dtype {}" (kind Other).
TarnelError cannot_apply(Id id, const DType& dtype);
}  // namespace aggregate_fn_detail

// The accumulator over A's typed state.
template <class A>
class TypedAccumulator final : public Accumulator {
 public:
  using Options = typename A::Options;
  using State = typename A::State;

  TypedAccumulator(AggregateFnRef aggregate_fn, DType dtype, DType return_dtype, DType partial_dtype, State state)
      : Accumulator(std::move(aggregate_fn), std::move(dtype), std::move(return_dtype), std::move(partial_dtype)),
        state_(std::move(state)) {}

  const Options& options() const { return aggregate_fn().template options<A>(); }
  const State& state() const { return state_; }
  State& state() { return state_; }

 private:
  bool do_is_saturated() const override {
    if constexpr (requires { A::is_saturated(state_); }) {
      return A::is_saturated(state_);
    } else {
      return false;
    }
  }
  bool do_takes_partials() const override {
    if constexpr (requires { A::takes_partials(state_); }) {
      return A::takes_partials(state_);
    } else {
      return true;
    }
  }
  TarnelResult<void> do_merge_partial(Scalar partial) override { return A::merge_partial(state_, std::move(partial)); }
  TarnelResult<bool> do_try_accumulate(const ArrayRef& batch, ExecutionCtx& ctx) override {
    if constexpr (requires { A::try_accumulate(state_, batch, ctx); }) {
      return A::try_accumulate(state_, batch, ctx);
    } else {
      return false;
    }
  }
  TarnelResult<void> do_accumulate_columnar(const Columnar& batch, ExecutionCtx& ctx) override {
    return A::accumulate_columnar(state_, batch, ctx);
  }
  TarnelResult<Scalar> do_partial_scalar() const override { return A::partial_scalar(state_); }
  TarnelResult<Scalar> do_final_scalar() const override {
    if constexpr (requires { A::final_scalar(state_); }) {
      return A::final_scalar(state_);
    } else {
      return A::partial_scalar(state_);
    }
  }
  void do_reset() override {
    if constexpr (requires { A::reset(state_, options()); }) {
      A::reset(state_, options());
    } else {
      state_ = A::empty_state(options(), dtype());
    }
  }

  State state_;
};

// `Accumulator::try_new`: the accumulator of A with `options` for `dtype`, or
// the creation error when A does not accept the type.
template <class A>
TarnelResult<std::unique_ptr<TypedAccumulator<A>>> try_new_accumulator(typename A::Options options, DType dtype) {
  std::optional<DType> return_dtype = A::return_dtype(options, dtype);
  if (!return_dtype) return aggregate_fn_detail::cannot_apply(A::id(), dtype);
  std::optional<DType> partial_dtype = A::partial_dtype(options, dtype);
  if (!partial_dtype) return aggregate_fn_detail::cannot_apply(A::id(), dtype);
  typename A::State state = A::empty_state(options, dtype);
  return std::make_unique<TypedAccumulator<A>>(make_aggregate_fn<A>(std::move(options)), std::move(dtype),
                                               std::move(*return_dtype), std::move(*partial_dtype),
                                               std::move(state));
}

template <class A>
struct AggregateFnAdapter {
  using Options = typename A::Options;

  static const Options& opts(const AggregateFnRef& self) {
    return static_cast<const TypedAggregateFn<A>&>(self.record()).options;
  }

  static constexpr AggregateFnVTable make_table() {
    AggregateFnVTable t{};
    t.as_any = [](const AggregateFnRef& self) -> const void* { return &self.record(); };
    t.id = &A::id;
    t.as_options = [](const AggregateFnRef& self) { return any_options(opts(self)); };
    t.coerce_arg_dtype = [](const AggregateFnRef&, const DType& input) -> TarnelResult<DType> { return input; };
    t.answers = [](const AggregateFnRef& self, const AggregateFnRef& other) -> AggregateAnswer {
      if constexpr (requires { A::answers(opts(self), other); }) {
        return A::answers(opts(self), other);
      } else {
        return self == other ? AggregateAnswer::Exact : AggregateAnswer::No;
      }
    };
    t.return_dtype = [](const AggregateFnRef& self, const DType& input) { return A::return_dtype(opts(self), input); };
    t.partial_dtype = [](const AggregateFnRef& self, const DType& input) {
      return A::partial_dtype(opts(self), input);
    };
    t.accumulator = [](const AggregateFnRef& self, const DType& input) -> TarnelResult<AccumulatorRef> {
      TN_ASSIGN_OR_RETURN(auto accumulator, try_new_accumulator<A>(opts(self), input));
      return AccumulatorRef(std::move(accumulator));
    };
    t.grouped_accumulator = [](const AggregateFnRef& self,
                               const DType& element) -> TarnelResult<GroupedAccumulatorRef> {
      if constexpr (requires { A::grouped_accumulator(self, element); }) {
        return A::grouped_accumulator(self, element);
      } else {
        return GroupedAccumulator::try_new(self, element);
      }
    };
    t.serialize_options = [](const AggregateFnRef& self) -> TarnelResult<std::optional<std::vector<uint8_t>>> {
      if constexpr (requires { A::serialize_options(opts(self)); }) {
        return A::serialize_options(opts(self));
      } else {
        static_assert(std::is_same_v<Options, EmptyOptions>,
                      "a function with options needs a serialize_options operation");
        return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
      }
    };
    t.options_eq = [](const AggregateFnRef& self, AnyOptions other) -> bool {
      if (other.type != &options_type_tag<Options>) return false;
      return opts(self) == *static_cast<const Options*>(other.value);
    };
    t.options_hash = [](const AggregateFnRef& self, Hasher& h) { opts(self).hash(h); };
    t.fmt_options = [](const AggregateFnRef& self, std::string& out) { opts(self).fmt_display(out); };
    t.fmt_options_debug = [](const AggregateFnRef& self, DebugWriter& w) { w.value(opts(self)); };
    return t;
  }

  static const AggregateFnVTable table;
};

template <class A>
constinit const AggregateFnVTable AggregateFnAdapter<A>::table = AggregateFnAdapter<A>::make_table();

template <class A>
bool AggregateFnRef::is() const noexcept {
  return record_ && &vtable() == &AggregateFnAdapter<A>::table;
}

template <class A>
const typename A::Options* AggregateFnRef::options_if() const noexcept {
  return is<A>() ? &AggregateFnAdapter<A>::opts(*this) : nullptr;
}

template <class A>
const typename A::Options& AggregateFnRef::options() const {
  if (!is<A>()) aggregate_fn_detail::options_type_mismatch(A::id(), id());
  return AggregateFnAdapter<A>::opts(*this);
}

}  // namespace tarnel
