#include "tarnel/layout/layouts/dict/dict_strategy.hpp"

#include <deque>

#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/builders/dict/dict_builder.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/io/session.hpp>

#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"
#include "tarnel/layout/layouts/dict/dict_layout.hpp"

namespace tarnel {
namespace {

using Item = TarnelResult<SequencedChunk>;

// The items already taken from `input` first, then the rest of it.
class PutBackStream final : public SequentialArrayStream {
 public:
  PutBackStream(std::deque<Item> taken, SequentialArrayStreamPtr input)
      : taken_(std::move(taken)), input_(std::move(input)) {}
  const DType& dtype() const override { return input_->dtype(); }
  asio::awaitable<std::optional<Item>> next() override {
    if (!taken_.empty()) {
      Item item = std::move(taken_.front());
      taken_.pop_front();
      co_return std::optional<Item>(std::move(item));
    }
    co_return co_await input_->next();
  }

 private:
  std::deque<Item> taken_;
  SequentialArrayStreamPtr input_;
};

// One dictionary: its codes, each under its own place, and the values under the place after them.
struct Group {
  std::vector<Item> codes;
  PType codes_ptype = PType::U8;
  std::optional<SequencedChunk> values;
};

// Whether the probe compressor turns the first chunk into a dictionary; the
// compressed chunk itself is not written.
TarnelResult<bool> dictionary_pays(const ArrayRef& chunk, const compressor::Compressor& probe, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef compressed, probe.compress(chunk, ctx));
  return compressed.is<Dict>();
}

asio::awaitable<TarnelResult<LayoutRef>> write_group(LayoutStrategyRef codes_strategy, LayoutStrategyRef values_strategy,
                                                     ArrayContext ctx, SegmentSinkRef sink, Group group,
                                                     SequenceId codes_eof, SequenceId values_eof, TarnelSession session) {
  const RuntimeHandle handle = runtime_handle(session);
  const DType codes_dtype = DType::primitive(group.codes_ptype, Nullability::NonNullable);
  auto codes_task = handle.spawn_cpu(codes_strategy->write_stream(ctx, sink, sequential_stream_of(codes_dtype, std::move(group.codes)),
                                                              std::move(codes_eof), session));
  std::vector<Item> values_items;
  const DType values_dtype = group.values->chunk.dtype();
  values_items.emplace_back(std::move(*group.values));
  auto values_task = handle.spawn_cpu(values_strategy->write_stream(
      ctx, sink, sequential_stream_of(values_dtype, std::move(values_items)), std::move(values_eof), session));
  TN_CO_ASSIGN_OR_RETURN(LayoutRef codes, co_await codes_task.join());
  TN_CO_ASSIGN_OR_RETURN(LayoutRef values, co_await values_task.join());
  co_return LayoutRef(DictLayout::make(std::move(values), std::move(codes), false));
}

}  // namespace

asio::awaitable<TarnelResult<LayoutRef>> DictStrategy::write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                                    SequentialArrayStreamPtr stream, SequenceId eof,
                                                                    TarnelSession session) const {
  auto self = std::static_pointer_cast<const DictStrategy>(shared_from_this());
  const DType dtype = stream->dtype();
  if (!dtype.is_primitive() && !dtype.is_utf8() && !dtype.is_binary()) {
    co_return co_await self->fallback_->write_stream(ctx, sink, std::move(stream), std::move(eof), session);
  }
  auto first = co_await stream->next();
  if (!first) co_return co_await self->fallback_->write_stream(ctx, sink, std::move(stream), std::move(eof), session);
  if (!first->ok()) co_return std::move(*first).take_error();
  ExecutionCtx exec(session);
  TN_CO_ASSIGN_OR_RETURN(bool pays, dictionary_pays((*first)->chunk, *self->probe_, exec));
  std::deque<Item> taken;
  taken.push_back(std::move(*first));
  auto input = std::make_unique<PutBackStream>(std::move(taken), std::move(stream));
  if (!pays) co_return co_await self->fallback_->write_stream(ctx, sink, std::move(input), std::move(eof), session);

  const DictLimits limits{self->options_.max_bytes, self->options_.max_len};
  std::vector<LayoutRef> groups;
  Group group;
  std::unique_ptr<DictBuilder> builder;
  std::optional<SequenceId> last_place;
  auto close_group = [&](SequenceId values_id) -> asio::awaitable<TarnelResult<void>> {
    group.values = SequencedChunk{std::move(values_id), builder->take_values()};
    builder.reset();
    SequenceId codes_eof = SequenceId::descend(eof.advance());
    SequenceId values_eof = SequenceId::descend(eof.advance());
    TN_CO_ASSIGN_OR_RETURN(LayoutRef layout, co_await write_group(self->codes_, self->values_, ctx, sink,
                                                                  std::exchange(group, Group{}), std::move(codes_eof),
                                                                  std::move(values_eof), session));
    groups.push_back(std::move(layout));
    co_return ok();
  };

  while (auto item = co_await input->next()) {
    // The previous chunk's place may not outlive it: later writes would wait on it.
    last_place.reset();
    if (!item->ok()) co_return std::move(*item).take_error();
    SequenceId place = SequenceId::descend(std::move((*item)->sequence_id));
    ArrayRef remaining = std::move((*item)->chunk);
    while (true) {
      if (!builder) {
        builder = new_dict_builder(remaining, limits);
        group.codes_ptype = builder->codes_ptype();
      }
      TN_CO_ASSIGN_OR_RETURN(ArrayRef codes, builder->encode(remaining, exec));
      const uint64_t taken_rows = codes.len();
      if (taken_rows > 0) group.codes.emplace_back(SequencedChunk{place.advance(), std::move(codes)});
      if (taken_rows == remaining.len()) break;
      // The dictionary is full: close its group and go on with a new one.
      if (group.codes.empty()) co_return TarnelError::other("Dictionary limits admit no value");
      TN_CO_TRY(co_await close_group(place.advance()));
      TN_CO_ASSIGN_OR_RETURN(remaining, remaining.slice(taken_rows, remaining.len()));
    }
    last_place.emplace(std::move(place));
  }
  if (builder) TN_CO_TRY(co_await close_group(last_place->advance()));
  if (groups.size() == 1) co_return std::move(groups.front());
  TN_CO_ASSIGN_OR_RETURN(auto chunked, ChunkedLayout::from_chunks(dtype, std::move(groups)));
  co_return LayoutRef(std::move(chunked));
}

}  // namespace tarnel
