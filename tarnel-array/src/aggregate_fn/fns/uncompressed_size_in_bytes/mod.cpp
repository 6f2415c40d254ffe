// Uncompressed sizes: computed from lengths, widths, validities and strings'
// views; no other value is read.
#include <fmt/format.h>

#include "../../stats_util.hpp"
#include "../count/count_state.hpp"
#include "tarnel/array/aggregate_fn/fns/uncompressed_size.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

using namespace aggregate_fn_detail;

namespace {

// Reports overflow as the shared size error instead of returning a wrapped sum, so the callers
// that chain sizes stop at the first sum that does not fit.
TarnelResult<uint64_t> add(uint64_t a, uint64_t b) {
  uint64_t out;
  if (__builtin_add_overflow(a, b, &out)) return size_overflow_error();
  return out;
}

TarnelResult<uint64_t> mul(uint64_t a, uint64_t b) {
  uint64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return size_overflow_error();
  return out;
}

// Dividing before rounding keeps a count near 2^64 from wrapping, as n + 7 would. 9 bits give 1 +
// 1 = 2 bytes, 8 give 1 and 0 give 0.
uint64_t bit_bytes(uint64_t n) { return n / 8 + (n % 8 != 0 ? 1 : 0); }

// The byte width of a fixed-width value type; decimals by their precision.
uint64_t value_width(const DType& dtype) {
  // The width follows from the logical type alone, not from how wide the array at hand stores its
  // decimals.
  if (dtype.is_decimal()) return decimal_type_byte_width(decimal_type_for_precision(dtype.as_decimal().precision()));
  return ptype_byte_width(dtype.as_ptype());
}

using State = UncompressedSizeInBytes::State;

// All valid: 0; all null: the bytes of a non-nullable false constant of the
// rows; mixed: one bit per row, rounded up to bytes.
uint64_t validity_size(uint64_t rows, uint64_t valid) {
  // Tested first so that zero rows, where valid and rows are both 0, cost nothing instead of being
  // taken for all null. With 10 rows, 10 valid give 0 bytes and 3 valid give bit_bytes(10) = 2.
  if (valid == rows) return 0;
  if (valid == 0) return ConstantArray::new_bool(false, rows).nbytes();
  return bit_bytes(rows);
}

// The builtin writes the wrapped sum into total even when it reports overflow, so total is
// unusable after an error. accumulate_columnar therefore counts into a copy of its state.
TarnelResult<void> add_to(uint64_t& total, uint64_t amount) {
  if (__builtin_add_overflow(total, amount, &total)) return size_overflow_error();
  return ok();
}

// Counts the rows of a validity of `rows` rows, `valid` of them valid.
TarnelResult<void> add_validity(State& state, uint64_t rows, uint64_t valid) {
  // Only the counts are kept here. Whether the validity costs anything is known once all rows are
  // counted, so finished_size turns them into bytes.
  TN_TRY(add_to(state.validity_rows, rows));
  return add_to(state.valid_rows, valid);
}

TarnelResult<Mask> array_mask(const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  return aggregate_fn_detail::checked_mask(validity, array.len(), ctx);
}

// Adds value bytes the caller has already worked out, plus the array's own top-level validity. The
// validity of children is not covered here: nested cases have it inside `values`, from sizing each
// child by itself.
TarnelResult<void> add_values_and_validity(State& state, uint64_t values, const ArrayRef& array, ExecutionCtx& ctx) {
  TN_TRY(add_to(state.total, values));
  TN_ASSIGN_OR_RETURN(Mask mask, array_mask(array, ctx));
  return add_validity(state, mask.len(), mask.true_count());
}

TarnelError variant_not_supported() {
  return TarnelError::other("UncompressedSizeInBytes is not supported for Variant arrays");
}

// Declared ahead because add_constant hands expanded nested constants to it.
TarnelResult<void> add_canonical(State& state, const Canonical& canonical, ExecutionCtx& ctx);

// A constant by its type and scalar alone; nested types are expanded first.
TarnelResult<void> add_constant(State& state, const ArrayRef& array, ExecutionCtx& ctx) {
  // A constant is sized without building its rows, apart from the nested types in the default
  // case. A null constant of a fixed-width type still counts the full width for each row, as its
  // rows would take up that room once laid out.
  const Scalar& scalar = array.data<Constant>().scalar;
  const uint64_t n = array.len();
  const DType& dtype = array.dtype();
  switch (dtype.kind()) {
    case DTypeKind::Null:
      return ok();
    case DTypeKind::Bool:
      // Kept as bits until finished_size: two batches of 4 rows make 8 bits and so 1 byte, where
      // rounding each batch would give 2.
      TN_TRY(add_to(state.value_bits, n));
      break;
    case DTypeKind::Primitive:
    case DTypeKind::Decimal: {
      TN_ASSIGN_OR_RETURN(uint64_t values, mul(n, value_width(dtype)));
      TN_TRY(add_to(state.total, values));
      break;
    }
    case DTypeKind::Utf8:
    case DTypeKind::Binary: {
      uint64_t length = 0;
      if (!scalar.is_null()) {
        length = dtype.is_utf8() ? scalar.value()->as_utf8().len() : scalar.value()->as_binary().len();
      }
      // The value's bytes are counted once, however many rows share them: 1000 rows of one 20-byte
      // string take 1000 * 16 + 20 = 16020 bytes. A null constant has views only.
      TN_ASSIGN_OR_RETURN(uint64_t values, views_uncompressed_size(n, !scalar.is_null(), length));
      TN_TRY(add_to(state.total, values));
      break;
    }
    case DTypeKind::Variant:
      return variant_not_supported();
    default: {
      // Returns straight from add_canonical, which counts the validity of the expanded array
      // itself. Going on to the add_validity below would count these rows twice.
      TN_ASSIGN_OR_RETURN(ArrayRef expanded, execute_until_canonical(array, ctx));
      return add_canonical(state, tarnel_expect(Canonical::try_from_array(expanded), "executed to canonical"), ctx);
    }
  }
  // One scalar stands for every row, so the rows are either all valid or all null and no mask is
  // needed.
  return add_validity(state, n, scalar.is_null() ? 0 : n);
}

// The bytes the valid rows' values hold beyond their views, wherever they
// live: not those a data buffer holds besides (neighbouring rows' of a
// slice, or what a producer left there), which would make the size depend
// on how the rows were laid out rather than on them.
TarnelResult<uint64_t> value_bytes_beyond_views(const ArrayRef& array, const Mask& valid) {
  // Sums the lengths written in the views, without touching the data buffers. Views under null
  // rows are skipped, so whatever length they hold has no effect. Two rows that point at the same
  // bytes count them twice.
  const std::span<const BinaryView> views = VarBinViewArray::from_array(array)->views();
  uint64_t outside = 0;
  // The lambda returns nothing, so an overflow is remembered here. It is or-ed in, so that a later
  // addition that fits cannot clear it.
  bool overflowed = false;
  const auto count = [&](uint64_t row) {
    if (!views[row].is_inlined()) overflowed |= __builtin_add_overflow(outside, views[row].len(), &outside);
  };
  // All-valid rows are walked directly and all-null rows add nothing; the set bits of the mask are
  // visited only when it is mixed.
  if (valid.all_true()) {
    for (uint64_t row = 0; row < array.len(); ++row) count(row);
  } else if (!valid.all_false()) {
    for (const uint64_t row : valid.values()->bit_buffer().set_indices()) count(row);
  }
  if (overflowed) return size_overflow_error();
  return outside;
}

// Sizes one canonical array into the state. Flat kinds are counted from their length and type,
// while lists, structs and extensions size their children through uncompressed_size_in_bytes,
// which recurses and can answer from a child's cached statistic.
TarnelResult<void> add_canonical(State& state, const Canonical& canonical, ExecutionCtx& ctx) {
  const ArrayRef& array = canonical.array();
  const uint64_t n = array.len();
  switch (canonical.kind()) {
    case CanonicalKind::Null:
      return ok();
    case CanonicalKind::Bool:
      // The values are already in value_bits, hence the 0 passed as value bytes on the next line.
      TN_TRY(add_to(state.value_bits, n));
      return add_values_and_validity(state, 0, array, ctx);
    case CanonicalKind::Primitive:
    case CanonicalKind::Decimal: {
      TN_ASSIGN_OR_RETURN(uint64_t values, mul(n, value_width(array.dtype())));
      return add_values_and_validity(state, values, array, ctx);
    }
    case CanonicalKind::VarBinView: {
      // Asks for the views alone, 16 bytes for each row, null or not. The bytes beyond them differ
      // by row and are added from value_bytes_beyond_views.
      TN_ASSIGN_OR_RETURN(uint64_t size, views_uncompressed_size(n, false, 0));
      // The mask is needed both to choose the views and to count the validity, so it is fetched
      // once here instead of through add_values_and_validity.
      TN_ASSIGN_OR_RETURN(Mask valid, array_mask(array, ctx));
      TN_ASSIGN_OR_RETURN(uint64_t outside, value_bytes_beyond_views(array, valid));
      TN_TRY(add_to(state.total, size));
      TN_TRY(add_to(state.total, outside));
      return add_validity(state, valid.len(), valid.true_count());
    }
    case CanonicalKind::FixedSizeList: {
      // The elements child is sized whole, including the elements that sit under null lists.
      TN_ASSIGN_OR_RETURN(uint64_t elements, uncompressed_size_in_bytes(FixedSizeListArray::elements(array), ctx));
      return add_values_and_validity(state, elements, array, ctx);
    }
    case CanonicalKind::List: {
      // The elements the rows use, each once, and an 8-byte offset and size per row.
      if (n == 0) return add_values_and_validity(state, 0, array, ctx);
      const ListViewArray view = *ListViewArray::from_array(array);
      TN_ASSIGN_OR_RETURN(ListViewArray exact, view.rebuild(ListViewRebuildMode::MakeExact, ctx));
      TN_ASSIGN_OR_RETURN(uint64_t size, uncompressed_size_in_bytes(exact.elements(), ctx));
      // 8 bytes are charged for an offset and 8 for a size, whatever integer width the array
      // stores: 100 rows add 800 bytes twice, 1600 in all.
      TN_ASSIGN_OR_RETURN(uint64_t windows, mul(n, 8));
      TN_ASSIGN_OR_RETURN(size, add(size, windows));
      TN_ASSIGN_OR_RETURN(size, add(size, windows));
      return add_values_and_validity(state, size, array, ctx);
    }
    case CanonicalKind::Struct: {
      // Starts at 0, so a struct without fields costs only its own validity. Fields are sized
      // whole, also where the struct row is null.
      uint64_t size = 0;
      for (const ArrayRef& field : StructArray::from_array(array)->fields()) {
        TN_ASSIGN_OR_RETURN(uint64_t field_size, uncompressed_size_in_bytes(field, ctx));
        TN_ASSIGN_OR_RETURN(size, add(size, field_size));
      }
      return add_values_and_validity(state, size, array, ctx);
    }
    case CanonicalKind::Extension: {
      // The storage carries the validity.
      TN_ASSIGN_OR_RETURN(uint64_t storage, uncompressed_size_in_bytes(ExtensionArray::from_array(array)->storage(), ctx));
      // Goes to the total only: the storage's size already includes its validity, and
      // add_values_and_validity would charge it again.
      return add_to(state.total, storage);
    }
    case CanonicalKind::Variant:
      return variant_not_supported();
    default:
      return TarnelError::not_implemented("uncompressed_size_in_bytes",
                                          std::string(canonical_kind_name(canonical.kind())));
  }
}

// The bytes of what `state` counted: bit-packed parts rounded up once, over
// every batch, so that rows joined from pieces cost what they cost as one.
TarnelResult<uint64_t> finished_size(const State& state) {
  // Leaves the state untouched, so it can be called between batches. A batch of 100 valid rows
  // costs no validity by itself, but one null row after it makes 101 mixed rows, and the validity
  // then costs bit_bytes(101) = 13 bytes.
  uint64_t size = state.total;
  TN_TRY(add_to(size, bit_bytes(state.value_bits)));
  TN_TRY(add_to(size, validity_size(state.validity_rows, state.valid_rows)));
  return size;
}

}  // namespace

