// Comparison with a constant: once per run, then the per-run answers are
// expanded to rows.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/encoding_kernel.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/binary/operator.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>

#include "runend_registration.hpp"
#include "tarnel/runend/runend_compress.hpp"
#include "tarnel/runend/runend_compute.hpp"

namespace tarnel::runend {

// Answers a comparison by testing each stored value once against the constant, then letting
// expand_bool_runs spread the answers over the rows. With ends {3, 5} and values {7, 9}, "greater
// than 8" gives {false, true} per run and 0, 0, 0, 1, 1 per row. Unlike the input, the result is
// not run-end encoded.
TarnelResult<std::optional<ArrayRef>> runend_compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op,
                                                     ExecutionCtx& ctx) {
  const std::optional<Scalar> constant = as_constant(other);
  // A non-constant operand may differ between rows of one run, so one answer per run would not do;
  // the empty optional declines without an error.
  if (!constant) return std::optional<ArrayRef>();
  const RunEndArray view = *RunEndArray::from_array(array);
  const ArrayRef& values = view.values();
  TN_ASSIGN_OR_RETURN(ArrayRef per_run,
                      binary_array(values, ConstantArray::make(*constant, values.len()), to_operator(op)));
  TN_ASSIGN_OR_RETURN(PrimitiveArray ends, to_primitive(view.ends(), ctx));
  TN_ASSIGN_OR_RETURN(BoolArray answers, to_bool(std::move(per_run), ctx));
  // Stored runs outside the window were compared too; offset and length drop their answers here.
  TN_ASSIGN_OR_RETURN(ArrayRef rows, expand_bool_runs(ends, answers, view.offset(), view.len(), ctx));
  return std::optional<ArrayRef>(std::move(rows));
}

void register_runend_compare(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), RunEnd::id(), registered_execute_parent_kernel<RunEnd, CompareExecuteAdaptor<EncodingKernel<RunEnd, &runend_compare>>>());
}

}  // namespace tarnel::runend
