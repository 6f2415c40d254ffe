// Nested Arrow arrays: lists of every kind, structs and dictionaries. Offsets
// and sizes are shared with the producer; children are imported by the
// caller's child importer (by data type alone, or under their fields).

#include <type_traits>

#include <fmt/format.h>

#include "import_buffers.hpp"
#include "importers.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrow/dtype_from_arrow.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"

namespace tarnel::arrow_detail {

using arrow::TypeId;

namespace {

// A child's rows [start, end), the whole child without a slice.
TarnelResult<ArrayRef> rows(ArrayRef child, uint64_t start, uint64_t end) {
  if (start == 0 && end == child.len()) return child;
  return child.slice(start, end);
}

}  // namespace

// The offsets and sizes share the producer's buffers; the import checked them
// (ascending from a non-negative start up to the child's length for lists,
// every window inside the child for list views), so nothing is read here.
TarnelResult<ArrayRef> import_list(const ImportedArray& a, const arrow::Field& element_field, bool nullable,
                                   const ChildImporter& element) {
  const arrow::DataType& type = a.data_type();
  const auto len = static_cast<uint64_t>(a.length());
  const auto offset = static_cast<uint64_t>(a.offset());
  TN_ASSIGN_OR_RETURN(ArrayRef elements, element(a.children()[0], element_field));
  switch (type.id()) {
    case TypeId::List:
    case TypeId::LargeList: {
      const PType width = type.id() == TypeId::List ? PType::I32 : PType::I64;
      TN_ASSIGN_OR_RETURN(ArrayRef offsets, imported_integers(a, 1, width, len + 1));
      TN_ASSIGN_OR_RETURN(Validity validity, validity_from_arrow_nulls(a, nullable));
      return ListArray::new_unchecked(std::move(elements), std::move(offsets), std::move(validity)).into_array();
    }
    case TypeId::ListView:
    case TypeId::LargeListView: {
      const PType width = type.id() == TypeId::ListView ? PType::I32 : PType::I64;
      TN_ASSIGN_OR_RETURN(ArrayRef offsets, imported_integers(a, 1, width, len));
      TN_ASSIGN_OR_RETURN(ArrayRef sizes, imported_integers(a, 2, width, len));
      TN_ASSIGN_OR_RETURN(Validity validity, validity_from_arrow_nulls(a, nullable));
      return ListViewArray::new_unchecked(std::move(elements), std::move(offsets), std::move(sizes),
                                         std::move(validity))
          .into_array();
    }
    case TypeId::FixedSizeList: {
      const auto size = static_cast<uint64_t>(type.list_size());
      TN_ASSIGN_OR_RETURN(elements, rows(std::move(elements), offset * size, (offset + len) * size));
      TN_ASSIGN_OR_RETURN(Validity validity, validity_from_arrow_nulls(a, nullable));
      return FixedSizeListArray::try_new(std::move(elements), static_cast<uint32_t>(size), std::move(validity), len);
    }
    default: return TarnelError::other(fmt::format("Invalid data type for ListArray: {}", type));
  }
}

TarnelResult<ArrayRef> import_struct(const ImportedArray& a, std::span<const arrow::Field> fields, bool nullable,
                                     const ChildImporter& column) {
  const auto start = static_cast<uint64_t>(a.offset());
  const auto end = start + static_cast<uint64_t>(a.length());
  std::vector<FieldName> names;
  std::vector<ArrayRef> columns;
  names.reserve(fields.size());
  columns.reserve(fields.size());
  for (size_t i = 0; i < fields.size() && i < a.children().size(); ++i) {
    TN_ASSIGN_OR_RETURN(ArrayRef c, column(a.children()[i], fields[i]));
    TN_ASSIGN_OR_RETURN(c, rows(std::move(c), start, end));
    names.emplace_back(fields[i].name());
    columns.push_back(std::move(c));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, validity_from_arrow_nulls(a, nullable));
  return StructArray::new_unchecked(FieldNames(std::move(names)), std::move(columns),
                                    static_cast<uint64_t>(a.length()), std::move(validity));
}

namespace {

// Keys of null rows may hold anything (DuckDB leaves garbage there); a copy
// with zero under them is made when one points outside the values, so no
// later read of a null row's code leaves the dictionary.
template <class C>
TarnelResult<ArrayRef> safe_codes(ArrayRef codes, const ImportedArray& a, uint64_t nvalues) {
  const auto len = static_cast<uint64_t>(a.length());
  const PrimitiveArray p = *PrimitiveArray::from_array(codes);
  const std::span<const C> in = p.as_slice<C>();
  const ArrowBooleanBuffer bits = *a.validity();
  const auto valid = [&](uint64_t i) {
    const uint64_t bit = bits.offset + i;
    return (bits.buffer.data[bit / 8] & (1u << (bit % 8))) != 0;
  };
  const auto outside = [&](C code) {
    if constexpr (std::is_signed_v<C>) {
      if (code < 0) return true;
    }
    return static_cast<uint64_t>(code) >= nvalues;
  };
  bool clean = true;
  for (uint64_t i = 0; i < len && clean; ++i) clean = valid(i) || !outside(in[i]);
  if (clean) return codes;
  BufferMut<C> out = BufferMut<C>::with_capacity(len);
  for (uint64_t i = 0; i < len; ++i) out.push(valid(i) ? in[i] : C{0});
  return PrimitiveArray::from_buffer_mut(std::move(out), p.validity()).into_array();
}

}  // namespace

// The codes share the key buffer; the import checked every valid row's code
// against the number of values.
TarnelResult<ArrayRef> import_dictionary(const ImportedArray& a, bool nullable) {
  TN_ASSIGN_OR_RETURN(PType key, ptype_try_from_arrow(a.data_type().index_type()));
  TN_ASSIGN_OR_RETURN(ArrayRef codes, import_primitive_values(a, key, a.null_count() > 0));
  TN_ASSIGN_OR_RETURN(ArrayRef values, from_arrow(*a.dictionary(), nullable));
  if (a.null_count() > 0) {
    if (values.len() == 0) {
      // Every row null over no values: nothing for a code to point at.
      return ConstantArray::make(Scalar::null(values.dtype().as_nullable()), static_cast<uint64_t>(a.length()));
    }
    TN_ASSIGN_OR_RETURN(codes, match_each_integer_ptype(key, [&]<class C>() {
      return safe_codes<C>(std::move(codes), a, values.len());
    }));
  }
  return DictArray::new_unchecked(std::move(codes), std::move(values));
}

}  // namespace tarnel::arrow_detail
