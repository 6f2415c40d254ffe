/*
 * Decides whether a dictionary pays off for integer, float, string and binary columns, and builds
 * it when chosen. Each scheme is a stateless struct of static members: matches filters by dtype,
 * estimate_ratio judges from the column's statistics, and compress encodes the column, then hands
 * the dictionary's values and codes back to the compressor as children 0 and 1. The exclusion
 * rules refer to children by those same indexes. Integers get a computed ratio, while the others
 * ask for a sample when few values are distinct.
 */
#include <bit>

#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/dict/dict_encode.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/compressor/cascading_compressor.hpp"
#include "tarnel/compressor/dict_schemes.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel::compressor {
namespace {

constexpr std::string_view kNeedsDistinct = "this must be present since `DictScheme` declared that we need distinct values";

[[noreturn]] void stop_no_distinct() { tarnel_panic(TarnelError::assertion_failed(std::string(kNeedsDistinct))); }

// Values as child 0, then the codes, narrowed, as child 1.
TarnelResult<ArrayRef> compress_dict_children(const CascadingCompressor& compressor, std::string_view id,
                                              const ArrayRef& dict, const CompressorContext& ctx,
                                              ExecutionCtx& exec) {
  DictArray encoded = *DictArray::from_array(dict);
  TN_ASSIGN_OR_RETURN(ArrayRef values, compressor.compress_child(encoded.values(), ctx, id, 0, exec));
  // Narrowing before the cascade matters even when no depth remains, since compress_child then
  // returns the codes as given. A dictionary of 256 integers, for example, arrives with uint16_t
  // codes although the highest is 255.
  TN_ASSIGN_OR_RETURN(PrimitiveArray codes, to_primitive(encoded.codes(), exec));
  TN_ASSIGN_OR_RETURN(PrimitiveArray narrowed, codes.minimize_width(exec));
  TN_ASSIGN_OR_RETURN(ArrayRef codes_out, compressor.compress_child(std::move(narrowed).into_array(), ctx, id, 1, exec));
  // Compressing the children changes neither the values nor which codes occur, so the flag from
  // the uncompressed dictionary still holds.
  return DictArray::new_with_all_values_referenced(DictArray::new_unchecked(std::move(codes_out), std::move(values)),
                                                   encoded.all_values_referenced());
}

// Sampled when at most half the values are distinct.
SchemeEstimate sample_when_few_distinct(uint32_t value_count, std::optional<uint32_t> distinct) {
  // The empty case comes first, so a column with no counted values is skipped and cannot reach the
  // panic for a missing distinct count.
  if (value_count == 0) return SchemeEstimate::skip();
  if (!distinct) stop_no_distinct();
  // Integer division rounds the limit down: with 5 values, 2 distinct ones pass and 3 do not.
  return *distinct <= value_count / 2 ? SchemeEstimate::sample() : SchemeEstimate::skip();
}

// It needs no child exclusion to keep from nesting in itself: its id goes down as the parent name,
// and eligible_schemes drops a scheme whose name is already on the path.
struct IntDictScheme {
  static constexpr std::string_view type_name = "IntDictScheme";
  static constexpr SchemeId id{"tarnel.int.dict"};
  // compress relies on this, because dict_encode_integer panics when the statistics carry no
  // distinct values.
  static constexpr bool needs_distinct_values = true;
  static constexpr uint64_t nchildren = 2;

  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_int(); }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(auto stats, data.integer_stats(exec));
    const uint64_t n = stats->value_count;
    if (n == 0) return SchemeEstimate::skip();
    const std::optional<uint32_t> distinct = stats->distinct_count();
    if (!distinct) stop_no_distinct();
    const uint64_t d = *distinct;
    if (d > n / 2) return SchemeEstimate::skip();
    const uint64_t width = ptype_byte_width(data.array_as_primitive().ptype()) * 8;
    const uint64_t code_bits = std::bit_width(d);
    const uint64_t runs = n / stats->average_run_length;
    // Codes are charged at the cheaper of two forms: one code plus 32 bits per run, or one code
    // per value. For 1000 int32_t values with 10 distinct and an average run of 4, code_bits is 4
    // and runs is 250, so min(250 * 36, 4 * 1000) gives 4000. The ratio is then 32000 / (320 +
    // 4000), about 7.4.
    const uint64_t codes_cost = std::min(runs * (code_bits + 32), code_bits * n);
    return SchemeEstimate::with_ratio(static_cast<double>(width * n) / static_cast<double>(width * d + codes_cost));
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(auto stats, data.integer_stats(exec));
    TN_ASSIGN_OR_RETURN(ArrayRef dict, dict_encode_integer(data.array_as_primitive(), *stats));
    return compress_dict_children(compressor, id.name, dict, ctx, exec);
  }
};