TarnelError size_overflow_error() { return TarnelError::other("uncompressed size in bytes overflowed u64"); }

TarnelResult<uint64_t> validity_uncompressed_size(const Mask& validity) {
  return validity_size(validity.len(), validity.true_count());
}

TarnelResult<uint64_t> views_uncompressed_size(uint64_t rows, bool value_present, uint64_t value_length) {
  // 16 * 2^60 is exactly 2^64, so any row count below this bound can be multiplied without
  // wrapping.
  if (rows >= (uint64_t{1} << 60)) return size_overflow_error();
  const uint64_t views = rows * 16;
  if (value_present && value_length >= 12) return add(views, value_length);
  return views;
}

// Counts the given array afresh: unlike uncompressed_size_in_bytes it neither looks up nor stores
// a statistic for it, though its children may use theirs.
TarnelResult<uint64_t> canonical_uncompressed_size(const Canonical& canonical, ExecutionCtx& ctx) {
  State state;
  TN_TRY(add_canonical(state, canonical, ctx));
  return finished_size(state);
}

// ---- The aggregate ------------------------------------------------------------------------------

bool UncompressedSizeInBytes::supports_dtype(const DType& dtype) {
  // Looks through lists, structs and extension storage, so a single variant or union at any depth
  // rules out the whole type.
  switch (dtype.kind()) {
    case DTypeKind::List:
    case DTypeKind::FixedSizeList:
      return supports_dtype(dtype.element_type());
    case DTypeKind::Struct:
      for (const FieldDType& field : dtype.as_struct_fields().dtypes()) {
        // A field type that cannot be decoded counts as unsupported instead of raising an error.
        TarnelResult<DType> decoded = field.value();
        if (!decoded.ok() || !supports_dtype(*decoded)) return false;
      }
      return true;
    case DTypeKind::Extension:
      return supports_dtype(dtype.as_extension()->storage_dtype());
    case DTypeKind::Variant:
    case DTypeKind::Union:
      return false;
    default:
      return true;
  }
}

