// LIKE on the codes: one automaton per call, one pass over every row's codes.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/scalar_fn/fns/like/like_adaptor.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>

#include "array/fsst_rows.hpp"
#include "compute/fsst_constant.hpp"
#include "dfa/fsst_matcher.hpp"
#include "fsst_registration.hpp"
#include "tarnel/fsst/fsst_compute.hpp"

namespace tarnel::fsst {

// An empty optional means that this kernel declines, which is different from an error. The tests
// that can decline come before the offsets are fetched, so an unsupported pattern costs no work on
// the rows.
TarnelResult<std::optional<ArrayRef>> fsst_like(const ArrayRef& array, const ArrayRef& pattern, LikeOptions options,
                                                ExecutionCtx& ctx) {
  if (options.case_insensitive) return std::optional<ArrayRef>();
  const std::optional<ConstantBytes> literal = constant_bytes(pattern);
  if (!literal) return std::optional<ArrayRef>();
  const FSSTArray view = *FSSTArray::from_array(array);
  const FSSTSymbolTable& table = *view.table();
  const std::optional<FsstMatcher> matcher =
      FsstMatcher::try_new(literal->bytes, table.symbols().as_slice(), table.symbol_lengths().as_slice());
  // Only a literal followed by % or enclosed in two % is compiled, within a length limit. For
  // example abc% and %abc% go on, while a_c% is declined here.
  if (!matcher) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(CheckedOffsets checked, checked_offsets(view, ctx));
  // Offsets may have any integer width, so the row loop is instantiated for the actual type and
  // reads them without conversion.
  BitBuffer bits = match_each_integer_ptype(checked.offsets.ptype(), [&]<class O>() {
    return matcher->match_rows<O>(view.len(), checked.offsets.as_slice<O>(), checked.codes->as_slice(),
                                  options.negated);
  });
  // Null rows also get a match bit, but the array's validity is carried over and marks them as
  // null.
  Validity validity = view.validity();
  // A nullable pattern makes the result type nullable even when no row is null.
  if (literal->nullable && validity.kind() == Validity::Kind::NonNullable) validity = Validity::all_valid();
  return std::optional<ArrayRef>(BoolArray::make(std::move(bits), std::move(validity)).into_array());
}

namespace {

struct FsstLike {
  using Encoding = FSST;
  static constexpr std::string_view name = "FSST";
  static TarnelResult<std::optional<ArrayRef>> like(const ArrayRef& array, const ArrayRef& pattern,
                                                    LikeOptions options, ExecutionCtx& ctx) {
    return fsst_like(array, pattern, options, ctx);
  }
};

}  // namespace

void register_fsst_like(const EncodingTables& tables) {
  tables.execute_parent(LikeFn::id(), FSST::id(),
                        registered_execute_parent_kernel<FSST, LikeExecuteAdaptor<FsstLike>>());
}

}  // namespace tarnel::fsst
