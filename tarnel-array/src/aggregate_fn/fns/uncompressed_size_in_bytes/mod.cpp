// Uncompressed sizes: computed from lengths, widths and buffer lengths; values
// are never read, except that an explicit validity is executed into a mask.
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

uint64_t bit_bytes(uint64_t n) { return n / 8 + (n % 8 != 0 ? 1 : 0); }

// The byte width of a fixed-width value type; decimals by their precision.
uint64_t value_width(const DType& dtype) {
  if (dtype.is_decimal()) return decimal_type_byte_width(decimal_type_for_precision(dtype.as_decimal().precision()));
  return ptype_byte_width(dtype.as_ptype());
}

TarnelResult<uint64_t> array_validity_size(const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Mask mask, aggregate_fn_detail::checked_mask(validity, array.len(), ctx));
  return validity_uncompressed_size(mask);
}

TarnelResult<uint64_t> plus_validity(uint64_t values, const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(uint64_t validity, array_validity_size(array, ctx));
  return add(values, validity);
}

TarnelError variant_not_supported() {
  return TarnelError::other("UncompressedSizeInBytes is not supported for Variant arrays");
}

// A constant by its type and scalar alone; nested types are expanded first.
TarnelResult<uint64_t> constant_size(const ArrayRef& array, ExecutionCtx& ctx) {
  const Scalar& scalar = array.data<Constant>().scalar;
  const uint64_t n = array.len();
  const DType& dtype = array.dtype();
  uint64_t values = 0;
  switch (dtype.kind()) {
    case DTypeKind::Null:
      return uint64_t{0};
    case DTypeKind::Bool:
      values = bit_bytes(n);
      break;
    case DTypeKind::Primitive:
    case DTypeKind::Decimal: {
      TN_ASSIGN_OR_RETURN(values, mul(n, value_width(dtype)));
      break;
    }
    case DTypeKind::Utf8:
    case DTypeKind::Binary: {
      uint64_t length = 0;
      if (!scalar.is_null()) {
        length = dtype.is_utf8() ? scalar.value()->as_utf8().len() : scalar.value()->as_binary().len();
      }
      TN_ASSIGN_OR_RETURN(values, views_uncompressed_size(n, !scalar.is_null(), length));
      break;
    }
    case DTypeKind::Variant:
      return variant_not_supported();
    default: {
      TN_ASSIGN_OR_RETURN(ArrayRef expanded, execute_until_canonical(array, ctx));
      return canonical_uncompressed_size(tarnel_expect(Canonical::try_from_array(expanded), "executed to canonical"),
                                         ctx);
    }
  }
  TN_ASSIGN_OR_RETURN(uint64_t validity,
                      validity_uncompressed_size(scalar.is_null() ? Mask::new_false(n) : Mask::new_true(n)));
  return add(values, validity);
}

}  // namespace

TarnelError size_overflow_error() { return TarnelError::other("uncompressed size in bytes overflowed u64"); }

TarnelResult<uint64_t> validity_uncompressed_size(const Mask& validity) {
  if (validity.all_true()) return uint64_t{0};
  if (validity.all_false()) return ConstantArray::new_bool(false, validity.len()).nbytes();
  return bit_bytes(validity.len());
}

TarnelResult<uint64_t> views_uncompressed_size(uint64_t rows, bool value_present, uint64_t value_length) {
  if (rows >= (uint64_t{1} << 60)) return size_overflow_error();
  const uint64_t views = rows * 16;
  if (value_present && value_length >= 12) return add(views, value_length);
  return views;
}

