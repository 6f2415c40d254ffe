#pragma once
// "tarnel.variant_get": the value at a path of field names and list
// positions inside every row of a variant column, still as a variant or
// converted to a requested type. A path that leads nowhere gives null, never
// an error. Row by row through scalars; a variant array with a typed
// (shredded) child is answered from that child where it can be
// (variant_get_shredded.cpp).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tarnel/array/dtype/field_names.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

class ArrayKernels;

// One step of a path: into the struct field of a name, or into the list element at a position.
class VariantPathElement {
 public:
  static VariantPathElement field(FieldName name) { return VariantPathElement(std::move(name)); }
  static VariantPathElement index(uint64_t position) { return VariantPathElement(position); }

  bool is_field() const { return std::holds_alternative<FieldName>(value_); }
  const FieldName& field_name() const { return std::get<FieldName>(value_); }
  uint64_t position() const { return std::get<uint64_t>(value_); }

  friend bool operator==(const VariantPathElement& a, const VariantPathElement& b) { return a.value_ == b.value_; }
  // Field("name") or Index(3).
  void fmt_debug(DebugWriter& w) const;

 private:
  explicit VariantPathElement(std::variant<FieldName, uint64_t> value) : value_(std::move(value)) {}
  std::variant<FieldName, uint64_t> value_;
};

struct VariantPath {
  std::vector<VariantPathElement> elements;

  bool empty() const { return elements.empty(); }
  friend bool operator==(const VariantPath&, const VariantPath&) = default;
  // "$", then ".name" or "[i]" per element: $.a[0].b
  void fmt_display(std::string& out) const;
  // VariantPath([Field("a"), Index(0)])
  void fmt_debug(DebugWriter& w) const;
};

struct VariantGetOptions {
  VariantPath path;
  std::optional<DType> dtype;  // none: the value stays a variant

  friend bool operator==(const VariantGetOptions&, const VariantGetOptions&) = default;
  // No dtype, or the Variant type.
  bool wants_variant() const { return !dtype || dtype->is_variant(); }
  // The path, then " as " and the dtype when one is set.
  void fmt_display(std::string& out) const;
};

struct VariantGetFn {
  using Options = VariantGetOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(1); }
  static ChildName child_name(const Options&, size_t index);
  // The requested dtype made nullable, or Variant nullable; the input must be a Variant.
  static TarnelResult<DType> return_dtype(const Options& options, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options& options, const ExecutionArgs& args, ExecutionCtx& ctx);
  // variant_get($, "$.a[0]", i64)
  static void fmt_sql(const Options& options, const Expression& expr, std::string& out);
  // VariantGetOpts { repeated path = 1; dtype = 2 }
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options& options);
  static TarnelResult<ScalarFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
  static void options_hash(const Options& options, Hasher& h);
  static void fmt_options(const Options& options, std::string& out) { options.fmt_display(out); }
  static void fmt_options_debug(const Options& options, DebugWriter& w);
};

ScalarFnRef variant_get_fn(VariantGetOptions options);
Expression variant_get(Expression child, VariantGetOptions options);

// The value at the options' path inside one variant scalar, as a scalar of
// `result` (nullable): null where the path leads nowhere or, for a typed
// result, where the value does not cast. Only the cast to a variant result can fail.
TarnelResult<Scalar> variant_get_scalar(const Scalar& scalar, const VariantGetOptions& options, const DType& result);

// The lazy function over `array` (of `len` rows), executed one step.
TarnelResult<ArrayRef> variant_get_array(uint64_t len, VariantGetOptions options, ArrayRef array, ExecutionCtx& ctx);

}  // namespace tarnel
