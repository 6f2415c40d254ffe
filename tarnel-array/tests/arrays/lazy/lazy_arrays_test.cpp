// Slice, filter, masked and shared arrays: the lazy forms, their rewrites and
// what execution makes of them, checked against the rows they stand for.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/shared/shared.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/library_ctx.hpp"
#include "executor/test_encodings.hpp"

namespace tarnel {
namespace {

// Slice, filter, masked and shared arrays are built over small int32, bool and struct children and
// followed through three stages: the wrapper as made, its form after rewriting by optimized() or
// by the slice and filter calls on a handle, and its canonical form after execution. Rows are
// compared by value, while encoding and pointer checks show which shortcut was taken. Where a test
// needs a wrapper to stay lazy, the child is often a SharedArray, because a canonical child would
// absorb the slice or mask at once.
ArrayRef ints(std::initializer_list<int32_t> values) {
  return PrimitiveArray::from_values<int32_t>(values, Validity::non_nullable()).into_array();
}

ArrayRef bools(std::vector<bool> values) {
  return BoolArray::from_bit_buffer(BitBufferMut::from_iter(values).freeze()).into_array();
}

Mask mask_of(std::vector<bool> values) { return Mask::from_buffer(BitBufferMut::from_iter(values).freeze()); }

// The rows of an int32 array as values, nulls as -1.
std::vector<int32_t> rows(const ArrayRef& array) {
  std::vector<int32_t> out;
  // Reads through scalar_at on the array as given, so the same helper checks a lazy array before
  // execution and its decoded form afterwards. No int32 input in these tests is negative, so -1
  // cannot be mistaken for a value.
  for (uint64_t i = 0; i < array.len(); ++i) {
    Scalar s = *array.scalar_at(i, test::LibraryCtx());
    out.push_back(s.is_null() ? -1 : *s.as_primitive().typed_value<int32_t>());
  }
  return out;
}

ArrayRef executed(ArrayRef array) {
  // Each call gets a fresh context, so a result that two calls have in common must have been kept
  // by the array itself.
  ExecutionCtx ctx(array_library_session());
  return *execute_until_canonical(std::move(array), ctx);
}

std::string error_of(const TarnelResult<ArrayRef>& r) { return r.ok() ? "ok" : r.error().to_string(); }

// ---- slice -----------------------------------------------------------------------

TEST(SliceArray, HandleSliceChecksAndShortcuts) {
  const ArrayRef a = ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // A range over the whole array returns the same handle, with no wrapper and no copy.
  EXPECT_TRUE(a.slice(0, 10)->ptr_eq(a));
  const ArrayRef empty = *a.slice(3, 3);
  EXPECT_TRUE(empty.is<Primitive>());
  EXPECT_EQ(empty.len(), 0u);
  // Start 11 and stop 11 are both out of bounds and the start is reported, so it is checked first.
  // A start or stop equal to the length is still in range.
  EXPECT_EQ(error_of(a.slice(11, 11)), "Other error: OutOfBounds: start 11 > length 10");
  EXPECT_EQ(error_of(a.slice(2, 11)), "Other error: OutOfBounds: stop 11 > length 10");
  EXPECT_EQ(error_of(a.slice(5, 4)), "Other error: start (5) must be <= stop (4)");
}

TEST(SliceArray, FoldsIntoCanonicalEncodings) {
  const ArrayRef a = ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // These encodings take the range into themselves, so the result keeps the encoding of its input
  // and no Slice array is left: 2..9 leaves a Primitive of 7 rows.
  const ArrayRef s = *a.slice(2, 9);
  EXPECT_TRUE(s.is<Primitive>());
  EXPECT_EQ(rows(s), (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8}));
  const ArrayRef b = *bools({true, false, true, true}).slice(1, 3);
  EXPECT_TRUE(b.is<Bool>());
  EXPECT_EQ(b.len(), 2u);
  const ArrayRef c = *ConstantArray::new_bool(true, 10).slice(1, 4);
  EXPECT_TRUE(c.is<Constant>());
  EXPECT_EQ(c.len(), 3u);
}

TEST(SliceArray, SliceOfSliceIsOneSliceOfTheInnermostChild) {
  // A shared child has no slice rule of its own, so the slice stays lazy.
  const ArrayRef child = SharedArray::make(ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const ArrayRef inner = SliceArray::make(child, 2, 9);
  // The outer range counts from the start of the inner one, which begins at row 2 of the child:
  // 1..4 becomes 2 + 1 = 3 to 2 + 4 = 6. The inner wrapper drops out and the new slice points
  // straight at the child.
  const ArrayRef outer = *SliceArray::make(inner, 1, 4).optimized();
  ASSERT_TRUE(outer.is<Slice>());
  EXPECT_TRUE(SliceArray::from_array(outer)->child().ptr_eq(child));
  EXPECT_EQ(outer.data<Slice>().start, 3u);
  EXPECT_EQ(outer.data<Slice>().end, 6u);
  // The inner slice has 9 - 2 = 7 rows, so 0..7 covers it and the wrapper disappears; the empty
  // range 2..2 needs no child and becomes a canonical array.
  EXPECT_TRUE(SliceArray::make(inner, 0, 7).optimized()->ptr_eq(inner));
  EXPECT_TRUE(SliceArray::make(inner, 2, 2).optimized()->is_canonical());
}

TEST(SliceArray, ValidationMessages) {
  const ArrayRef child = ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Assembles the raw parts so that range and outer length can disagree: 0..11 runs past the 10
  // rows of the child, and 0..3 covers 3 rows while claiming 4.
  auto parts = [&](uint64_t start, uint64_t end, uint64_t len) {
    return ArrayParts<Slice>{SliceData{start, end}, child.dtype(), len, ArraySlots{child}, std::nullopt};
  };
  EXPECT_EQ(error_of(try_from_parts(parts(0, 11, 11))), "Other error: SliceArray range 0..11 exceeds child length 10");
  EXPECT_EQ(error_of(try_from_parts(parts(0, 3, 4))), "Other error: SliceArray length 3 does not match outer length 4");
  const ArrayRef lazy = SliceArray::make(child, 1, 2);
  // A slice has no buffers of its own, only its range and its child, so even one buffer is
  // refused.
  EXPECT_EQ(error_of(lazy.vtable().with_buffers(lazy, {BufferHandle()})),
            "Other error: Array tarnel.slice expects 0 buffers, got 1");
}

TEST(SliceArray, ValidityAndValuesThroughTheChild) {
  const ArrayRef child =
      PrimitiveArray::from_values<int32_t>({5, 6, 7, 8}, Validity::from_array(bools({true, false, true, true})))
          .into_array();
  const ArrayRef lazy = SliceArray::make(child, 1, 3);
  // The child reads 5, null, 7, 8, so rows 1 and 2 give a null and 7. The validity is sliced along
  // with the values.
  EXPECT_EQ(rows(lazy), (std::vector<int32_t>{-1, 7}));
  EXPECT_EQ(lazy.validity()->kind(), Validity::Kind::Array);
  EXPECT_EQ(SliceArray::make(ints({1, 2, 3}), 0, 2).validity()->kind(), Validity::Kind::NonNullable);
}

TEST(SliceArray, ExecutesOverANonCanonicalChild) {
  const ArrayRef shared = SharedArray::make(ints({1, 2, 3, 4, 5}));
  const ArrayRef lazy = SliceArray::make(shared, 1, 4);
  const ArrayRef done = executed(lazy);
  // Execution has to remove both wrappers, the slice and the shared child below it, to end in a
  // plain Primitive.
  EXPECT_TRUE(done.is<Primitive>());
  EXPECT_EQ(rows(done), (std::vector<int32_t>{2, 3, 4}));
}

TEST(SliceArray, CopiesOnlyExactTrueOrderStatistics) {
  const ArrayRef a = ints({1, 2, 3, 4});
  // Any run cut from sorted rows is sorted, so an exact true holds for the slice. A false does not
  // carry over: 1, 1, 2 is not strictly sorted, but its last two rows are. An inexact true proves
  // nothing about the rows, so it is dropped as well.
  a.statistics().set(Stat::IsSorted, StatValue{Scalar::from_bool(true)});
  a.statistics().set(Stat::IsStrictSorted, StatValue{Scalar::from_bool(false)});
  a.statistics().set(Stat::IsConstant, StatValue{Scalar::from_bool(true), Precision::Inexact});
  const ArrayRef s = *a.slice(1, 3);
  EXPECT_TRUE(s.statistics().get(Stat::IsSorted).has_value());
  EXPECT_FALSE(s.statistics().get(Stat::IsStrictSorted).has_value());
  EXPECT_FALSE(s.statistics().get(Stat::IsConstant).has_value());
}

// ---- filter -----------------------------------------------------------------------

TEST(FilterArray, UniformMasksReduceWithoutAFilter) {
  const ArrayRef a = ints({1, 2, 3});
  // An all-true mask returns the same handle and an all-false one an empty array of the same
  // encoding.
  EXPECT_TRUE(a.filter(Mask::new_true(3))->ptr_eq(a));
  const ArrayRef none = *a.filter(Mask::new_false(3));
  EXPECT_TRUE(none.is<Primitive>());
  EXPECT_EQ(none.len(), 0u);
  // This mask is all true as well, so the length check must come before that shortcut, or the
  // mismatch would go unnoticed.
  EXPECT_EQ(error_of(a.filter(Mask::new_true(4))),
            "Other error: FilterArray length mismatch: array has length 3 but mask has length 4");
}

TEST(FilterArray, FilterOfFilterCombinesMasks) {
  const ArrayRef child = SharedArray::make(ints({0, 1, 2, 3, 4, 5, 6, 7}));
  const ArrayRef inner = *FilterArray::try_new(child, mask_of({false, true, false, true, false, true, false, true}));
  // The outer mask counts only rows the inner one kept. Those are 1, 3, 5 and 7; positions 0 and 2
  // among them are rows 1 and 5, so one mask over the child with just these two bits replaces both
  // filters.
  const ArrayRef outer = *(*FilterArray::try_new(inner, mask_of({true, false, true, false}))).optimized();
  ASSERT_TRUE(outer.is<Filter>());
  EXPECT_TRUE(FilterArray::from_array(outer)->child().ptr_eq(child));
  EXPECT_EQ(rows(outer), (std::vector<int32_t>{1, 5}));
}

TEST(FilterArray, ExecutesPerCanonicalKind) {
  // Keeps rows 0, 2 and 3. Values and validity have to be filtered by the same mask, so the null
  // in row 2 of the nullable input lands in row 1 of the result.
  const Mask m = mask_of({true, false, true, true, false});
  EXPECT_EQ(rows(executed(*FilterArray::try_new(ints({1, 2, 3, 4, 5}), m))), (std::vector<int32_t>{1, 3, 4}));
  const ArrayRef nullable =
      PrimitiveArray::from_values<int32_t>({1, 2, 3, 4, 5}, Validity::from_array(bools({true, true, false, true, true})))
          .into_array();
  const ArrayRef done = executed(*FilterArray::try_new(nullable, m));
  EXPECT_TRUE(done.is<Primitive>());
  EXPECT_EQ(rows(done), (std::vector<int32_t>{1, -1, 4}));
  const ArrayRef b = executed(*FilterArray::try_new(bools({true, true, false, false, true}), m));
  EXPECT_TRUE(b.is<Bool>());
  EXPECT_EQ(b.len(), 3u);
}

TEST(FilterArray, AllNullSelectionBecomesAConstantNull) {
  const ArrayRef nullable =
      PrimitiveArray::from_values<int32_t>({1, 2, 3, 4}, Validity::from_array(bools({true, false, false, true})))
          .into_array();
  // The mask picks rows 1 and 2, exactly the two nulls, so no value has to be copied to produce
  // the result.
  const ArrayRef done = executed(*FilterArray::try_new(nullable, mask_of({false, true, true, false})));
  // A constant is columnar: the canonical executor expands it afterwards.
  EXPECT_EQ(rows(done), (std::vector<int32_t>{-1, -1}));
}

TEST(FilterArray, FilterOfStructMovesIntoFields) {
  const ArrayRef st = *StructArray::new_unchecked(FieldNames{FieldName("a")}, {ints({1, 2, 3, 4})}, 4, Validity::non_nullable());
  const ArrayRef f = *st.filter(mask_of({false, true, true, false}));
  // The filter is pushed below the struct, so the struct can be opened without executing anything
  // and each field carries its own filter.
  ASSERT_TRUE(f.is<Struct>());
  EXPECT_EQ(rows(executed(StructArray::from_array(f)->field(0))), (std::vector<int32_t>{2, 3}));
}

TEST(FilterArray, ValidationMessagesAndRankedValues) {
  const ArrayRef child = ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Three indices over 10 rows: the outer length must equal the 3 kept rows and the child length
  // the 10 mask bits. The two errors that follow break one of these at a time.
  const Mask m = Mask::from_indices(10, {2, 5, 7});
  EXPECT_EQ(error_of(try_from_parts(ArrayParts<Filter>{FilterData{m}, child.dtype(), 4, ArraySlots{child}, std::nullopt})),
            "Other error: FilterArray length 3 does not match outer length 4");
  EXPECT_EQ(error_of(try_from_parts(
                ArrayParts<Filter>{FilterData{m}, child.dtype(), 3, ArraySlots{*child.slice(0, 9)}, std::nullopt})),
            "Other error: FilterArray child length 9 does not match mask length 10");
  // Reading row i of the filter means finding the i-th kept index first, so row 1 is row 5 of the
  // child.
  EXPECT_EQ(rows(*FilterArray::try_new(child, m)), (std::vector<int32_t>{2, 5, 7}));
}

// ---- masked -----------------------------------------------------------------------

TEST(MaskedArray, ConstructionChecksInOrder) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef with_null =
      PrimitiveArray::from_values<int32_t>({1, 2}, Validity::from_array(bools({true, false}))).into_array();
  // This child has a null too, yet the message is about nullability, so the validity kind is
  // checked before the rows of the child are.
  EXPECT_EQ(error_of(MaskedArray::try_new(with_null, Validity::non_nullable(), ctx)),
            "Other error: MaskedArray must have nullable validity, got NonNullable");
  EXPECT_EQ(error_of(MaskedArray::try_new(with_null, Validity::all_valid(), ctx)),
            "Other error: MaskedArray children must not have nulls");
  EXPECT_EQ(error_of(MaskedArray::try_new(ints({1, 2}), Validity::from_array(bools({true})), ctx)),
            "Other error: Validity must be the same length as a MaskedArray's child");
  // All-invalid is stored as a constant child in slot 1, and all-valid as an empty slot. The type
  // is nullable either way, although the child itself is not.
  const ArrayRef all_invalid = *MaskedArray::try_new(ints({1, 2}), Validity::all_invalid(), ctx);
  EXPECT_TRUE(all_invalid.slots()[1].is<Constant>());
  EXPECT_EQ(all_invalid.validity()->kind(), Validity::Kind::AllInvalid);
  const ArrayRef all_valid = *MaskedArray::try_new(ints({1, 2}), Validity::all_valid(), ctx);
  EXPECT_FALSE(static_cast<bool>(all_valid.slots()[1]));
  EXPECT_EQ(all_valid.validity()->kind(), Validity::Kind::AllValid);
  EXPECT_TRUE(all_valid.dtype().is_nullable());
}

TEST(MaskedArray, ValuesSliceAndExecution) {
  ExecutionCtx ctx(array_library_session());
  // A shared child: a canonical one would take the mask into its own validity at once.
  const ArrayRef m = *MaskedArray::try_new(SharedArray::make(ints({10, 11, 12, 13})),
                                           Validity::from_array(bools({true, false, true, true})), ctx);
  EXPECT_EQ(rows(m), (std::vector<int32_t>{10, -1, 12, 13}));
  // Row 0 is valid, but its scalar still takes the nullable type of the masked array and not that
  // of the child.
  EXPECT_TRUE(m.scalar_at(0, test::LibraryCtx())->dtype().is_nullable());
  // Slice and filter go to the child and the validity alike and leave a Masked array outside. Rows
  // 1..3 therefore start with the null, and the filter keeping rows 0 and 1 ends with it.
  const ArrayRef s = *m.slice(1, 3);
  ASSERT_TRUE(s.is<Masked>());
  EXPECT_EQ(rows(s), (std::vector<int32_t>{-1, 12}));
  const ArrayRef f = *m.filter(mask_of({true, true, false, false}));
  ASSERT_TRUE(f.is<Masked>());
  EXPECT_EQ(rows(executed(f)), (std::vector<int32_t>{10, -1}));
  const ArrayRef done = executed(m);
  EXPECT_TRUE(done.is<Primitive>());
  EXPECT_EQ(rows(done), (std::vector<int32_t>{10, -1, 12, 13}));
}

TEST(MaskedArray, AllInvalidExecutesToNulls) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef m = *MaskedArray::try_new(SharedArray::make(ints({1, 2, 3})), Validity::all_invalid(), ctx);
  EXPECT_EQ(rows(executed(m)), (std::vector<int32_t>{-1, -1, -1}));
}