TarnelResult<uint64_t> canonical_uncompressed_size(const Canonical& canonical, ExecutionCtx& ctx) {
  const ArrayRef& array = canonical.array();
  const uint64_t n = array.len();
  switch (canonical.kind()) {
    case CanonicalKind::Null:
      return uint64_t{0};
    case CanonicalKind::Bool:
      return plus_validity(bit_bytes(n), array, ctx);
    case CanonicalKind::Primitive:
    case CanonicalKind::Decimal: {
      TN_ASSIGN_OR_RETURN(uint64_t values, mul(n, value_width(array.dtype())));
      return plus_validity(values, array, ctx);
    }
    case CanonicalKind::VarBinView: {
      TN_ASSIGN_OR_RETURN(uint64_t size, views_uncompressed_size(n, false, 0));
      // Data bytes count whether a view references them or not, and wherever they live.
      for (const BufferHandle& buffer : *array.data<VarBinView>().buffers) {
        TN_ASSIGN_OR_RETURN(size, add(size, buffer.len()));
      }
      return plus_validity(size, array, ctx);
    }
    case CanonicalKind::FixedSizeList: {
      TN_ASSIGN_OR_RETURN(uint64_t elements, uncompressed_size_in_bytes(FixedSizeListArray::elements(array), ctx));
      return plus_validity(elements, array, ctx);
    }
    case CanonicalKind::List: {
      // The elements the rows use, each once, and an 8-byte offset and size per row.
      if (n == 0) return array_validity_size(array, ctx);
      const ListViewArray view = *ListViewArray::from_array(array);
      TN_ASSIGN_OR_RETURN(ListViewArray exact, view.rebuild(ListViewRebuildMode::MakeExact, ctx));
      TN_ASSIGN_OR_RETURN(uint64_t size, uncompressed_size_in_bytes(exact.elements(), ctx));
      TN_ASSIGN_OR_RETURN(uint64_t windows, mul(n, 8));
      TN_ASSIGN_OR_RETURN(size, add(size, windows));
      TN_ASSIGN_OR_RETURN(size, add(size, windows));
      return plus_validity(size, array, ctx);
    }
    case CanonicalKind::Struct: {
      uint64_t size = 0;
      for (const ArrayRef& field : StructArray::from_array(array)->fields()) {
        TN_ASSIGN_OR_RETURN(uint64_t field_size, uncompressed_size_in_bytes(field, ctx));
        TN_ASSIGN_OR_RETURN(size, add(size, field_size));
      }
      return plus_validity(size, array, ctx);
    }
    case CanonicalKind::Extension:
      // The storage carries the validity.
      return uncompressed_size_in_bytes(ExtensionArray::from_array(array)->storage(), ctx);
    case CanonicalKind::Variant:
      return variant_not_supported();
    default:
      return TarnelError::not_implemented("uncompressed_size_in_bytes",
                                          std::string(canonical_kind_name(canonical.kind())));
  }
}

// ---- The aggregate ------------------------------------------------------------------------------

bool UncompressedSizeInBytes::supports_dtype(const DType& dtype) {
  switch (dtype.kind()) {
    case DTypeKind::List:
    case DTypeKind::FixedSizeList:
      return supports_dtype(dtype.element_type());
    case DTypeKind::Struct:
      for (const FieldDType& field : dtype.as_struct_fields().dtypes()) {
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

std::optional<DType> UncompressedSizeInBytes::return_dtype(const Options&, const DType& input) {
  if (!supports_dtype(input)) return std::nullopt;
  return count_dtype();
}

TarnelResult<void> UncompressedSizeInBytes::merge_partial(State& state, Scalar partial) {
  TN_ASSIGN_OR_RETURN(const uint64_t size,
                      count_value(partial, "uncompressed_size_in_bytes partial should not be null"));
  TN_ASSIGN_OR_RETURN(state.total, add(state.total, size));
  return ok();
}

TarnelResult<void> UncompressedSizeInBytes::accumulate_columnar(State& state, const Columnar& chunk,
                                                                ExecutionCtx& ctx) {
  uint64_t size = 0;
  if (chunk.is_constant()) {
    TN_ASSIGN_OR_RETURN(size, constant_size(chunk.array(), ctx));
  } else {
    TN_ASSIGN_OR_RETURN(size, canonical_uncompressed_size(
                                  tarnel_expect(chunk.canonical(), "a columnar chunk that is not constant is canonical"),
                                  ctx));
  }
  TN_ASSIGN_OR_RETURN(state.total, add(state.total, size));
  return ok();
}

TarnelResult<Scalar> UncompressedSizeInBytes::partial_scalar(const State& state) { return count_scalar(state.total); }

TarnelResult<uint64_t> uncompressed_size_in_bytes(const ArrayRef& array, ExecutionCtx& ctx) {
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
  store_exact(array, Stat::UncompressedSizeInBytes, count_scalar(size));
  return size;
}

}  // namespace tarnel
