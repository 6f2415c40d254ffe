/*
 * Builds columns of per-chunk statistics, one row per pushed chunk value.
 * `stat_column_accumulators` picks the kind for each statistic: string and binary bounds get a
 * `TruncatingAccumulator`, which limits their length, and the others a plain one. A shortened
 * value stays a valid bound, with a flag in a second column telling that it is no longer the exact
 * value.
 */
#include "tarnel/layout/layouts/file_stats/stat_accumulators.hpp"

#include <tarnel/array/aggregate_fn/fns/bounded.hpp>
#include <tarnel/array/builders/array_builder.hpp>
#include <tarnel/array/scalar/binary_scalar.hpp>
#include <tarnel/array/scalar/utf8_scalar.hpp>
#include <tarnel/array/scalar/scalar_value.hpp>

namespace tarnel {
namespace {

std::span<const uint8_t> bytes_of(const ByteBuffer& buffer) { return buffer.as_slice(); }

// Keeps `values_` and `flags_` at equal length: a successful push adds one row to both.
class TruncatingAccumulator final : public StatColumnAccumulator {
 public:
  TruncatingAccumulator(Stat stat, DType dtype, uint64_t max_length)
      : stat_(stat),
        dtype_(dtype.as_nullable()),
        values_(builder_with_capacity(dtype_, kStatRowsReserved)),
        flags_(builder_with_capacity(DType::boolean(Nullability::NonNullable), kStatRowsReserved)),
        max_length_(max_length) {}

  Stat stat() const override { return stat_; }

  TarnelResult<void> push_value(Scalar value) override {
    if (value.is_null()) {
      push_null();
      return ok();
    }
    std::optional<std::vector<uint8_t>> bytes;
    if (dtype_.is_utf8()) {
      TN_ASSIGN_OR_RETURN(std::optional<BufferString> text, Utf8Scalar::try_from_scalar(value));
      if (!text) {
        push_null();
        return ok();
      }
      // Copied out, since `text` ends with this block.
      bytes.emplace(bytes_of(text->inner()).begin(), bytes_of(text->inner()).end());
    } else {
      TN_ASSIGN_OR_RETURN(std::optional<ByteBuffer> binary, value.try_into_binary());
      if (!binary) {
        push_null();
        return ok();
      }
      bytes.emplace(bytes_of(*binary).begin(), bytes_of(*binary).end());
    }
    // The limit counts bytes, not characters, and is inclusive: at 4, "abcd" is kept exactly and
    // "abcde" is shortened.
    if (bytes->size() <= max_length_) return append(*bytes, false);
    std::optional<std::vector<uint8_t>> bound;
    if (stat_ == Stat::Max) {
      // A maximum may not simply be cut, because the prefix sorts below the value: "ab" comes
      // before "abcd". The bound has to sort no lower than the value, and there may be none.
      bound = dtype_.is_utf8() ? truncate_utf8_upper_bound(*bytes, max_length_) : binary_upper_bound(*bytes, max_length_);
    } else {
      // A prefix never sorts after the whole, so cutting gives a lower bound. `first` stays in
      // range because the value is longer than the limit here.
      auto lower = dtype_.is_utf8() ? truncate_utf8_lower_bound(*bytes, max_length_)
                                    : std::span<const uint8_t>(*bytes).first(max_length_);
      bound.emplace(lower.begin(), lower.end());
    }
    // For example, no binary string of two bytes reaches FF FF FF. The null makes
    // `field_stats_set` give up the file-wide maximum.
    if (!bound) {
      push_null();  // no upper bound within the limit
      return ok();
    }
    return append(*bound, true);
  }

  // The false flag only fills the row, so a null doesn't count as shortened.
  void push_null() override {
    values_->append_null();
    (void)flags_->append_scalar(Scalar::boolean(false, Nullability::NonNullable));
  }

  // The values come first, as `field_stats_set` tests the front array for nulls and finds the
  // flags by the name's suffix.
  StatColumns finish_columns() override {
    const std::string name(stat_name(stat_));
    return {{name, name + "_is_truncated"}, {values_->finish(), flags_->finish()}};
  }

 private:
  TarnelResult<void> append(const std::vector<uint8_t>& bytes, bool truncated) {
    std::optional<ScalarValue> value;
    if (dtype_.is_utf8()) {
      TN_ASSIGN_OR_RETURN(BufferString text, BufferString::try_from_slice(std::span<const uint8_t>(bytes)));
      value = ScalarValue::utf8(std::move(text));
    } else {
      value = ScalarValue::binary(ByteBuffer::copy_from(std::span<const uint8_t>(bytes)));
    }
    TN_ASSIGN_OR_RETURN(Scalar scalar, Scalar::try_new(dtype_, std::move(value)));
    // The value goes in before its flag, so a refused value leaves no flag without a partner.
    TN_TRY(values_->append_scalar(scalar));
    return flags_->append_scalar(Scalar::boolean(truncated, Nullability::NonNullable));
  }

  Stat stat_;
  // Declared before `values_`, whose builder is made from it.
  DType dtype_;
  std::unique_ptr<ArrayBuilder> values_;
  std::unique_ptr<ArrayBuilder> flags_;
  uint64_t max_length_;
};

}  // namespace

// Statistics that don't apply to the type are left out, so the result can be shorter than `stats`;
// match entries by `stat()`, not by position.
std::vector<std::unique_ptr<StatColumnAccumulator>> stat_column_accumulators(const DType& dtype,
                                                                            std::span<const Stat> stats,
                                                                            uint64_t max_length) {
  std::vector<std::unique_ptr<StatColumnAccumulator>> out;
  for (Stat stat : stats) {
    std::optional<DType> stat_type = stat_dtype(stat, dtype);
    if (!stat_type) continue;
    if ((stat == Stat::Max || stat == Stat::Min) && (dtype.is_utf8() || dtype.is_binary())) {
      out.push_back(std::make_unique<TruncatingAccumulator>(stat, *stat_type, max_length));
    } else if (auto plain = PlainStatColumnAccumulator::try_new(stat, dtype)) {
      out.push_back(std::move(plain));
    }
  }
  return out;
}

}  // namespace tarnel
