// A dictionary of booleans over bit-packed codes (what a filter on a
// dictionary column becomes once the values are compared): the row bits
// come from the packed blocks in one pass, the codes never unpacked into an
// array of their own. When the true codes (or the false ones) form one run,
// the pass is the fused range test of the compare kernel; otherwise each
// block is unpacked on the stack and looked up in a table of the answers.
//
// Codes come from files. A code at or past the dictionary's end is never
// read through: the answer table covers every value the width can hold,
// and a second range test per block notes such codes. Any such code (a
// null row's too) makes the kernel decline, so that the unfused take
// reports the error, or answers, as it always has.
#include <cstdint>
#include <limits>
#include <vector>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>

#include "../bitpacked_registration.hpp"
#include "stream_predicate.hpp"

namespace tarnel::fastlanes {

namespace {

// Wider codes would need a larger table than the rows usually pay for.
constexpr unsigned kMaxLookupWidth = 16;

// The answer of each value the width can hold, one byte each; values past
// the dictionary answer false (they are caught by the code check). A patch
// reads its answer from the dictionary's.
template <class U>
class TableSink {
 public:
  TableSink(std::span<uint64_t> words, const std::vector<uint8_t>& table, const BoolArray& answers, uint64_t limit,
            unsigned width)
      : words_(words), table_(table.data()), answers_(&answers), limit_(limit), width_(width),
        unpack_(fl_kernels().of<U>().unpack) {}

  void operator()(const U* block, uint64_t first, uint64_t count, uint64_t position) const {
    test(block, first, count, position, [](uint64_t*) {});
  }

  template <class Overlay>
  void test(const U* block, uint64_t first, uint64_t count, uint64_t position, Overlay&& overlay) const {
    alignas(64) U codes[FL_CHUNK_SIZE];
    unpack_(width_, block, codes);
    if (first == 0 && count == FL_CHUNK_SIZE && position % 64 == 0 &&
        position / 64 + predicate::kBlockWords <= words_.size()) {
      uint64_t* bits = words_.data() + position / 64;
      look_up(codes, bits);
      overlay(bits);
      return;
    }
    alignas(64) uint64_t bits[predicate::kBlockWords];
    look_up(codes, bits);
    overlay(bits);
    predicate::write_block_bits(words_, position, bits, first, count, 0);
  }

  bool bit_of(U value) const { return uint64_t{value} < limit_ && answers_->value(value); }

 private:
  // Every unpacked value is below 2^width, the table's length.
  void look_up(const U* codes, uint64_t* bits) const {
    for (uint64_t w = 0; w < predicate::kBlockWords; ++w) {
      const U* at = codes + w * 64;
      uint64_t word = 0;
      for (unsigned j = 0; j < 64; ++j) word |= uint64_t{table_[at[j]]} << j;
      bits[w] = word;
    }
  }

  std::span<uint64_t> words_;
  const uint8_t* table_;
  const BoolArray* answers_;
  uint64_t limit_;
  unsigned width_;
  void (*unpack_)(unsigned width, const U* in, U* out);
};

// Whether any of bits [first, first + count) of a block's words is set.
inline bool any_in(const uint64_t* bits, uint64_t first, uint64_t count) {
  const uint64_t end = first + count;
  for (uint64_t w = first / 64; w * 64 < end; ++w) {
    uint64_t word = bits[w];
    if (w == first / 64) word &= ~uint64_t{0} << (first % 64);
    if ((w + 1) * 64 > end) word &= (uint64_t{1} << (end % 64)) - 1;
    if (word != 0) return true;
  }
  return false;
}

// The answer sink, and beside it the test of each block's codes for values
// of at least `limit`, the answers known (packed values reach that far only
// when limit is below 2^width; a patch may hold any value).
template <class U, class Answer>
class CheckedSink {
 public:
  CheckedSink(Answer answer, unsigned width, uint64_t limit, bool* suspect)
      : answer_(answer), width_(width), limit_(limit), check_(limit < (uint64_t{1} << width)), suspect_(suspect),
        in_range_(fl_kernels().of<U>().unpack_in_range) {}

  void operator()(const U* block, uint64_t first, uint64_t count, uint64_t position) const {
    answer_(block, first, count, position);
    check(block, first, count);
  }

  template <class Overlay>
  void test(const U* block, uint64_t first, uint64_t count, uint64_t position, Overlay&& overlay) const {
    answer_.test(block, first, count, position, overlay);
    check(block, first, count);
  }

  bool bit_of(U value) const {
    if (uint64_t{value} >= limit_) *suspect_ = true;
    return answer_.bit_of(value);
  }

 private:
  void check(const U* block, uint64_t first, uint64_t count) const {
    if (!check_) return;
    alignas(64) uint64_t bad[predicate::kBlockWords];
    const U low = static_cast<U>(limit_);
    in_range_(width_, block, low, static_cast<U>(std::numeric_limits<U>::max() - low), bad);
    if (any_in(bad, first, count)) *suspect_ = true;
  }