Id UncompressedSizeInBytes::id() {
  static constinit IdCell cell{"tarnel.uncompressed_size_in_bytes"};
  return Id::intern_static(cell);
}

// An empty result is how a type is refused; GroupedAccumulator::try_new, for one, turns it into an
// error.
std::optional<DType> UncompressedSizeInBytes::return_dtype(const Options&, const DType& input) {
  if (!supports_dtype(input)) return std::nullopt;
  return count_dtype();
}

// A partial is a finished byte count, with its bits already rounded, so it joins the total and
// leaves value_bits and the validity counts alone.
TarnelResult<void> UncompressedSizeInBytes::merge_partial(State& state, Scalar partial) {
  TN_ASSIGN_OR_RETURN(const uint64_t size,
                      count_value(partial, "uncompressed_size_in_bytes partial should not be null"));
  TN_ASSIGN_OR_RETURN(state.total, add(state.total, size));
  return ok();
}

TarnelResult<void> UncompressedSizeInBytes::accumulate_columnar(State& state, const Columnar& chunk,
                                                                ExecutionCtx& ctx) {
  // Counted into a copy: a failed batch leaves the state as it was.
  State next = state;
  if (chunk.is_constant()) {
    TN_TRY(add_constant(next, chunk.array(), ctx));
  } else {
    TN_TRY(add_canonical(
        next, tarnel_expect(chunk.canonical(), "a columnar chunk that is not constant is canonical"), ctx));
  }
  // The size itself is dropped. The call checks that the total still fits once the bits and
  // validity are added, so that a batch which would overflow there is refused now and not when the
  // result is read.
  TN_TRY(finished_size(next));
  state = next;
  return ok();
}

