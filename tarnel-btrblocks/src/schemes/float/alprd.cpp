// "tarnel.float.alprd": real doubles split into dictionary-coded left parts
// and fixed-width right parts, the left parts outside the dictionary as
// patches. The encoder bit-packs the codes and the right parts itself, so
// nothing is compressed further; only the patches are narrowed.
#include <fmt/format.h>

#include <tarnel/alp/alp_rd.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/compressor/cascading_compressor.hpp>
#include <tarnel/compressor/scheme.hpp>
#include <tarnel/compressor/stats.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/btrblocks/scheme_helpers.hpp"

namespace tarnel::btrblocks {

using namespace compressor;

namespace {

bool is_float(const Canonical& canonical) {
  const DType& dtype = canonical.array().dtype();
  return dtype.is_primitive() && ptype_is_float(dtype.as_ptype());
}

struct ALPRDScheme {
  static constexpr std::string_view type_name = "ALPRDScheme";
  static constexpr SchemeId id{"tarnel.float.alprd"};

  static bool matches(const Canonical& canonical) { return is_float(canonical); }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext, ExecutionCtx&) {
    if (data.array().dtype().as_ptype() == PType::F16) return SchemeEstimate::skip();
    return SchemeEstimate::sample();
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor&, const ArrayAndStats& data, CompressorContext,
                                         ExecutionCtx& exec) {
    const PrimitiveArray input = data.array_as_primitive();
    const PType ptype = input.ptype();
    if (ptype != PType::F32 && ptype != PType::F64) tarnel_stop(fmt::format("cannot ALPRD compress ptype {}", ptype));
    // The split is chosen from every value, nulls as stored.
    const alp::ALPRDEncoder encoder = ptype == PType::F32 ? alp::ALPRDEncoder::from_sample(input.as_slice<float>())
                                                          : alp::ALPRDEncoder::from_sample(input.as_slice<double>());
    TN_ASSIGN_OR_RETURN(ArrayRef rd, encoder.encode(input));
    alp::ALPRDParts parts = alp::ALPRDArray::into_parts(rd);
    std::optional<Patches> patches = std::move(parts.patches);
    if (patches) {
      TN_ASSIGN_OR_RETURN(Patches compressed, compress_patches(*patches, exec));
      patches = std::move(compressed);
    }
    DType dtype = rd.dtype();
    return alp::ALPRDArray::try_new(std::move(dtype), std::move(parts.left_parts),
                                    std::move(parts.left_parts_dictionary), std::move(parts.right_parts),
                                    parts.right_bit_width, std::move(patches));
  }
};

}  // namespace

const CompressorScheme& float_alprd_scheme() { return scheme_table<ALPRDScheme>(); }

}  // namespace tarnel::btrblocks
