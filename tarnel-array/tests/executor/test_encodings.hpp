/*
 * Supplies executor and optimizer tests with int32 array helpers, four array encodings and a
 * session builder. Each encoding is a struct of static hooks, and its make wraps existing arrays
 * under the dtype they already have, so it can stand where a plain array is expected. An execute
 * hook does not loop: it returns a step that finishes, asks for a slot to be executed, or asks for
 * a slot to be appended, and the executor calls it again as needed. Lazy and Wrap count executions
 * in statics shared by the whole program, so a test resets them before it relies on a count.
 */
#pragma once
// Small encodings that exercise the executor and the optimizer: each has
// exactly the behaviour a test needs and counts how often it is executed.

#include <atomic>
#include <cstdint>
#include <vector>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/session/session_assembly.hpp"
#include "tarnel/testing/session_bound.hpp"

namespace tarnel::test {

// The result is canonical and has no nulls, so the executor can return it as it stands.
inline ArrayRef i32s(std::vector<int32_t> values) {
  return PrimitiveArray::from_values<int32_t>(values, Validity::non_nullable()).array();
}

// Expects an array that is already primitive with int32 values, so lazy input has to be executed
// first. The values are copied out and do not depend on the array afterwards.
inline std::vector<int32_t> i32_values(const ArrayRef& array) {
  auto span = PrimitiveArray::from_array(array).value().as_slice<int32_t>();
  return {span.begin(), span.end()};
}

// For encodings that keep everything in their slots and have no data of their own.
struct NoData {
  void fmt_debug(DebugWriter& w) const { w.unit("NoData"); }
};

// "test.lazy": a leaf standing for `payload`, which one execute step yields.
struct LazyData {
  // Held as data and not as a slot: a Lazy has an empty slot list, so it is a leaf to the executor
  // and gives up its payload only through execute or a kernel.
  ArrayRef payload;
  void fmt_debug(DebugWriter& w) const { w.unit("LazyData"); }
};
struct Lazy {
  using Data = LazyData;
  static constexpr std::string_view type_name = "test::Lazy";
  static inline std::atomic<int> executions{0};
  static Id id() { return Id("test.lazy"); }
  // Validity and single values are answered by the payload directly, so asking for them does not
  // raise the execution count.
  static TarnelResult<Validity> validity(const Data& d, const ArrayRef&) { return d.payload.validity(); }
  static TarnelResult<Scalar> scalar_at(const Data& d, const ArrayRef&, uint64_t i, ExecutionCtx& ctx) {
    return d.payload.scalar_at(i, ctx);
  }
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx&) {
    ++executions;
    return ExecutionStep::finished(array.data<Lazy>().payload);
  }
  static ArrayRef make(ArrayRef payload) {
    // Dtype and length have to be read before the payload is moved into the data below.
    DType dtype = payload.dtype();
    const uint64_t len = payload.len();
    return into_array<Lazy>({LazyData{std::move(payload)}, std::move(dtype), len, {}, std::nullopt});
  }
};

// "test.wrap": one child, executed until canonical, which then is the result.
struct Wrap {
  using Data = NoData;
  static constexpr std::string_view type_name = "test::Wrap";
  static inline std::atomic<int> executions{0};
  static Id id() { return Id("test.wrap"); }
  static TarnelResult<Validity> validity(const Data&, const ArrayRef& a) { return a.slots()[0].validity(); }
  static TarnelResult<Scalar> scalar_at(const Data&, const ArrayRef& a, uint64_t i, ExecutionCtx& ctx) {
    return a.slots()[0].scalar_at(i, ctx);
  }
  // Runs twice when the child is not canonical: first to ask for slot 0, then, with the executed
  // child in place, to return it. A child that is canonical from the start takes one run.
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx&) {
    ++executions;
    const ArrayRef& child = array.slots()[0];
    if (child.is_canonical()) return ExecutionStep::finished(child);
    // `child` refers into `array`, so it must not be used once the array has been moved into the
    // step.
    return ExecutionStep::execute_slot(std::move(array), 0, [](const ArrayRef& a) { return a.is_canonical(); });
  }
  static ArrayRef make(ArrayRef child) {
    DType dtype = child.dtype();
    const uint64_t len = child.len();
    return into_array<Wrap>({NoData{}, std::move(dtype), len, ArraySlots{std::move(child)}, std::nullopt});
  }
};

