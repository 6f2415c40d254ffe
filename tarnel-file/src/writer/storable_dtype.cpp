#include "storable_dtype.hpp"

#include <fmt/format.h>

#include <tarnel/flatbuffers/dtype.hpp>

namespace tarnel {

TarnelResult<void> check_storable_dtype(const DType& dtype) {
  ::flatbuffers::FlatBufferBuilder fbb;
  TN_ASSIGN_OR_RETURN(auto root, dtype.write_flatbuffer(fbb));
  fbb.Finish(root);
  const std::optional<fb::VerifyError> error =
      fb::find_verify_error({fbb.GetBufferPointer(), fbb.GetSize()}, fb::dtype_table);
  if (!error) return ok();
  if (error->kind == fb::VerifyErrorKind::DepthLimitReached) {
    // Each struct, list or extension costs two tables of the stored form, and
    // so does the innermost type.
    const uint64_t levels = (fb::VerifierOptions{}.max_depth - 2) / 2;
    return TarnelError::invalid_argument(fmt::format(
        "The type nests deeper than a file can hold: at most {} levels of structs, lists and extensions", levels));
  }
  return error->to_tarnel_error();
}

}  // namespace tarnel