struct FloatDictScheme {
  static constexpr std::string_view type_name = "FloatDictScheme";
  static constexpr SchemeId id{"tarnel.float.dict"};
  static constexpr bool needs_distinct_values = true;
  static constexpr uint64_t nchildren = 2;

  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_float(); }
  // Neither codes nor values may use the integer dictionary, and the same holds deeper down,
  // because eligible_schemes applies the rule for every step of the path.
  static std::vector<SchemeExclusion> child_exclusions() {
    return {{SchemeId{"tarnel.int.dict"}, ChildSelector::one(1)}, {SchemeId{"tarnel.int.dict"}, ChildSelector::one(0)}};
  }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(auto stats, data.float_stats(exec));
    std::optional<uint32_t> distinct;
    if (stats->distinct_values) distinct = stats->distinct_values->distinct_count;
    return sample_when_few_distinct(stats->value_count, distinct);
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(auto stats, data.float_stats(exec));
    TN_ASSIGN_OR_RETURN(ArrayRef dict, dict_encode_float(data.array_as_primitive(), *stats));
    return compress_dict_children(compressor, id.name, dict, ctx, exec);
  }
};

// Takes the derived scheme as Self so that the shared compress can pass that scheme's own id to
// the children. Unlike the numeric schemes, it encodes from the array itself; the string
// statistics serve only the estimate.
template <class Self>
struct BytesDictScheme {
  static constexpr bool needs_distinct_values = true;
  static constexpr uint64_t nchildren = 2;

  static std::vector<SchemeExclusion> child_exclusions() {
    return {{SchemeId{"tarnel.int.dict"}, ChildSelector::one(1)}};
  }

  static TarnelResult<SchemeEstimate> estimate_ratio(const ArrayAndStats& data, CompressorContext, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(auto stats, data.string_stats(exec));
    return sample_when_few_distinct(stats->value_count, stats->estimated_distinct_count);
  }

  static TarnelResult<ArrayRef> compress(const CascadingCompressor& compressor, const ArrayAndStats& data,
                                         CompressorContext ctx, ExecutionCtx& exec) {
    TN_ASSIGN_OR_RETURN(ArrayRef dict, dict_encode_all(data.array(), exec));
    return compress_dict_children(compressor, Self::id.name, dict, ctx, exec);
  }
};

struct StringDictScheme : BytesDictScheme<StringDictScheme> {
  static constexpr std::string_view type_name = "StringDictScheme";
  static constexpr SchemeId id{"tarnel.string.dict"};
  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_utf8(); }
};

struct BinaryDictScheme : BytesDictScheme<BinaryDictScheme> {
  static constexpr std::string_view type_name = "BinaryDictScheme";
  static constexpr SchemeId id{"tarnel.binary.dict"};
  static bool matches(const Canonical& canonical) { return canonical.array().dtype().is_binary(); }
};

}  // namespace

const CompressorScheme& int_dict_scheme() { return scheme_table<IntDictScheme>(); }
const CompressorScheme& float_dict_scheme() { return scheme_table<FloatDictScheme>(); }
const CompressorScheme& string_dict_scheme() { return scheme_table<StringDictScheme>(); }
const CompressorScheme& binary_dict_scheme() { return scheme_table<BinaryDictScheme>(); }

}  // namespace tarnel::compressor
