#include "tarnel/layout/layouts/dict/dict_strategy.hpp"

#include <deque>
#include <variant>

#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/builders/dict/dict_builder.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/io/channel.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"
#include "tarnel/layout/layouts/dict/dict_layout.hpp"
#include "tarnel/layout/strategy/chunk_permits.hpp"
#include "tarnel/layout/strategy/hand_over.hpp"
#include "tarnel/layout/strategy/owned_write.hpp"
#include "layouts/dict/dict_encoding_stream.hpp"

namespace tarnel {
namespace {

using Item = TarnelResult<SequencedChunk>;

// The items already taken from `input` first, then the rest of it.
class PrependChunkStream final : public SequentialArrayStream {
 public:
  PrependChunkStream(std::deque<Item> taken, SequentialArrayStreamPtr input)
      : taken_(std::move(taken)), input_(std::move(input)) {}
  const DType& dtype() const override { return input_->dtype(); }
  bool item_ready() override { return !taken_.empty() || input_->item_ready(); }
  SizeHint size_hint() const override {
    SizeHint rest = input_->size_hint();
    const uint64_t held = taken_.size();
    if (held == 0) return rest;
    uint64_t lower = 0;
    if (__builtin_add_overflow(rest.lower, held, &lower)) lower = UINT64_MAX;
    std::optional<uint64_t> upper;
    uint64_t sum = 0;
    if (rest.upper && !__builtin_add_overflow(*rest.upper, held, &sum)) upper = sum;
    return {lower, upper};
  }

 protected:
  asio::awaitable<std::optional<Item>> next_item() override {
    if (!taken_.empty()) {
      Item item = std::move(taken_.front());
      taken_.pop_front();
      co_return std::optional<Item>(std::move(item));
    }
    auto awaited = co_await input_->next();
    co_return awaited;
  }

 private:
  std::deque<Item> taken_;
  SequentialArrayStreamPtr input_;
};

// Whether the probe compressor turns the first chunk into a dictionary; the
// compressed chunk itself is not written, and not made when no dictionary
// scheme can win.
TarnelResult<bool> dictionary_pays(const ArrayRef& chunk, const compressor::Compressor& probe, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> compressed,
                      probe.compress_if_root_may_be(chunk, compressor::kDictSchemeIds, ctx));
  return compressed && compressed->is<Dict>();
}

// A group's codes as they arrive through its channel, a unit at a time.
// Each item holds one of the column's `ahead` permits until its writer takes
// it (or drops it).
class CodesStream final : public SequentialArrayStream {
 public:
  CodesStream(DType dtype, Receiver<std::vector<Item>> rx, std::shared_ptr<ChunkPermits> ahead)
      : dtype_(std::move(dtype)), rx_(std::move(rx)), ahead_(std::move(ahead)) {}
  ~CodesStream() override {
    for (size_t i = 0; i < received_.size(); ++i) ahead_->release();
    while (std::optional<std::vector<Item>> unit = rx_.try_recv()) {
      for (size_t i = 0; i < unit->size(); ++i) ahead_->release();
    }
  }
  const DType& dtype() const override { return dtype_; }
  bool item_ready() override { return !received_.empty() || rx_.ready(); }

 protected:
  asio::awaitable<std::optional<Item>> next_item() override {
    if (received_.empty()) {
      std::optional<std::vector<Item>> unit = co_await rx_.recv();
      if (!unit) co_return std::nullopt;
      for (Item& item : *unit) received_.push_back(std::move(item));
      if (received_.empty()) co_return std::nullopt;
    }
    Item item = std::move(received_.front());
    received_.pop_front();
    ahead_->release();
    co_return std::optional<Item>(std::move(item));
  }