TarnelResult<Scalar> UncompressedSizeInBytes::partial_scalar(const State& state) {
  TN_ASSIGN_OR_RETURN(uint64_t size, finished_size(state));
  return count_scalar(size);
}

TarnelResult<uint64_t> uncompressed_size_in_bytes(const ArrayRef& array, ExecutionCtx& ctx) {
  // An exact statistic answers without counting. One that does not convert to u64 is reported as
  // an error and not recomputed.
  if (std::optional<Scalar> cached = exact_stat(array, Stat::UncompressedSizeInBytes)) {
    TarnelResult<uint64_t> size = cached->try_into_u64();
    if (!size.ok()) {
      return TarnelError::other(
          fmt::format("Failed to convert uncompressed size stat to u64: {}", size.error().to_string()));
    }
    return *size;
  }
  TN_ASSIGN_OR_RETURN(auto accumulator, try_new_accumulator<UncompressedSizeInBytes>({}, array.dtype()));
  TN_TRY(accumulator->accumulate(array, ctx));
  TN_ASSIGN_OR_RETURN(Scalar result, accumulator->finish());
  const uint64_t size = finished_count(result, "uncompressed_size_in_bytes result should not be null");
  // Later calls on this array, including those that size it as the child of another array, are
  // answered from this statistic.
  store_exact(array, Stat::UncompressedSizeInBytes, count_scalar(size));
  return size;
}

}  // namespace tarnel
