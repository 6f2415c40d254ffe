#pragma once
// Aggregate functions: each is a function type with an options record,
// reached by generic code only through one table of operations
// (`AggregateFnVTable`) behind a shared handle (`AggregateFnRef`). The table
// is filled from a traits struct by `AggregateFnAdapter<A>` (typed.hpp).
// Statistics, zone maps and kernels name aggregate functions through this
// handle; nothing outside a function's own code asks which one it is.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar_fn/scalar_fn.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/session/id.hpp"
#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/hasher.hpp"
#include "tarnel/utils/ref.hpp"

namespace tarnel {

class Accumulator;
class GroupedAccumulator;
class AggregateFnRef;
using AccumulatorRef = std::unique_ptr<Accumulator>;
using GroupedAccumulatorRef = std::unique_ptr<GroupedAccumulator>;

// Whether a stored value of one function answers a request for another.
enum class AggregateAnswer : uint8_t {
  No = 0,
  Inexact = 1,  // a bound of the wanted value
  Exact = 2,
};

// The table, in its fixed slot order. `self` is the handle whose record the
// table belongs to; the record holds the options.
struct AggregateFnVTable {
  const void* (*as_any)(const AggregateFnRef& self);
  Id (*id)();
  AnyOptions (*as_options)(const AggregateFnRef& self);
  TarnelResult<DType> (*coerce_arg_dtype)(const AggregateFnRef& self, const DType& input);
  AggregateAnswer (*answers)(const AggregateFnRef& self, const AggregateFnRef& other);
  // Absent when the function does not accept the input type.
  std::optional<DType> (*return_dtype)(const AggregateFnRef& self, const DType& input);
  std::optional<DType> (*partial_dtype)(const AggregateFnRef& self, const DType& input);
  TarnelResult<AccumulatorRef> (*accumulator)(const AggregateFnRef& self, const DType& input);
  TarnelResult<GroupedAccumulatorRef> (*grouped_accumulator)(const AggregateFnRef& self, const DType& element);
  // Absent for a function without a serialized form.
  TarnelResult<std::optional<std::vector<uint8_t>>> (*serialize_options)(const AggregateFnRef& self);
  bool (*options_eq)(const AggregateFnRef& self, AnyOptions other);
  void (*options_hash)(const AggregateFnRef& self, Hasher& h);
  void (*fmt_options)(const AggregateFnRef& self, std::string& out);
  void (*fmt_options_debug)(const AggregateFnRef& self, DebugWriter& w);
};

// The shared record of one function handle; `TypedAggregateFn<A>` adds the options.
class AggregateFnRecord : public RefCounted {
 public:
  const AggregateFnVTable& vtable() const noexcept { return *vtable_; }

 protected:
  explicit AggregateFnRecord(const AggregateFnVTable* vtable) noexcept : vtable_(vtable) {}

 private:
  const AggregateFnVTable* vtable_;
};

class AggregateFnRef {
 public:
  // An empty handle: only what a move leaves behind.
  AggregateFnRef() noexcept = default;
  explicit AggregateFnRef(Ref<const AggregateFnRecord> record) noexcept : record_(std::move(record)) {}

  const AggregateFnVTable& vtable() const noexcept { return record_->vtable(); }
  const AggregateFnRecord& record() const noexcept { return *record_; }
  bool ptr_eq(const AggregateFnRef& other) const noexcept { return record_ == other.record_; }

  Id id() const { return vtable().id(); }
  AnyOptions as_options() const { return vtable().as_options(*this); }
  TarnelResult<DType> coerce_arg_dtype(const DType& input) const { return vtable().coerce_arg_dtype(*this, input); }
  // Whether this function's stored value answers a request for `other`.
  AggregateAnswer answers(const AggregateFnRef& other) const { return vtable().answers(*this, other); }
  std::optional<DType> return_dtype(const DType& input) const { return vtable().return_dtype(*this, input); }
  std::optional<DType> partial_dtype(const DType& input) const { return vtable().partial_dtype(*this, input); }
  TarnelResult<AccumulatorRef> accumulator(const DType& input) const;
  TarnelResult<GroupedAccumulatorRef> grouped_accumulator(const DType& element) const;
  TarnelResult<std::optional<std::vector<uint8_t>>> serialize_options() const {
    return vtable().serialize_options(*this);
  }
  bool options_eq(AnyOptions other) const { return vtable().options_eq(*this, other); }
  void options_hash(Hasher& h) const { vtable().options_hash(*this, h); }
  void fmt_options(std::string& out) const { vtable().fmt_options(*this, out); }

  // Whether the handle is of aggregate type A, and its options.
  template <class A>
  bool is() const noexcept;
  template <class A>
  const typename A::Options* options_if() const noexcept;
  // Stops for another aggregate type.
  template <class A>
  const typename A::Options& options() const;

  // Same id, and this function's options accept the other's.
  friend bool operator==(const AggregateFnRef& a, const AggregateFnRef& b) {
    return a.id() == b.id() && a.options_eq(b.as_options());
  }
  // The id's key as a u32, then the options.
  void hash(Hasher& h) const {
    h.write_u32(id().key());
    options_hash(h);
  }
  // tarnel.min(), tarnel.sum(skip_nans=false), tarnel.bounded_max(16)
  void fmt_display(std::string& out) const;
  std::string to_string() const;
  // AggregateFnRef { id: tarnel.sum, options: NumericalAggregateOpts { skip_nans: true } }
  void fmt_debug(DebugWriter& w) const;

 private:
  Ref<const AggregateFnRecord> record_;
};

namespace aggregate_fn_detail {
[[noreturn]] void options_type_mismatch(Id expected, Id actual);
}  // namespace aggregate_fn_detail

}  // namespace tarnel

template <>
struct fmt::formatter<tarnel::AggregateFnRef> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const tarnel::AggregateFnRef& f, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(f.to_string(), ctx);
  }
};
