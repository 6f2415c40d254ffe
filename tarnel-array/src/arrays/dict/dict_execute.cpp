// Executing a dictionary: canonical values taken at primitive codes by the
// take of the values' canonical kind, and the execute-parent kernel through
// which a dictionary over primitive values runs the primitive take directly.
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

bool is_primitive_array(const ArrayRef& array) { return array.is<Primitive>(); }
bool is_canonical_array(const ArrayRef& array) { return array.is_canonical(); }

// The scalar is null, so its type has to be nullable: given a non-nullable `dtype`, the result's
// type differs from the one passed in.
ArrayRef all_null(const DType& dtype, uint64_t len) { return ConstantArray::make(Scalar::null(dtype.as_nullable()), len); }

}  // namespace

namespace {
TarnelResult<ExecutionStep> finish_with_take(ArrayRef array, ExecutionCtx& ctx);
}  // namespace

// Row i of the result is the value at `codes[i]`, so the result is as long as the codes: values
// [a, b, c] taken at [2, 0, 2] give [c, a, c]. The values must already be canonical, because the
// switch picks the take by canonical kind alone.
TarnelResult<ArrayRef> take_canonical(const Canonical& values, const ArrayRef& codes, ExecutionCtx& ctx) {
  const ArrayRef& array = values.array();
  switch (values.kind()) {
    case CanonicalKind::Null:
      // Every row is null whatever its code says, so the codes are not read.
      return NullArray::make(codes.len());
    case CanonicalKind::Bool: {
      TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> taken, BoolArray::from_array(array)->take(codes, ctx));
      // An empty answer counts as a broken expectation here, as in the fixed-size list case. The
      // decimal case instead turns one into an error the caller can handle.
      if (!taken) tarnel_expect_failed("take bool should not return None");
      return std::move(*taken);
    }
    case CanonicalKind::Primitive:
      return PrimitiveArray::from_array(array)->take(codes, ctx);
    case CanonicalKind::Decimal: {
      TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> taken, DecimalArray::take(array, codes, ctx));
      if (taken) return std::move(*taken);
      // No answer from the decimal take leaves the switch and ends in the not-implemented error
      // below.
      break;
    }
    case CanonicalKind::VarBinView: {
      TN_ASSIGN_OR_RETURN(VarBinViewArray taken, VarBinViewArray::from_array(array)->take(codes, ctx));
      return std::move(taken).into_array();
    }
    case CanonicalKind::List: {
      TN_ASSIGN_OR_RETURN(ListViewArray taken, ListViewArray::from_array(array)->take(codes, ctx));
      return std::move(taken).into_array();
    }
    case CanonicalKind::FixedSizeList: {
      TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> taken, FixedSizeListArray::take(array, codes, ctx));
      if (!taken) tarnel_expect_failed("take fixed size list should not return None");
      return std::move(*taken);
    }
    case CanonicalKind::Struct:
      return StructArray::from_array(array)->take(codes);
    case CanonicalKind::Extension:
      return ExtensionArray::from_array(array)->take(codes);
    case CanonicalKind::Variant:
      return VariantArray::from_array(array)->take(codes);
    default:
      break;
  }
  return TarnelError::not_implemented("take", std::string(canonical_kind_name(values.kind())));
}

// Each call makes one decision from the current state of the slots: finish, or ask for one child
// to be executed first. Nothing is remembered between calls, since the checks start from the top
// and a child already in the wanted form is passed over. The order is codes, then values, then the
// take.
TarnelResult<ExecutionStep> Dict::execute(ArrayRef array, ExecutionCtx& ctx) {
  // An empty dictionary is answered from its type alone, before either child is looked at.
  if (array.is_empty()) {
    TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(array.dtype()));
    return ExecutionStep::finished(std::move(empty).into_array());
  }
  {
    // These references point into `array`, so the block around them ends before `array` is moved
    // into the take. The early returns that move it do not use them afterwards.
    const ArrayRef& codes = array.slots()[0];
    const ArrayRef& values = array.slots()[1];
    if (!codes || !values) {  // stops with the missing slot's report
      const DictArray dict = *DictArray::from_array(array);
      (void)dict.codes();
      (void)dict.values();
    }
    // Codes go first because their validity can settle the result without the values ever being
    // executed.
    if (!codes.is<Primitive>()) return ExecutionStep::execute_slot(std::move(array), 0, &is_primitive_array);
    TN_ASSIGN_OR_RETURN(Validity code_validity, codes.validity());
    // Only the all-invalid kind takes this shortcut. Codes whose nulls are described by another
    // kind of validity go through the ordinary take, even if every row turns out null.
    if (code_validity.kind() == Validity::Kind::AllInvalid) {
      return ExecutionStep::finished(all_null(array.dtype(), array.len()));
    }
    if (!values.is_canonical()) return ExecutionStep::execute_slot(std::move(array), 1, &is_canonical_array);
  }
  return finish_with_take(std::move(array), ctx);
}

