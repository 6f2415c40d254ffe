#pragma once
// Arrow arrays into arrays of this library.
//
// The input is an `arrow::ImportedArray`: a producer's array already checked
// against its type (every length, offset, view and code), so the importers
// read nothing out of bounds. Buffers are shared, not copied: primitive
// values, validity bits, offsets, sizes, views and data bytes keep the
// producer's memory alive (through its release callback) for as long as any
// imported array holds them. A buffer whose address is not aligned to its
// element width is the one exception: it is copied.
//
// `nullable` decides whether the result's type is nullable; nested children
// take the nullability of their own Arrow fields. Nulls under a non-nullable
// request fail, except in struct columns of non-nullable fields, whose
// validity bitmaps are dropped.

#include <span>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ArrowSession;

// The validity of an imported node. With `nullable` false any null fails:
// "Cannot convert an Arrow array containing {n} nulls into a non-nullable Tarnel array".
TarnelResult<Validity> validity_from_arrow_nulls(const arrow::ImportedArray& array, bool nullable);

// One array by its data type alone (field metadata is not seen): the import
// dispatch. Types without an importer fail with
// "Array encoding not implemented for Arrow data type {type}".
TarnelResult<ArrayRef> from_arrow(const arrow::ImportedArray& array, bool nullable);

// A struct column under its field: a non-nullable field drops the column's
// validity bitmaps (recursively through its non-nullable children).
TarnelResult<ArrayRef> from_arrow_column(const arrow::ImportedArray& column, const arrow::Field& field);

// A record batch (a struct array) as a struct array of its columns.
TarnelResult<ArrayRef> from_arrow_record_batch(const arrow::ImportedArray& batch, bool nullable);

// One array under its field, with the session's importers for extension
// names at every depth of lists and structs. Lists and structs take their
// element field, child fields and names from `field`, whatever the array's
// own type calls them; an array of another kind (or list size) fails.
TarnelResult<ArrayRef> from_arrow_field(const ArrowSession& session, const arrow::ImportedArray& array,
                                        const arrow::Field& field);

}  // namespace tarnel
