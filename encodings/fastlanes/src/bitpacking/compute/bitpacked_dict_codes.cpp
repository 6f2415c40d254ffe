// A dictionary of Bool values over bit-packed codes, what a comparison of a
// dictionary with a constant leaves (one answer per value), answered a block
// of codes at a time without storing them. Where the codes whose answer
// holds form one run [a, b] (an equality, a range of sorted values), or
// those whose answer fails do, it is the fused range test of the predicate
// sinks; otherwise each code is looked up in a table of the answers. Either
// way every block's codes are first tested against the dictionary's size
// (skipped when the width cannot reach past it); a code past it anywhere
// declines the kernel, and the dictionary's own take then reports it, or
// ignores it under a null row. So do values with nulls.
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/utils/debug.hpp>

#include "../bitpacked_registration.hpp"
#include "stream_predicate.hpp"

namespace tarnel::fastlanes {

namespace {

// Wraps the sink of the block test: a block any of whose 1024 codes lies
// past the dictionary's `size` values marks the pass `outside`, and from
// then on nothing is tested or written (the pass is thrown away).
template <class U, class Inner>
class CodesInDictionary {
 public:
  CodesInDictionary(Inner inner, unsigned width, uint64_t size, bool& outside)
      : inner_(std::move(inner)), width_(width), size_(size), outside_(&outside),
        checked_(width >= 64 || (uint64_t{1} << width) > size), in_range_(fl_kernels().of<U>().unpack_in_range) {}

  void operator()(const U* block, uint64_t first, uint64_t count, uint64_t position) {
    test(block, first, count, position, [](uint64_t*) {});
  }

  template <class Overlay>
  void test(const U* block, uint64_t first, uint64_t count, uint64_t position, Overlay&& overlay) {
    if (*outside_) return;
    if (checked_) {
      alignas(64) uint64_t inside[predicate::kBlockWords];
      in_range_(width_, block, U{0}, static_cast<U>(size_ - 1), inside);
      uint64_t all = ~uint64_t{0};
      for (const uint64_t word : inside) all &= word;
      if (all != ~uint64_t{0}) {
        *outside_ = true;
        return;
      }
    }
    inner_.test(block, first, count, position, overlay);
  }

  bool bit_of(U code) {
    if (code >= size_) {
      *outside_ = true;
      return false;
    }
    return inner_.bit_of(code);
  }

 private:
  Inner inner_;
  unsigned width_;
  uint64_t size_;
  bool* outside_;
  bool checked_;
  void (*in_range_)(unsigned width, const U* packed, U low, U span, uint64_t* words);
};

// Each code's answer read from `answers` (one byte per value, 0 or 1); every
// code is known to be below their count.
template <class U>
class LookupSink {
 public:
  LookupSink(std::span<uint64_t> words, std::span<const uint8_t> answers, unsigned width)
      : words_(words), answers_(answers), width_(width), unpack_(fl_kernels().of<U>().unpack) {}

  template <class Overlay>
  void test(const U* block, uint64_t first, uint64_t count, uint64_t position, Overlay&& overlay) const {
    alignas(64) U codes[FL_CHUNK_SIZE];
    unpack_(width_, block, codes);
    const uint8_t* answers = answers_.data();
    const bool in_place =
        first == 0 && count == FL_CHUNK_SIZE && position % 64 == 0 && position / 64 + predicate::kBlockWords <= words_.size();
    alignas(64) uint64_t scratch[predicate::kBlockWords];
    uint64_t* bits = in_place ? words_.data() + position / 64 : scratch;
    for (uint64_t k = 0; k < predicate::kBlockWords; ++k) {
      const U* at = codes + 64 * k;
      uint64_t word = 0;
      for (unsigned j = 0; j < 64; ++j) word |= uint64_t{answers[at[j]]} << j;
      bits[k] = word;
    }
    overlay(bits);
    if (!in_place) predicate::write_block_bits(words_, position, bits, first, count, 0);
  }

  bool bit_of(U code) const { return answers_[code] != 0; }

