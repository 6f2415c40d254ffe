/*
 * Gives tests a way to write arrays through a layout strategy and read them back with no segment
 * behind them. `write_chunks` turns the arrays into a sequenced stream and blocks on the strategy;
 * where that strategy passes a one-chunk stream to `MemoryStrategy`, the chunk becomes a
 * `MemoryLayout`. Readers made from such a layout hold a reference to it and evaluate straight
 * over its array. The counters sit on the layout, not on the reader, so they add up over all its
 * readers, and a test reaches them through `written`.
 */
#pragma once
// A runtime and a session for reader and writer tests, and a layout kind that
// keeps its rows in memory so that composite readers can be tested without
// segments.

#include <atomic>
#include <functional>
#include <mutex>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/validity/mask_execute.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/encodings/builtin_session.hpp"
#include "tarnel/layout/encoding.hpp"
#include "tarnel/layout/layout_reader.hpp"
#include "tarnel/layout/strategy.hpp"

namespace tarnel::testing {

// A session of its own on `runtime`: a test that put its runtime into the
// process-wide session would leave later tests a handle to a dropped runtime.
inline TarnelSession session_on(const Runtime& runtime) {
  TarnelSession s = builtin_session();
  with_runtime(s, runtime.handle());
  return s;
}

// The member order matters: `session` is initialised from `runtime`, so it must come second.
// Members are destroyed in reverse, so the session goes before the runtime whose handle it was
// given.
struct TestEnv {
  Runtime runtime{RuntimeOptions{.worker_threads = 2}};
  TarnelSession session = session_on(runtime);

  // Blocks the calling thread until `work` is done, so this is for the test body, not for code
  // inside a coroutine.
  template <class T>
  T run(asio::awaitable<T> work) {
    return block_on(runtime.handle(), std::move(work));
  }
};

inline ArrayRef i32_array(std::vector<int32_t> values) {
  return PrimitiveArray::from_values(std::span<const int32_t>(values), Validity::non_nullable()).into_array();
}

// A null comes out as -1, so {7, null} gives {7, -1}; a stored -1 looks the same.
inline std::vector<int32_t> i32_values(const ArrayRef& array, const TarnelSession& session) {
  ExecutionCtx ctx(session);
  std::vector<int32_t> out;
  for (uint64_t i = 0; i < array.len(); ++i) {
    Scalar s = *array.scalar_at(i, ctx);
    out.push_back(s.is_null() ? -1 : *s.as_primitive().typed_value<int32_t>());
  }
  return out;
}

// A leaf whose rows live in memory; counts the evaluations that read them.
class MemoryLayout final : public Layout {
 public:
  // With the constructor private, this is the way to get an instance, and it puts it on the heap.
  // `new_reader` relies on that, as it makes an owning reference from `this`.
  static Ref<const MemoryLayout> make(ArrayRef array) {
    return Ref<const MemoryLayout>::adopt(new MemoryLayout(std::move(array)));
  }
  void fmt_debug(DebugWriter& w) const override { w.write("MemoryLayout"); }
  LayoutEncodingRef encoding() const override { return LayoutEncodingRef::of_static(kEncoding); }
  uint64_t row_count() const override { return array_.len(); }
  const DType& dtype() const override { return array_.dtype(); }
  size_t nchildren() const override { return 0; }
  TarnelResult<LayoutRef> child(size_t) const override { return TarnelError::other("no children"); }
  // The return type has no room for an error, so asking a leaf for a child's type stops the
  // process, where `child` returns an error.
  LayoutChildType child_type(size_t) const override { std::abort(); }
  std::vector<uint8_t> metadata() const override { return {}; }
  std::vector<SegmentId> segment_ids() const override { return {}; }
  TarnelResult<LayoutReaderRef> new_reader(ReaderArgs args) const override;

  const ArrayRef& array() const { return array_; }
  // Mutable because layouts are handed out as `Ref<const MemoryLayout>`, atomic because
  // evaluations may run on both workers. A filter whose mask is all false is not counted; a
  // projection that gets past its hook is, even for an empty mask.
  mutable std::atomic<int> reads{0};
  mutable std::atomic<int> readers_made{0};
  // Awaited by every projection before it reads (tests of concurrency and errors).
  mutable std::function<asio::awaitable<TarnelResult<void>>()> before_project;

