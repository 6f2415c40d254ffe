/*
 * Takes one serialized array from raw bytes through decoding, single-value reads, execution to
 * canonical form and a compare against its own first value. Errors of the input return early
 * through the TN_ macros; a result whose length differs from the decoded array's ends the process
 * through broken_promise. One execution context serves all the steps after decoding.
 */
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/serde/serialized_array.hpp>

#include "tarnel/fuzz/input_layouts.hpp"
#include "tarnel/fuzz/targets.hpp"

namespace tarnel::fuzz {

TarnelResult<void> run_array_message(std::span<const uint8_t> input) {
  const TarnelSession& session = fuzz_session();
  TN_ASSIGN_OR_RETURN(MessageInput in, read_message_input(input, false));
  // The message is the tail of the input and can start at any address, hence the aligned copy
  // before parsing.
  TN_ASSIGN_OR_RETURN(SerializedArray read, SerializedArray::try_from_buffer(aligned_copy(in.message)));
  TN_ASSIGN_OR_RETURN(ArrayRef array, read.decode(in.dtype, in.len, ReadContext(message_ids()), session));
  ExecutionCtx ctx(session);
  // Single values go through the encoding's own scalar_at, not the canonical form.
  for (uint64_t i = 0; i < array.len() && i < 16; ++i) TN_TRY(array.scalar_at(i, ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(array, ctx));
  if (canonical.len() != array.len()) broken_promise("canonical form changed the length");
  // A range around the first value reaches the encodings' compare kernels,
  // which read the encoded parts themselves.
  if (array.dtype().is_primitive() && array.len() > 0) {
    TN_ASSIGN_OR_RETURN(Scalar first, array.scalar_at(0, ctx));
    if (!first.is_null()) {
      const uint64_t len = array.len();
      // Both bounds are the first value repeated to the array's length, so each row has its own
      // pair to compare with; a null first value skips the step.
      TN_ASSIGN_OR_RETURN(ArrayRef within, between_array(array, ConstantArray::make(first, len),
                                                         ConstantArray::make(first, len), BetweenOptions{}));
      TN_ASSIGN_OR_RETURN(ArrayRef answered, execute_until_canonical(within, ctx));
      if (answered.len() != len) broken_promise("between changed the length");
    }
  }
  return {};
}

}  // namespace tarnel::fuzz