namespace {
// Split off the dictionary (the children move when this is the only handle)
// and take the canonical values at the codes.
TarnelResult<ExecutionStep> finish_with_take(ArrayRef array, ExecutionCtx& ctx) {
  // `array` is given up here, so everything needed later has to come from `parts`.
  DictArray::Parts parts = DictArray::into_parts(std::move(array));
  // Dereferenced without a check: the caller must have made sure that the values are canonical, as
  // `Dict::execute` does just before it calls this.
  const Canonical values = *Canonical::try_from_array(parts.values);
  TN_ASSIGN_OR_RETURN(ArrayRef taken, take_canonical(values, parts.codes, ctx));
  return ExecutionStep::finished(std::move(taken));
}
}  // namespace

// Takes straight from the children when the codes are primitive and the values canonical, which
// avoids executing the dictionary as a whole. Every other case, including an empty array or
// all-invalid codes, falls through to the general path at the end.
TarnelResult<void> Dict::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                           ExecutionCtx& ctx) {
  const DictArray dict = *DictArray::from_array(array);
  if (!array.is_empty() && dict.codes().is<Primitive>()) {
    if (std::optional<Canonical> values = Canonical::try_from_array(dict.values())) {
      TN_ASSIGN_OR_RETURN(Validity code_validity, dict.codes().validity());
      if (code_validity.kind() != Validity::Kind::AllInvalid) {
        TN_ASSIGN_OR_RETURN(ArrayRef taken, take_canonical(*values, dict.codes(), ctx));
        // A take answers all-null codes with a constant of the values' type
        // made nullable; the dictionary's own type is what the builder holds.
        if (taken.dtype() != array.dtype()) {
          // Executing the constant may settle the type difference; the comparison below decides
          // whether it did.
          TN_ASSIGN_OR_RETURN(taken, execute_until_canonical(std::move(taken), ctx));
        }
        // The builder is only given rows of the dictionary's exact type. If the types still
        // differ, the taken array is dropped and the dictionary is executed from the start.
        if (taken.dtype() == array.dtype()) return taken.append_to_builder(builder, ctx);
      }
    }
  }
  TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(array, ctx));
  return canonical.append_to_builder(builder, ctx);
}

namespace {

// A take of a dictionary: the codes are taken, the values stay shared.
struct DictSelect {
  using Encoding = Dict;
  static constexpr std::string_view name = "Dict";
  // Here `values` is itself a dictionary, and `codes` select rows of it. Taking its codes composes
  // the two lookups: inner codes [1, 0, 2] taken at [2, 0] become [2, 1], which still index the
  // same inner values. The all-values-referenced mark is not carried over, because a row left out
  // may have been the only one naming some value.
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes, ExecutionCtx&) {
    const DictArray dict = *DictArray::from_array(values);
    TN_ASSIGN_OR_RETURN(ArrayRef taken_codes, tarnel::take(dict.codes(), codes));
    TN_ASSIGN_OR_RETURN(ArrayRef taken, DictArray::try_new(std::move(taken_codes), dict.values()));
    return std::optional<ArrayRef>(std::move(taken));
  }
};

}  // namespace

void register_dict_take(const EncodingTables& tables) {
  // The first id is the parent's and the second the child's, so this kernel is for a dictionary
  // that sits directly under another dictionary.
  tables.execute_parent(Dict::id(), Dict::id(),
                        registered_execute_parent_kernel<Dict, TakeExecuteAdaptor<DictSelect>>());
}

}  // namespace tarnel
