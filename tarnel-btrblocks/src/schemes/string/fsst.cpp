// Utf8 columns as FSST codes over a table trained on the column. The lengths
// (child 0) and the codes offsets (child 1) go back to the compressor and
// cascade into the integer schemes; the table and the codes stay as they are.

#include "tarnel/btrblocks/scheme_helpers.hpp"
#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/fsst/fsst.hpp"
#include "tarnel/fsst/fsst_compress.hpp"

namespace tarnel::btrblocks {
namespace {

using namespace compressor;

struct FSSTScheme {
  static constexpr std::string_view type_name = "FSSTScheme";
  static constexpr SchemeId id{"tarnel.string.fsst"};
  static constexpr uint64_t nchildren = 2;

  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_utf8(); }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats&, CompressorContext, ExecutionCtx&) {
    return SchemeEstimate::sample();
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    const ArrayRef& input = data.array();  // canonical: a view array
    // The table is trained on exactly the array given: a sample measures a
    // table of its own, and the whole array trains its table again.
    TN_ASSIGN_OR_RETURN(fsst::FsstCompressor table, fsst::fsst_train_compressor(input, exec));
    TN_ASSIGN_OR_RETURN(ArrayRef encoded, fsst::fsst_compress(input, table, exec));
    const fsst::FSSTArray view = *fsst::FSSTArray::from_array(std::move(encoded));
    TN_ASSIGN_OR_RETURN(PrimitiveArray lengths, narrow_integer_array(view.uncompressed_lengths(), exec));
    TN_ASSIGN_OR_RETURN(ArrayRef lengths_out,
                        compressor.compress_child(std::move(lengths).into_array(), ctx, id.name, 0, exec));
    TN_ASSIGN_OR_RETURN(VarBinArray codes, fsst_codes_array(view));
    TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, narrow_integer_array(codes.offsets(), exec));
    TN_ASSIGN_OR_RETURN(ArrayRef offsets_out,
                        compressor.compress_child(std::move(offsets).into_array(), ctx, id.name, 1, exec));
    TN_ASSIGN_OR_RETURN(VarBinArray rebuilt, VarBinArray::try_new(std::move(offsets_out), codes.bytes(),
                                                                  codes.dtype(), codes.validity(), exec));
    return fsst::FSSTArray::try_new_with_table(view.dtype(), view.table(), rebuilt, std::move(lengths_out), exec);
  }
};

}  // namespace

const CompressorScheme& string_fsst_scheme() { return scheme_table<FSSTScheme>(); }

}  // namespace tarnel::btrblocks