 private:
  DType dtype_;
  Receiver<std::vector<Item>> rx_;
  std::deque<Item> received_;
  std::shared_ptr<ChunkPermits> ahead_;
};

// Sends the open group's waiting codes at once; false (their permits given
// back) when its writer has gone.
asio::awaitable<bool> send_codes(Sender<std::vector<Item>>& tx, std::vector<Item>& unit, ChunkPermits& ahead) {
  if (unit.empty()) co_return true;
  const size_t count = unit.size();
  std::vector<Item> sent = std::exchange(unit, {});
  if (co_await tx.send(std::move(sent))) co_return true;
  for (size_t i = 0; i < count; ++i) ahead.release();
  co_return false;
}

using GroupTask = Task<TarnelResult<LayoutRef>>;

struct GroupWriters {
  LayoutStrategyRef codes;
  LayoutStrategyRef values;
  ArrayContext ctx;
  SegmentSinkRef sink;
  TarnelSession session;
  DType dtype;  // the column's
};

// One dictionary's layout: its codes are written from the start, as they
// come; its values once the dictionary is complete (or its error).
asio::awaitable<TarnelResult<LayoutRef>> write_group(GroupWriters writers, SequentialArrayStreamPtr codes,
                                                     OneShotReceiver<Item> values_rx, SequenceId codes_eof,
                                                     SequenceId values_eof) {
  const RuntimeHandle handle = runtime_handle(writers.session);
  GroupTask codes_task = handle.spawn_cpu(write_stream_owned(writers.codes, writers.ctx, writers.sink, std::move(codes),
                                                             std::move(codes_eof), writers.session));
  std::optional<Item> values = co_await values_rx.recv();
  if (!values) values.emplace(TarnelError::other("values sender dropped: channel closed"));
  const DType values_dtype = values->ok() ? (*values)->chunk.dtype() : writers.dtype;
  std::vector<Item> values_items;
  values_items.push_back(std::move(*values));
  GroupTask values_task = handle.spawn_cpu(
      write_stream_owned(writers.values, writers.ctx, writers.sink,
                         sequential_stream_of(values_dtype, std::move(values_items)), std::move(values_eof),
                         writers.session));
  TN_CO_ASSIGN_OR_RETURN(LayoutRef codes_layout, co_await codes_task.join());
  TN_CO_ASSIGN_OR_RETURN(LayoutRef values_layout, co_await values_task.join());
  co_return LayoutRef(DictLayout::make(std::move(values_layout), std::move(codes_layout), false));
}

// The dictionary being filled: its codes go to its writer as they are made,
// the codes the encoder hands over together at once, up to
// `kDictCodesItemsAhead` of them ahead, its values when it closes.
struct OpenGroup {
  Sender<std::vector<Item>> codes_tx;
  OneShotSender<Item> values_tx;
  std::vector<Item> codes;  // made, not yet sent
};

// Moves the layouts of the leading groups whose writes have ended into
// `layouts`, or all of them when `all`; the first failure is the result.
asio::awaitable<TarnelResult<void>> take_groups(std::deque<GroupTask>& groups, std::vector<LayoutRef>& layouts,
                                                bool all) {
  while (!groups.empty() && (all || groups.front().is_finished())) {
    TN_CO_ASSIGN_OR_RETURN(LayoutRef layout, co_await groups.front().join());
    groups.pop_front();
    layouts.push_back(std::move(layout));
  }
  co_return ok();
}

}  // namespace