 private:
  std::span<uint64_t> words_;
  std::span<const uint8_t> answers_;
  unsigned width_;
  void (*unpack_)(unsigned width, const U* in, U* out);
};

// The run [first, last] of codes whose answer is `holds`, the others' all
// the opposite; none when there is no such run.
std::optional<std::pair<uint64_t, uint64_t>> one_run(const std::vector<uint8_t>& answers, uint8_t holds) {
  const auto first = std::find(answers.begin(), answers.end(), holds);
  if (first == answers.end()) return std::nullopt;
  const auto last = std::find(answers.rbegin(), answers.rend(), holds).base() - 1;
  if (std::find(first, last, static_cast<uint8_t>(1 - holds)) != last) return std::nullopt;
  return std::pair<uint64_t, uint64_t>(first - answers.begin(), last - answers.begin());
}

template <class U>
TarnelResult<std::optional<ArrayRef>> answer_codes(const BitPackedArray& codes, std::vector<uint8_t> answers,
                                                   Nullability nullability, ExecutionCtx& ctx) {
  const unsigned width = codes.bit_width();
  const uint64_t size = answers.size();
  // Values past U's reach are never referenced, nor tested.
  if (size - 1 > std::numeric_limits<U>::max()) answers.resize(uint64_t{std::numeric_limits<U>::max()} + 1);
  bool outside = false;
  std::optional<predicate::StreamPredicate<U>> range;
  if (const auto run = one_run(answers, 1)) {
    range = predicate::StreamPredicate<U>{static_cast<U>(run->first), static_cast<U>(run->second - run->first), false};
  } else if (const auto gap = one_run(answers, 0)) {
    range = predicate::StreamPredicate<U>{static_cast<U>(gap->first), static_cast<U>(gap->second - gap->first), true};
  }
  TarnelResult<ArrayRef> result = [&]() -> TarnelResult<ArrayRef> {
    if (range) {
      return predicate::stream_bits<U>(codes, nullability, ctx, [&](std::span<uint64_t> words) {
        return CodesInDictionary<U, predicate::PlainPredicateSink<U>>(
            predicate::PlainPredicateSink<U>(words, *range, width), width, size, outside);
      });
    }
    return predicate::stream_bits<U>(codes, nullability, ctx, [&](std::span<uint64_t> words) {
      return CodesInDictionary<U, LookupSink<U>>(LookupSink<U>(words, answers, width), width, size, outside);
    });
  }();
  TN_ASSIGN_OR_RETURN(ArrayRef bits, std::move(result));
  if (outside) return std::optional<ArrayRef>();
  return std::optional<ArrayRef>(std::move(bits));
}

// The dictionary parent over its codes (slot 0) when its values are Bool
// (what a comparison pushed into the values leaves, executed here: there are
// no more values than rows) without nulls.
struct BitPackedDictCodes {
  static void fmt_debug(DebugWriter& w) { w.unit("BitPackedDictCodes"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    if (child_index != 0 || !parent.is<Dict>() || !parent.dtype().is_boolean()) return std::optional<ArrayRef>();
    const std::optional<BitPackedArray> codes = BitPackedArray::from_array(child);
    ArrayRef values = DictArray::from_array(parent)->values();
    if (!codes || codes->len() == 0 || values.is_empty() || values.len() > codes->len()) {
      return std::optional<ArrayRef>();
    }
    if (!values.is<Bool>()) {
      TN_ASSIGN_OR_RETURN(values, execute_until_canonical(std::move(values), ctx));
    }
    const std::optional<BoolArray> bools = BoolArray::from_array(values);
    if (!bools) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(const bool all_valid, values.all_valid(ctx));
    if (!all_valid) return std::optional<ArrayRef>();
    std::vector<uint8_t> answers(values.len());
    uint64_t i = 0;
    for (const bool b : bools->bit_view().iter()) answers[i++] = b ? 1 : 0;
    const Nullability nullability = parent.dtype().nullability();
    return match_each_unsigned_integer_ptype(ptype_to_unsigned(codes->ptype()), [&]<class U>() {
      return answer_codes<U>(*codes, answers, nullability, ctx);
    });
  }
};

}  // namespace

void register_bitpacked_dict_codes(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), BitPacked::id(), execute_parent_kernel<BitPackedDictCodes>());
}

}  // namespace tarnel::fastlanes