// "test.concat": its children one after the other, appended to the
// executor's builder; a child that is not canonical is executed first.
struct Concat {
  using Data = NoData;
  static constexpr std::string_view type_name = "test::Concat";
  static Id id() { return Id("test.concat"); }
  // Answered from the dtype alone, without looking at the children.
  static TarnelResult<Validity> validity(const Data&, const ArrayRef& a) {
    return Validity::from_nullability(a.dtype().nullability());
  }
  static TarnelResult<Scalar> scalar_at(const Data&, const ArrayRef&, uint64_t, ExecutionCtx&) {
    return TarnelError::other("not needed");
  }
  // Starts again at slot 0 on each call and keeps no position; the emptied slots are the record of
  // progress.
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx&) {
    for (size_t i = 0; i < array.slots().size(); ++i) {
      const ArrayRef& child = array.slots()[i];
      // An empty slot is one whose child has already been taken for the builder.
      if (!child) continue;
      if (!child.is_canonical()) {
        return ExecutionStep::execute_slot(std::move(array), i, [](const ArrayRef& a) { return a.is_canonical(); });
      }
      return ExecutionStep::append_slot(std::move(array), i);
    }
    // Reached when no slot is left to hand over. The array finished here is then an emptied shell,
    // and the executor puts the array from its builder in its place.
    return ExecutionStep::finished(std::move(array));
  }
  // Appends all children in one go, in slot order, and stops at the first one that fails.
  static TarnelResult<void> append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx) {
    for (const ArrayRef& child : array.slots()) TN_TRY(child.append_to_builder(builder, ctx));
    return ok();
  }
  static ArrayRef make(std::vector<ArrayRef> children) {
    // Needs at least one child, since front() on an empty vector is undefined. The first child's
    // dtype stands for all of them, and the lengths add up: 2, 1 and 2 give 5.
    DType dtype = children.front().dtype();
    uint64_t len = 0;
    ArraySlots slots;
    for (ArrayRef& c : children) {
      len += c.len();
      slots.push_back(std::move(c));
    }
    return into_array<Concat>({NoData{}, std::move(dtype), len, std::move(slots), std::nullopt});
  }
};

// "test.countdown": rewrites itself to one step lower until it reaches 0.
struct CountdownData {
  uint32_t remaining;
  ArrayRef values;
  void fmt_debug(DebugWriter& w) const { w.tuple("CountdownData").field(remaining).finish(); }
};
struct Countdown {
  using Data = CountdownData;
  static constexpr std::string_view type_name = "test::Countdown";
  static Id id() { return Id("test.countdown"); }
  static TarnelResult<Validity> validity(const Data& d, const ArrayRef&) { return d.values.validity(); }
  static TarnelResult<Scalar> scalar_at(const Data& d, const ArrayRef&, uint64_t i, ExecutionCtx& ctx) {
    return d.values.scalar_at(i, ctx);
  }
  // An empty optional means there is nothing left to rewrite. From 2 the array is rewritten to 1,
  // then to 0, and then stays.
  static TarnelResult<std::optional<ArrayRef>> reduce(const Data& d, const ArrayRef&) {
    if (d.remaining == 0) return std::optional<ArrayRef>();
    return std::optional<ArrayRef>(make(d.remaining - 1, d.values));
  }
  // Skips the rest of the count: one execution yields the values whatever `remaining` is. With
  // `remaining` 0 it serves as a child that turns into `values` only when it runs.
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx&) {
    return ExecutionStep::finished(array.data<Countdown>().values);
  }
  static ArrayRef make(uint32_t remaining, ArrayRef values) {
    DType dtype = values.dtype();
    const uint64_t len = values.len();
    return into_array<Countdown>({CountdownData{remaining, std::move(values)}, std::move(dtype), len, {}, std::nullopt});
  }
};

// The array library's session plus `CallerOnly`.
inline TarnelSession caller_session() {
  // The library's parts are built in their fixed order first, and CallerOnly is added to the
  // finished session.
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  return assembly.build(kArrayLibrarySessionOrder).with(CallerOnly{});
}

}  // namespace tarnel::test
