// "tarnel.float.alp": floats as decimal-scaled integers under one exponent
// pair, the values that do not come back exactly as patches. The integers
// (child 0) are compressed further.
#include <tarnel/alp/alp.hpp>
#include <tarnel/alp/alp_compress.hpp>
#include <tarnel/array/arrays/patched/patched.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/settings.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/compressor/cascading_compressor.hpp>
#include <tarnel/compressor/scheme.hpp>
#include <tarnel/compressor/stats.hpp>

#include "tarnel/btrblocks/scheme_helpers.hpp"

namespace tarnel::btrblocks {

using namespace compressor;

namespace {

// The primitive test comes first, so as_ptype is asked only of a primitive type; a column of
// another kind is simply no match.
bool is_float(const Canonical& canonical) {
  const DType& dtype = canonical.array().dtype();
  return dtype.is_primitive() && ptype_is_float(dtype.as_ptype());
}

struct ALPScheme {
  static constexpr std::string_view type_name = "ALPScheme";
  static constexpr SchemeId id{"tarnel.float.alp"};
  static constexpr uint64_t nchildren = 1;

  static bool matches(const Canonical& canonical) { return is_float(canonical); }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext ctx, ExecutionCtx&) {
    // At depth 0 the decimal integers could not cascade any further, so the scheme drops out. F16
    // has to be turned away here because matches accepts every float type.
    if (ctx.remaining_depth == 0 || data.array().dtype().as_ptype() == PType::F16) return SchemeEstimate::skip();
    return SchemeEstimate::sample();
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    const PrimitiveArray input = data.array_as_primitive();
    TN_ASSIGN_OR_RETURN(ArrayRef alp, alp::alp_encode(input, std::nullopt, exec));
    // Only the integers cascade; the exponents and patches are read from the encoder's result
    // below and joined to the compressed child again.
    TN_ASSIGN_OR_RETURN(ArrayRef encoded,
                        compressor.compress_child(alp::ALPArray::encoded(alp), ctx, id.name, 0, exec));
    const alp::Exponents exponents = alp::ALPArray::exponents(alp);
    std::optional<Patches> patches = alp::ALPArray::patches(alp);
    // The setting decides where the exceptions live: in a PatchedArray around a patch-free ALP
    // array, or inside the ALP array itself. Code that inspects the result must expect both
    // shapes.
    if (use_experimental_patched_array(exec.session())) {
      ArrayRef inner = alp::ALPArray::make(std::move(encoded), exponents, std::nullopt);
      if (!patches) return inner;
      // The statistics come from the full encoding, exceptions included. The inner array has lost
      // its patches, so it could not supply them for the whole column.
      StatsSet stats = alp.statistics().to_owned();
      TN_ASSIGN_OR_RETURN(ArrayRef wrapped, PatchedArray::from_patches(std::move(inner), *patches, exec));
      return std::move(wrapped).replace_stats(std::move(stats));
    }
    if (patches) {
      // Only this layout sends the patches through compress_patches; the wrapped one hands them
      // over as the encoder produced them.
      TN_ASSIGN_OR_RETURN(Patches compressed, compress_patches(*patches, exec));
      patches = std::move(compressed);
    }
    return alp::ALPArray::make(std::move(encoded), exponents, std::move(patches));
  }
};

}  // namespace

const CompressorScheme& float_alp_scheme() { return scheme_table<ALPScheme>(); }

}  // namespace tarnel::btrblocks