 private:
  struct Encoding final : LayoutEncoding {
    Id id() const override { return Id("test.memory"); }
    // The rows exist nowhere but in the live object, so metadata and segment ids could not bring
    // them back.
    TarnelResult<LayoutRef> build(const DType&, uint64_t, std::span<const uint8_t>, std::vector<SegmentId>,
                                  const LayoutChildrenRef&, const LayoutBuildCtx&) const override {
      return TarnelError::other("not buildable");
    }
  };
  // Static, so the reference that `encoding` returns does not depend on the life of one layout.
  static inline const Encoding kEncoding;
  explicit MemoryLayout(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

class MemoryReader final : public LayoutReader {
 public:
  MemoryReader(Ref<const MemoryLayout> layout, ReaderArgs args) : layout_(std::move(layout)), args_(std::move(args)) {}
  const std::string& name() const override { return args_.name; }
  const DType& dtype() const override { return layout_->dtype(); }
  uint64_t row_count() const override { return layout_->row_count(); }
  TarnelResult<void> collect_splits(std::span<const FieldMask>, const SplitRange& range,
                                    std::vector<uint64_t>& splits) const override {
    TN_TRY(range.check_bounds(row_count()));
    // Splits are absolute rows while the range is relative to its offset: offset 100 with end 50
    // adds 150. The bounds check comes first, so a bad range adds nothing.
    splits.push_back(range.row_offset + range.end);
    return ok();
  }
  // The leaf rules out no rows itself, so pruning seen in a test comes from the layouts above it.
  TarnelResult<MaskFuture> evaluate_pruning(RowRange, const Expression&, Mask mask) const override {
    return no_pruning(std::move(mask));
  }
  TarnelResult<MaskFuture> evaluate_filter(RowRange rows, const Expression& expression,
                                                 MaskFuture mask) const override {
    // `mask` is copied, not moved: the order in which arguments are evaluated is unspecified, so a
    // move could empty it before `mask.len()` is read.
    return MaskFuture::lazy(args_.session, mask.len(), filter(layout_, rows, expression, mask, args_.session));
  }
  TarnelResult<ArrayFuture> evaluate_projection(RowRange rows, const Expression& expression,
                                                MaskFuture mask) const override {
    return project(layout_, rows, expression, std::move(mask));
  }

 private:
  // Static, with parameters taken by value, so that the coroutine frame owns all it uses. The
  // future may then outlive the reader that made it.
  static asio::awaitable<TarnelResult<Mask>> filter(Ref<const MemoryLayout> layout, RowRange rows, Expression e,
                                                    MaskFuture input, TarnelSession session) {
    TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await input.get());
    if (mask.all_false()) co_return mask;  // as a flat reader: no read for no rows
    layout->reads++;
    // The predicate is evaluated over the whole row range and cut down by the input mask at the
    // end. For rows [10, 14), input 1100 and matches 0110, the result is 0100, which is row 11.
    TN_CO_ASSIGN_OR_RETURN(ArrayRef slice, layout->array().slice(rows.start, rows.end));
    TN_CO_ASSIGN_OR_RETURN(ArrayRef evaluated, e.evaluate(slice));
    ExecutionCtx ctx(session);
    TN_CO_ASSIGN_OR_RETURN(Mask matches, execute_mask_nullable(std::move(evaluated), ctx));
    co_return std::move(mask) & matches;
  }
  static asio::awaitable<TarnelResult<ArrayRef>> project(Ref<const MemoryLayout> layout, RowRange rows, Expression e,
                                                         MaskFuture input) {
    TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await input.get());
    // The hook is awaited before the count, so a projection that it fails leaves `reads` as it
    // was.
    if (layout->before_project) TN_CO_TRY(co_await layout->before_project());
    layout->reads++;
    TN_CO_ASSIGN_OR_RETURN(ArrayRef slice, layout->array().slice(rows.start, rows.end));
    // The mask counts from `rows.start`, so the slice has to come first: rows [10, 14) with bits 0
    // and 2 set select rows 10 and 12. Unlike in `filter`, the expression sees just the selected
    // rows, and the result has one row per set bit.
    TN_CO_ASSIGN_OR_RETURN(ArrayRef selected, slice.filter(mask));
    co_return e.evaluate(selected);
  }
  Ref<const MemoryLayout> layout_;
  ReaderArgs args_;
};

inline TarnelResult<LayoutReaderRef> MemoryLayout::new_reader(ReaderArgs args) const {
  ++readers_made;
  return LayoutReaderRef::adopt(new MemoryReader(Ref<const MemoryLayout>::share(this), std::move(args)));
}

}  // namespace tarnel::testing

namespace tarnel::testing {

// Writes each single-chunk stream as a `MemoryLayout`; keeps what it wrote.
class MemoryStrategy final : public LayoutStrategy {
 public:
  // The segment sink is ignored, which is why `write_chunks` can pass a null one when the leaves
  // are of this kind.
  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext, SegmentSinkRef, SequentialArrayStreamPtr stream,
                                                        SequenceId, TarnelSession) const override {
    auto item = co_await stream->next();
    if (!item) co_return TarnelError::other("empty stream");
    if (!item->ok()) co_return std::move(*item).take_error();
    auto layout = MemoryLayout::make(std::move((*item)->chunk));
    {
      // Streams may be written at the same time, so `written` is in order of arrival, not of rows.
      // The inner scope drops the lock before the next `co_await`: the coroutine may resume on
      // another thread, and a `std::mutex` must be unlocked by the thread that locked it.
      std::lock_guard lock(mutex_);
      written.push_back(layout);
    }
    // A second item, even one that carries an error, fails the write here. The first chunk's
    // layout is by then in `written` and stays there.
    if (co_await stream->next()) co_return TarnelError::other("more than one chunk");
    co_return LayoutRef(layout);
  }
  uint64_t buffered_bytes() const override { return 0; }

  mutable std::mutex mutex_;
  mutable std::vector<Ref<const MemoryLayout>> written;
};

// Writes `chunks` through `strategy` and returns the layout.
inline TarnelResult<LayoutRef> write_chunks(TestEnv& env, const LayoutStrategyRef& strategy, DType dtype,
                                            std::vector<ArrayRef> chunks) {
  // The lambda captures by reference and its coroutine reaches the captures through the closure,
  // so the closure is a named local that lives until `run` returns. Calling a temporary lambda
  // would leave the coroutine with a dangling closure.
  auto work = [&]() -> asio::awaitable<TarnelResult<LayoutRef>> {
    auto [first, eof] = SequenceId::split(SequenceId::root());
    auto stream = chunks_stream(dtype, std::move(first), std::move(chunks));
    auto awaited =
        co_await strategy->write_stream(ArrayContext(), nullptr, std::move(stream), std::move(eof), env.session);
    co_return awaited;
  };
  return env.run(work());
}

}  // namespace tarnel::testing