  Answer answer_;
  unsigned width_;
  uint64_t limit_;
  bool check_;
  bool* suspect_;
  void (*in_range_)(unsigned width, const U* packed, U low, U span, uint64_t* words);
};

// The range test answering the first `limit` values when their true ones,
// or their false ones, are one run of codes (or none).
template <class U>
std::optional<predicate::StreamPredicate<U>> single_run(const BoolArray& values, uint64_t limit) {
  uint64_t first[2] = {limit, limit}, last[2] = {0, 0}, count[2] = {0, 0};
  for (uint64_t i = 0; i < limit; ++i) {
    const int b = values.value(i) ? 1 : 0;
    if (count[b] == 0) first[b] = i;
    last[b] = i;
    ++count[b];
  }
  const U all = static_cast<U>(~U{0});
  if (count[1] == 0) return predicate::StreamPredicate<U>{U{0}, all, true};
  if (count[0] == 0) return predicate::StreamPredicate<U>{U{0}, all, false};
  for (const int b : {1, 0}) {
    if (last[b] - first[b] + 1 == count[b]) {
      return predicate::StreamPredicate<U>{static_cast<U>(first[b]), static_cast<U>(last[b] - first[b]), b == 0};
    }
  }
  return std::nullopt;
}

// The rows' answers, or none where the unfused road must decide.
template <class U>
TarnelResult<std::optional<ArrayRef>> look_up_codes(const BitPackedArray& codes, const BoolArray& values,
                                                    Nullability nullability, ExecutionCtx& ctx) {
  const unsigned width = codes.bit_width();
  const uint64_t values_of_width = uint64_t{1} << width;
  // The codes that have an answer; a signed code with its top bit set is
  // negative, never a position.
  const uint64_t last_position =
      static_cast<uint64_t>(std::numeric_limits<U>::max()) >> (ptype_is_signed_int(codes.ptype()) ? 1 : 0);
  const uint64_t limit = std::min<uint64_t>(values.len() - 1, last_position) + 1;
  bool suspect = false;
  const std::optional<predicate::StreamPredicate<U>> run = single_run<U>(values, limit);
  std::vector<uint8_t> table;
  TarnelResult<ArrayRef> result = [&]() -> TarnelResult<ArrayRef> {
    if (run) {
      return predicate::stream_bits<U>(codes, nullability, ctx,
                                       [&](std::span<uint64_t> words) {
                                         return CheckedSink<U, predicate::PlainPredicateSink<U>>(
                                             predicate::PlainPredicateSink<U>(words, *run, width), width, limit,
                                             &suspect);
                                       });
    }
    table.assign(values_of_width, 0);
    for (uint64_t i = 0; i < std::min(limit, values_of_width); ++i) table[i] = values.value(i) ? 1 : 0;
    return predicate::stream_bits<U>(codes, nullability, ctx, [&](std::span<uint64_t> words) {
      return CheckedSink<U, TableSink<U>>(TableSink<U>(words, table, values, limit, width), width, limit, &suspect);
    });
  }();
  if (!result.ok() || suspect) return std::optional<ArrayRef>();
  return std::optional<ArrayRef>(std::move(*result));
}

struct BitPackedCodesLookup {
  static void fmt_debug(DebugWriter& w) { w.unit("CodesLookupExecuteAdaptor(BitPacked)"); }

  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    const std::optional<ArrayRef> decline;
    if (child_index != 0 || !parent.is<Dict>() || child.is_empty()) return decline;
    const std::optional<BitPackedArray> codes = BitPackedArray::from_array(child);
    if (!codes || codes->bit_width() > kMaxLookupWidth || !ptype_is_int(codes->ptype())) return decline;
    const ArrayRef& values = parent.slots()[1];
    if (!values || !values.dtype().is_boolean() || values.is_empty()) return decline;
    // More values than rows (a few rows fetched from a large dictionary):
    // reading every answer would cost more than taking the rows'.
    if (values.len() > child.len()) return decline;
    TN_ASSIGN_OR_RETURN(Validity code_validity, codes->validity());
    if (code_validity.kind() == Validity::Kind::AllInvalid) return decline;
    // The dictionary is small beside the rows: its answers are computed
    // here (a shared one once for every range that reads it).
    TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(values, ctx));
    const std::optional<BoolArray> answers = BoolArray::from_array(canonical);
    if (!answers) return decline;
    const Validity::Kind answer_validity = answers->validity().kind();
    if (answer_validity != Validity::Kind::NonNullable && answer_validity != Validity::Kind::AllValid) return decline;
    const Nullability nullability = parent.dtype().nullability();
    return match_each_unsigned_integer_ptype(ptype_to_unsigned(codes->ptype()), [&]<class U>() {
      return look_up_codes<U>(*codes, *answers, nullability, ctx);
    });
  }
};

}  // namespace

void register_bitpacked_codes_lookup(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), BitPacked::id(),
                        registered_execute_parent_kernel<BitPacked, BitPackedCodesLookup>());
}

}  // namespace tarnel::fastlanes