TEST(MaskedArray, ValidationMessages) {
  const ArrayRef child = ints({1, 2, 3, 4});
  // An empty second slot means all rows are valid, so both parts have usable validity. The first
  // fails on its length of 5 over 4 rows, the second on a bool type over an int32 child.
  EXPECT_EQ(error_of(try_from_parts(ArrayParts<Masked>{MaskedData{}, child.dtype().as_nullable(), 5,
                                                       ArraySlots{child, ArrayRef()}, std::nullopt})),
            "Other error: MaskedArray child length mismatch");
  EXPECT_EQ(error_of(try_from_parts(ArrayParts<Masked>{MaskedData{}, DType::boolean(Nullability::Nullable), 4,
                                                       ArraySlots{child, ArrayRef()}, std::nullopt})),
            "Other error: MaskedArray dtype does not match child and validity");
}

// ---- shared -----------------------------------------------------------------------

// An array an expression names more than once is decoded once for all its
// names: an encoded one is shared, an extension over its storage, a
// decoded one is left as it is.
TEST(SharedArray, DecodedOnceForEveryUseOfTheArray) {
  const ArrayRef decoded = ints({1, 2, 3, 4});
  // The input is already decoded, so sharing would save nothing and it comes back without a
  // wrapper.
  EXPECT_TRUE(SharedArray::decoded_once(decoded).is<Primitive>());
  const ExtDTypeRef date = Date::dtype(TimeUnit::Days, Nullability::NonNullable)->as_extension();
  const ArrayRef dates = SharedArray::decoded_once(ExtensionArray::make(date, test::Lazy::make(decoded)));
  ASSERT_TRUE(dates.is<Extension>());
  // The extension stays outermost, so its type remains visible, and only the storage underneath is
  // shared.
  EXPECT_TRUE(ExtensionArray::from_array(dates)->storage().is<Shared>());

  // The counter is static and outlives single arrays, so it is reset right before the evaluation
  // being measured.
  test::Lazy::executions = 0;
  // The expression names root() twice, as x > 1 and x < 4, which holds for 2 and 3 out of 1 to 4.
  // Without the shared wrapper each use could decode the array for itself.
  const Expression twice = and_expr(gt_expr(root(), lit(Scalar::from_i32(1))), lt_expr(root(), lit(Scalar::from_i32(4))));
  const ArrayRef filter = executed(twice.evaluate(SharedArray::decoded_once(test::Lazy::make(decoded))).value());
  std::vector<bool> kept;
  for (uint64_t i = 0; i < filter.len(); ++i) kept.push_back(*filter.scalar_at(i, test::LibraryCtx())->as_bool().value());
  EXPECT_EQ(kept, (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(test::Lazy::executions, 1);
}

TEST(SharedArray, ExecutesTheSourceOnceForEveryHandle) {
  const ArrayRef source = SliceArray::make(ints({1, 2, 3, 4}), 1, 3);
  const ArrayRef shared = SharedArray::make(source);
  EXPECT_TRUE(shared.slots()[0].ptr_eq(source));
  EXPECT_FALSE(SharedArray::from_array(shared)->cached().has_value());
  EXPECT_EQ(rows(shared), (std::vector<int32_t>{2, 3}));  // from the source, nothing executed
  // Copying the handle does not copy the cache, so the result stored by the first execution is the
  // very array the second one returns.
  const ArrayRef copy = shared;
  const ArrayRef first = executed(shared);
  const ArrayRef second = executed(copy);
  EXPECT_TRUE(first.ptr_eq(second));
  // Rebuilding must carry over the same cache and lock, or the rebuilt array would execute the
  // source again.
  const ArrayRef rebuilt = *shared.vtable().with_buffers(shared, {});
  EXPECT_TRUE(executed(rebuilt).ptr_eq(first));
  // Sharing belongs to the SharedArray and not to its source: a second one made from the same
  // source starts with an empty cache and a lock of its own.
  EXPECT_FALSE(SharedArray::make(source).data<Shared>().cached == shared.data<Shared>().cached);
  EXPECT_FALSE(SharedArray::make(source).data<Shared>().async_compute_lock == shared.data<Shared>().async_compute_lock);
  EXPECT_TRUE(rebuilt.data<Shared>().async_compute_lock == shared.data<Shared>().async_compute_lock);
  EXPECT_EQ(to_debug_string(SharedArray::make(source).data<Shared>()),
            "SharedData { cached: Empty, async_compute_lock: AsyncComputeLock { locked: false, waiters: 0 } }");
}

// A waiter as the runtime makes one: here it only notes that the lock came.
struct NotedWaiter final : AsyncLockWaiter {
  // Not owned: it points to a counter in the test, which has to outlive the waiter.
  int* acquired_count;
  explicit NotedWaiter(int* count) : acquired_count(count) {}
  void acquired() override { ++*acquired_count; }
};

TEST(SharedArray, TheComputeLockPassesToWaitersInTurn) {
  AsyncComputeLock lock;
  int first = 0;
  int second = 0;
  int withdrawn = 0;
  auto a = std::make_shared<NotedWaiter>(&first);
  auto b = std::make_shared<NotedWaiter>(&withdrawn);
  auto c = std::make_shared<NotedWaiter>(&second);
  EXPECT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  // False means the lock is held and the waiter has been queued, here in the order a, b, c.
  EXPECT_FALSE(lock.lock_or_wait(a));
  EXPECT_FALSE(lock.lock_or_wait(b));
  EXPECT_FALSE(lock.lock_or_wait(c));
  EXPECT_TRUE(lock.withdraw(*b));  // its task gave up waiting
  EXPECT_EQ(lock.waiters(), 2u);
  // Unlocking with waiters hands the lock straight to the first in line, so it never becomes free
  // in between and is still locked afterwards.
  lock.unlock();
  EXPECT_EQ(first, 1);
  EXPECT_FALSE(lock.withdraw(*a));  // too late: it holds the lock
  EXPECT_TRUE(lock.is_locked());
  // b has left the queue, so the turn passes over it to c.
  lock.unlock();
  EXPECT_EQ(second, 1);
  // Nobody is waiting any more, so this unlock really frees the lock.
  lock.unlock();
  EXPECT_FALSE(lock.is_locked());
  EXPECT_EQ(withdrawn, 0);
  EXPECT_TRUE(lock.lock_or_wait(a));  // free: taken at once, nobody told
  EXPECT_EQ(first, 1);
}

TEST(SharedArray, ConcurrentExecutionsShareOneResult) {
  const ArrayRef shared = SharedArray::make(SliceArray::make(ints({1, 2, 3, 4, 5, 6}), 1, 5));
  ArrayRef results[4];
  std::vector<std::thread> threads;
  // Each thread writes only its own element of results, and the main thread reads them after
  // joining. Whichever thread executes first, the others must come away with the same array and
  // not an equal copy.
  for (auto& r : results) threads.emplace_back([&] { r = executed(shared); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_TRUE(r.ptr_eq(results[0]));
}

TEST(SharedArray, ValidationOrder) {
  const ArrayRef child = ints({1, 2, 3});
  // Both the type and the length are wrong here and the type is reported, so it is checked first;
  // the second case has only the length wrong.
  EXPECT_EQ(error_of(try_from_parts(ArrayParts<Shared>{SharedData{}, DType::boolean(Nullability::NonNullable), 2,
                                                       ArraySlots{child}, std::nullopt})),
            "Other error: SharedArray dtype mismatch");
  EXPECT_EQ(error_of(try_from_parts(
                ArrayParts<Shared>{SharedData{}, child.dtype(), 2, ArraySlots{child}, std::nullopt})),
            "Other error: SharedArray len mismatch");
}

}  // namespace
}  // namespace tarnel