asio::awaitable<TarnelResult<LayoutRef>> DictStrategy::write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                                    SequentialArrayStreamPtr stream, SequenceId eof,
                                                                    TarnelSession session) const {
  auto self = std::static_pointer_cast<const DictStrategy>(shared_from_this());
  const DType dtype = stream->dtype();
  if (!dtype.is_primitive() && !dtype.is_utf8() && !dtype.is_binary()) {
    auto awaited = co_await self->fallback_->write_stream(ctx, sink, std::move(stream), std::move(eof), session);
    co_return awaited;
  }
  auto first = co_await stream->next();
  if (!first) {
    auto awaited = co_await self->fallback_->write_stream(ctx, sink, std::move(stream), std::move(eof), session);
    co_return awaited;
  }
  if (!first->ok()) co_return std::move(*first).take_error();
  ExecutionCtx exec(session);
  TN_CO_ASSIGN_OR_RETURN(bool pays, dictionary_pays((*first)->chunk, *self->probe_, exec));
  std::deque<Item> taken;
  taken.push_back(std::move(*first));
  if (!pays) {
    auto input = std::make_unique<PrependChunkStream>(std::move(taken), std::move(stream));
    auto awaited = co_await self->fallback_->write_stream(ctx, sink, std::move(input), std::move(eof), session);
    co_return awaited;
  }

  // Every group's writes run on their own tasks, all groups at once: the
  // codes of the open group are written as they are made, so the column is
  // read at the pace of its codes writer and holds no group's codes back.
  const DictLimits limits{self->options_.max_bytes, self->options_.max_len};
  // The chunks after the first get dictionaries of their own on the workers;
  // the first goes row by row, as the one chunk of a small file's column.
  auto distinct = std::make_shared<std::optional<DistinctValues>>();
  auto input = std::make_unique<PrependChunkStream>(std::move(taken),
                                                    locally_encoded(std::move(stream), limits, session, distinct));
  // The groups' ends follow the place kept for the last dictionary's values.
  auto [end_place, group_eofs] = SequenceId::end_places(std::move(eof));
  DictEncodingStream encoding(std::move(input), limits, session, std::move(end_place), std::move(distinct));
  const RuntimeHandle handle = runtime_handle(session);
  const GroupWriters writers{self->codes_, self->values_, ctx, sink, session, dtype};
  std::deque<GroupTask> running;
  std::vector<LayoutRef> groups;
  std::optional<OpenGroup> open;
  // Shared by the groups: a column of many small dictionaries would otherwise
  // be read to its end ahead of their writers.
  auto ahead = std::make_shared<ChunkPermits>(kDictCodesItemsAhead);
  ChunkPermits::Taker ahead_taker = ahead->taker();
  const size_t unit = hand_over_chunks(session);
  // The codes writer let go of its stream: it failed, and its group ends
  // with that failure once its values are refused.
  bool writer_gone = false;
  while (auto item = co_await encoding.next()) {
    // A failure ends the write at once, without waiting on the groups: the
    // last codes of a closed group go out only after the whole input, which
    // stops coming once this column stops reading it. The groups' tasks are
    // cancelled with `running`.
    if (!item->ok()) co_return std::move(*item).take_error();
    if (auto* codes = std::get_if<DictCodes>(&item->value())) {
      if (!open) {
        auto [codes_tx, codes_rx] = channel<std::vector<Item>>(kDictCodesItemsAhead);
        auto [values_tx, values_rx] = oneshot<Item>();
        SequenceId codes_eof = SequenceId::descend(group_eofs.advance());
        SequenceId values_eof = SequenceId::descend(group_eofs.advance());
        auto codes_stream = std::make_unique<CodesStream>(
            DType::primitive(codes->codes_ptype, Nullability::NonNullable), std::move(codes_rx), ahead);
        running.push_back(handle.spawn(write_group(writers, std::move(codes_stream), std::move(values_rx),
                                                   std::move(codes_eof), std::move(values_eof))));
        open.emplace(OpenGroup{std::move(codes_tx), std::move(values_tx), {}});
      }
      // No codes wait unsent while this waits: their writer may be what
      // frees the permits.
      if (!ahead_taker.try_acquire()) {
        writer_gone = !co_await send_codes(open->codes_tx, open->codes, *ahead);
        if (!writer_gone) (void)co_await ahead_taker.acquire();  // the permits live as long as this loop
      }
      if (!writer_gone) {
        open->codes.emplace_back(std::move(codes->codes));
        if (open->codes.size() < unit && encoding.item_ready()) continue;
        writer_gone = !co_await send_codes(open->codes_tx, open->codes, *ahead);
      }
      if (writer_gone) {
        open->values_tx.send(TarnelError::other("values receiver dropped"));
        open.reset();
        TarnelResult<LayoutRef> failed = co_await running.back().join();
        if (failed.ok()) co_return TarnelError::other("values receiver dropped");
        co_return std::move(failed).take_error();
      }
    } else {
      auto& values = std::get<DictValues>(item->value());
      if (open) {
        // The group's last codes go before its values, which end its codes.
        (void)co_await send_codes(open->codes_tx, open->codes, *ahead);
        open->values_tx.send(Item(std::move(values.values)));
        open.reset();  // ends the group's codes stream
      }
    }
    TN_CO_TRY(co_await take_groups(running, groups, false));
  }
  if (open) {
    (void)co_await send_codes(open->codes_tx, open->codes, *ahead);
    open->values_tx.send(TarnelError::other("Incomplete dictionary group"));
    open.reset();
  }
  TN_CO_TRY(co_await take_groups(running, groups, true));
  if (groups.size() == 1) co_return std::move(groups.front());
  TN_CO_ASSIGN_OR_RETURN(auto chunked, ChunkedLayout::from_chunks(dtype, std::move(groups)));
  co_return LayoutRef(std::move(chunked));
}

}  // namespace tarnel
