// Functions over dictionaries computed once per distinct value: the result
// stays a dictionary over the same codes. Chunks that share one values array
// merge into one dictionary over chunked codes.
#include "dict_push_down.hpp"

#include <spdlog/spdlog.h>

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel::dict_detail {

namespace {

const std::optional<ArrayRef> kNoRewrite{};

TarnelResult<ArrayRef> function_over(const ScalarFnRef& function, std::vector<ArrayRef> arguments) {
  TN_ASSIGN_OR_RETURN(ArrayRef applied, ScalarFnArray::try_new(function, std::move(arguments)));
  return applied.optimized();
}

// Whether the codes may hold a null row.
TarnelResult<bool> codes_may_be_null(const ArrayRef& codes) {
  if (!codes.dtype().is_nullable()) return false;
  TN_ASSIGN_OR_RETURN(Validity validity, codes.validity());
  return validity.may_have_nulls();
}

// Why a function stayed over the dictionary, for whoever traces the rewrites.
void trace_declined(fmt::format_string<const ScalarFnRef&, std::string_view> reason, const ScalarFnRef& function) {
  if (!spdlog::should_log(spdlog::level::trace)) return;
  spdlog::trace("tarnel_array::arrays::dict::compute::rules: {}",
                fmt::format(reason, function, Dict::id().as_str()));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> push_scalar_fn_into_values(const DictArray& dict, const ArrayRef& parent,
                                                                 size_t slot) {
  const ScalarFnRef& function = ScalarFnArray::from_array(parent)->scalar_fn();
  if (parent.encoding_id() == PackFn::id() || parent.encoding_id() == CastFn::id()) return kNoRewrite;
  const ArrayRef& codes = dict.codes();
  const ArrayRef& values = dict.values();
  // More values than rows: the per-value form would do more work.
  if (values.len() > codes.len()) return kNoRewrite;
  // An unreferenced value must not turn a valid computation into an error.
  if (!dict.all_values_referenced() && function.is_fallible()) {
    trace_declined("Not pushing down fallible scalar function {} over dictionary with sparse codes {}", function);
    return kNoRewrite;
  }
  const ArraySlots& arguments = parent.slots();
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i != slot && !arguments[i].is<Constant>()) return kNoRewrite;
  }
  TN_ASSIGN_OR_RETURN(const bool null_codes, codes_may_be_null(codes));
  if (null_codes && function.is_null_sensitive()) {
    trace_declined("Not pushing down null-sensitive scalar function {} over dictionary with null codes {}", function);
    return kNoRewrite;
  }

  std::vector<ArrayRef> per_value;
  per_value.reserve(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    per_value.push_back(i == slot ? values
                                  : ConstantArray::make(ConstantArray::from_array(arguments[i])->scalar(), values.len()));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef new_values, function_over(function, std::move(per_value)));

  if (function.is_null_sensitive() && codes.dtype().is_nullable()) {
    // The codes hold no null: as non-nullable codes the function's result
    // type is what the values give, cast back to the parent's type.
    TN_ASSIGN_OR_RETURN(ArrayRef plain_codes, codes.cast(codes.dtype().as_nonnullable()));
    ArrayRef rewritten = DictArray::new_with_all_values_referenced(
        DictArray::new_unchecked(std::move(plain_codes), std::move(new_values)), dict.all_values_referenced());
    TN_ASSIGN_OR_RETURN(ArrayRef cast_back, rewritten.cast(parent.dtype()));
    return std::optional<ArrayRef>(std::move(cast_back));
  }
  return std::optional<ArrayRef>(DictArray::new_with_all_values_referenced(
      DictArray::new_unchecked(codes, std::move(new_values)), dict.all_values_referenced()));
}

TarnelResult<std::optional<ArrayRef>> like_values(const DictArray& dict, const ArrayRef& parent) {
  // The pattern is matched once per distinct value; a pattern that varies by
  // row has no per-value form.
  if (parent.slots().size() < 2) tarnel_stop("ScalarFnArray child slot");
  const ArrayRef& pattern = parent.slots()[1];
  const std::optional<Scalar> constant = as_constant(pattern);
  const ArrayRef& values = dict.values();
  // More values than rows: the per-value form would do more work.
  if (values.len() > dict.codes().len() || !constant) return kNoRewrite;
  TN_ASSIGN_OR_RETURN(ArrayRef matched,
                      function_over(ScalarFnArray::from_array(parent)->scalar_fn(),
                                    {values, ConstantArray::make(*constant, values.len())}));
  ArrayRef rewritten = DictArray::new_with_all_values_referenced(DictArray::new_unchecked(dict.codes(), std::move(matched)),
                                                                 dict.all_values_referenced());
  if (rewritten.dtype() != parent.dtype()) return kNoRewrite;
  return std::optional<ArrayRef>(std::move(rewritten));
}

TarnelResult<std::optional<ArrayRef>> apply_scalar_fn_to_shared_codes(const DictArray& dict, const ArrayRef& parent,
                                                                      size_t slot) {
  const ArraySlots& arguments = parent.slots();
  if (arguments.size() < 2) return kNoRewrite;
  std::vector<ArrayRef> per_value;
  per_value.reserve(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i == slot) {
      per_value.push_back(dict.values());
      continue;
    }
    const std::optional<DictArray> other = DictArray::from_array(arguments[i]);
    if (!other || other->values().len() != dict.values().len()) return kNoRewrite;
    if (!other->codes().array_eq(dict.codes(), EqPrecision::Value)) return kNoRewrite;
    per_value.push_back(other->values());
  }
  TN_ASSIGN_OR_RETURN(ArrayRef new_values,
                      function_over(ScalarFnArray::from_array(parent)->scalar_fn(), std::move(per_value)));
  return std::optional<ArrayRef>(DictArray::new_unchecked(dict.codes(), std::move(new_values)));
}

TarnelResult<std::optional<ArrayRef>> merge_chunked_dicts(const DictArray& dict, const ArrayRef& parent) {
  const ChunkedArray chunked = *ChunkedArray::from_array(parent);
  const DType& codes_type = dict.codes().dtype();
  bool all_referenced = dict.all_values_referenced();
  std::vector<ArrayRef> codes;
  codes.reserve(chunked.nchunks());
  for (size_t i = 0; i < chunked.nchunks(); ++i) {
    const std::optional<DictArray> chunk = DictArray::from_array(chunked.chunk(i));
    // The very same values array, not merely equal contents.
    if (!chunk || chunk->codes().dtype() != codes_type || !chunk->values().ptr_eq(dict.values())) return kNoRewrite;
    codes.push_back(chunk->codes());
    all_referenced = all_referenced || chunk->all_values_referenced();
  }
  TN_ASSIGN_OR_RETURN(ArrayRef chunked_codes, ChunkedArray::try_new(std::move(codes), codes_type));
  TN_ASSIGN_OR_RETURN(ArrayRef merged, DictArray::try_new(std::move(chunked_codes), dict.values()));
  if (all_referenced) merged = DictArray::new_with_all_values_referenced(merged, true);
  return std::optional<ArrayRef>(std::move(merged));
}

}  // namespace tarnel::dict_detail
