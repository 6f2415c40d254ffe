// One two-phase search serves both forms: the first phase lands on the last
// value not above the target, the second walks left to the first equal one.
#include "tarnel/array/arrays/primitive/primitive_search_sorted.hpp"

#include <limits>

#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

namespace {

// `cmp(i)`: the value at i against the target, as a result of std::strong_ordering.
template <class Cmp>
TarnelResult<SearchResult> two_phase(uint64_t len, Cmp&& cmp) {
  // The probe after the loop reads position 0, which an empty input does not have.
  if (len == 0) return SearchResult::not_found(0);
  uint64_t base = 0;
  // Values must ascend. For [1, 3, 3, 5] and target 3, the probe at 2 is equal and moves base to
  // 2, then the probe at 3 is greater and leaves it there.
  for (uint64_t size = len; size > 1;) {
    const uint64_t half = size / 2;
    TN_ASSIGN_OR_RETURN(std::strong_ordering c, cmp(base + half));
    if (c != std::strong_ordering::greater) base += half;
    // Subtracting half, instead of halving, keeps the odd element: size 3 becomes 2. The range
    // stays within len, so base + half is always a valid position.
    size -= half;
  }
  TN_ASSIGN_OR_RETURN(std::strong_ordering last, cmp(base));
  // Base is the last value below the target, so the insertion point is one past it: target 4 in
  // [1, 3, 3, 5] gives 3.
  if (last == std::strong_ordering::less) return SearchResult::not_found(base + 1);
  // Base can still be greater only at 0, when every value is above the target.
  if (last == std::strong_ordering::greater) return SearchResult::not_found(base);
  if (base == 0) return SearchResult::found_at(0);
  uint64_t lo = 0;
  // Only the rows before base are searched, since base itself is known to be equal. In the example
  // lo stays 0, because the value at 1 is not less than 3.
  for (uint64_t size = base; size > 1;) {
    const uint64_t half = size / 2;
    TN_ASSIGN_OR_RETURN(std::strong_ordering c, cmp(lo + half));
    if (c == std::strong_ordering::less) lo += half;
    size -= half;
  }
  TN_ASSIGN_OR_RETURN(std::strong_ordering first, cmp(lo));
  // Here lo holds 1, which is less than 3, so the first equal value is at 1. If every earlier
  // value is less, lo + 1 is base itself.
  return SearchResult::found_at(first == std::strong_ordering::less ? lo + 1 : lo);
}

// Must be asked before the target is narrowed: 300 cast to uint8_t would become 44 and match the
// wrong rows.
template <class T>
bool beyond(uint64_t target) {
  return target > std::numeric_limits<T>::max();
}

// The scalar-access probe: one value read through the array's own operations.
template <class T>
TarnelResult<std::strong_ordering> compare_at(const ArrayRef& array, uint64_t index, uint64_t target,
                                              ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Scalar value, array.scalar_at(index, ctx));
  const PrimitiveScalar view =
      tarnel_expect(PrimitiveScalar::try_new(value.dtype(), value.value()), "Failed to convert scalar to primitive");
  if (view.ptype() != ptype_of<T>) {
    tarnel_stop(fmt::format("Attempting to read {} scalar as {}", ptype_name(view.ptype()), ptype_name(ptype_of<T>)));
  }
  if (beyond<T>(target)) return std::strong_ordering::less;
  // A scalar without a value, or one that does not convert, is compared as 0, so the order holds
  // only if such rows lie where a 0 would.
  T native = 0;
  if (std::optional<PValue> p = view.pvalue()) {
    if (TarnelResult<T> converted = p->template cast<T>(); converted.ok()) native = *converted;
  }
  return native <=> static_cast<T>(target);
}

}  // namespace

template <class T>
  requires(NativeInt<T> && std::is_unsigned_v<T>)
SearchResult search_sorted(std::span<const T> values, uint64_t target) {
  if (beyond<T>(target)) return SearchResult::not_found(values.size());
  const T t = static_cast<T>(target);
  // This probe never returns an error, so value() always has a result to unwrap.
  return two_phase(values.size(), [&](uint64_t i) -> TarnelResult<std::strong_ordering> { return values[i] <=> t; })
      .value();
}

// The template body is visible only in this source file, so the widths used elsewhere are
// instantiated here.
template SearchResult search_sorted<uint8_t>(std::span<const uint8_t>, uint64_t);
template SearchResult search_sorted<uint16_t>(std::span<const uint16_t>, uint64_t);
template SearchResult search_sorted<uint32_t>(std::span<const uint32_t>, uint64_t);
template SearchResult search_sorted<uint64_t>(std::span<const uint64_t>, uint64_t);

TarnelResult<SearchResult> search_sorted(const ArrayRef& array, uint64_t target, ExecutionCtx& ctx) {
  if (!array.dtype().is_unsigned_int()) tarnel_stop("Array PType must match primitive type");
  return match_each_unsigned_integer_ptype(array.dtype().as_ptype(), [&]<class T>() -> TarnelResult<SearchResult> {
    const std::optional<PrimitiveArray> primitive = PrimitiveArray::from_array(array);
    // Host values are searched directly in memory; any other array is probed with one scalar
    // access per comparison, and there an access can fail.
    if (primitive && array.is_host()) return search_sorted<T>(primitive->as_slice<T>().first(array.len()), target);
    return two_phase(array.len(), [&](uint64_t i) { return compare_at<T>(array, i, target, ctx); });
  });
}

}  // namespace tarnel
