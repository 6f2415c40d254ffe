#include "tarnel/array/executor/execute.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tarnel/array/array/vtable.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/utils/utf8.hpp"

namespace tarnel {

uint64_t max_execution_iterations() {
  static const uint64_t limit = [] {
    constexpr uint64_t kDefault = 4194304;
    const char* text = std::getenv("TARNEL_MAX_ITERATIONS");
    if (text == nullptr) return kDefault;
    std::string_view value(text);
    if (validate_utf8(value).has_value()) {
      tarnel_panic(TarnelError::other("TARNEL_MAX_ITERATIONS is not a valid unicode string"));
    }
    auto reason = [&]() -> std::optional<std::string_view> {
      std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
      if (value.empty()) return "cannot parse integer from empty string";
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return "invalid digit found in string";
      }
      return std::nullopt;
    }();
    uint64_t parsed = 0;
    if (!reason) {
      std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
      if (ec == std::errc::result_out_of_range) reason = "number too large to fit in target type";
    }
    if (reason) tarnel_panic(TarnelError::other(fmt::format("TARNEL_MAX_ITERATIONS is not a valid usize: {}", *reason)));
    return parsed;
  }();
  return limit;
}

namespace {

bool is_canonical_predicate(const ArrayRef& a) { return a.is_canonical(); }

// A parent waiting for the child in `slot` to satisfy `done`, with the result
// builder that the parent's own append steps were filling.
struct Frame {
  ArrayRef parent;
  uint64_t slot;
  DonePredicate done;
  std::unique_ptr<ArrayBuilder> builder;
};

}  // namespace

TarnelResult<ArrayRef> execute_until(ArrayRef array, DonePredicate done, ExecutionCtx& ctx) {
  std::vector<Frame> frames;
  std::unique_ptr<ArrayBuilder> builder;  // filled by the current array's append steps
  const uint64_t limit = max_execution_iterations();
  ArrayRef current = std::move(array);
  for (uint64_t iterations = 0;;) {
    if (iterations >= limit) {
      return TarnelError::other(fmt::format("Exceeded maximum execution iterations ({}) while executing array", limit));
    }
    const DonePredicate target = frames.empty() ? done : frames.back().done;
    const bool holds = target(current);
    ++iterations;
    if (holds || current.is_canonical()) {
      if (frames.empty()) return current;
      // The finished child goes back into its waiting parent, which resumes with its own builder.
      Frame frame = std::move(frames.back());
      frames.pop_back();
      builder = std::move(frame.builder);
      TN_ASSIGN_OR_RETURN(current, std::move(frame.parent).put_slot_unchecked(frame.slot, std::move(current)));
      continue;
    }
    Ref<SharedStatsSet> stats = current.record().stats_ref();
    TN_ASSIGN_OR_RETURN(ExecutionStep step, current.vtable().execute(std::move(current), ctx));
    switch (step.kind) {
      case ExecutionStep::Kind::ExecuteSlot: {
        auto [parent, child] = std::move(step.array).take_slot_unchecked(step.slot);
        frames.push_back(Frame{std::move(parent), step.slot, step.done, std::move(builder)});
        current = std::move(child);
        break;
      }
      case ExecutionStep::Kind::AppendSlot: {
        if (builder == nullptr) builder = builder_with_capacity(step.array.dtype(), step.array.len());
        auto [parent, child] = std::move(step.array).take_slot_unchecked(step.slot);
        TN_TRY(child.append_to_builder(*builder, ctx));
        current = std::move(parent);
        break;
      }
      case ExecutionStep::Kind::Done: {
        current = builder != nullptr ? builder->finish() : std::move(step.array);
        builder.reset();
        if (&current.record().stats_cell() != stats.get()) current.statistics().set_iter(stats->read());
        break;
      }
    }
  }
}

TarnelResult<ArrayRef> execute_until_canonical(ArrayRef array, ExecutionCtx& ctx) {
  return execute_until(std::move(array), &is_canonical_predicate, ctx);
}

}  // namespace tarnel
