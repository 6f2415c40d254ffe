#pragma once
// The arms of the import dispatch, one per family of Arrow types.

#include <functional>
#include <span>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::arrow_detail {

using arrow::ImportedArray;

// Int8 ... Float64.
TarnelResult<ArrayRef> import_primitive(const ImportedArray& a, bool nullable);
// Date32, Date64, Time32, Time64, Timestamp.
TarnelResult<ArrayRef> import_temporal(const ImportedArray& a, bool nullable);
// Decimal32 ... Decimal256.
TarnelResult<ArrayRef> import_decimal(const ImportedArray& a, bool nullable);
// Binary, LargeBinary, Utf8, LargeUtf8.
TarnelResult<ArrayRef> import_varbin(const ImportedArray& a, bool nullable);
// BinaryView, Utf8View.
TarnelResult<ArrayRef> import_views(const ImportedArray& a, bool nullable);
// Dictionary with an integer key type.
TarnelResult<ArrayRef> import_dictionary(const ImportedArray& a, bool nullable);

// Imports one child of a nested node under its field.
using ChildImporter = std::function<TarnelResult<ArrayRef>(const ImportedArray& child, const arrow::Field& field)>;

// List, LargeList, ListView, LargeListView, FixedSizeList: the elements
// first, under `element_field`.
TarnelResult<ArrayRef> import_list(const ImportedArray& a, const arrow::Field& element_field, bool nullable,
                                   const ChildImporter& element);
// Struct: its columns paired in order with `fields` (as many as the shorter
// list has), named by them and cut to the node's rows.
TarnelResult<ArrayRef> import_struct(const ImportedArray& a, std::span<const arrow::Field> fields, bool nullable,
                                     const ChildImporter& column);

}  // namespace tarnel::arrow_detail
