// Arrays imported under their Arrow fields: extension names are offered to
// the session's importers at every depth of lists and structs.

#include <fmt/format.h>

#include "importers.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrow/dtype_from_arrow.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"

namespace tarnel {

using arrow::Field;
using arrow::ImportedArray;
using arrow::TypeId;

namespace {

// The first importer's array for a field with a registered extension name; none when all decline.
TarnelResult<std::optional<ArrayRef>> try_importers(const ArrowSession& session, const ImportedArray& array,
                                                    const Field& field) {
  // An empty optional here and in the two checks below means that no importer is registered for
  // the field, so the caller goes on by type. Once importers are found, the result is an array or
  // an error.
  if (field.metadata().empty()) return std::optional<ArrayRef>();
  const std::optional<std::string_view> name = field.extension_name();
  if (!name) return std::optional<ArrayRef>();
  const std::optional<ArrowImporterList> importers = session.importers_for(Id(*name));
  if (!importers || importers->size() == 0) return std::optional<ArrayRef>();
  // Worked out only when an importer will need it, so a failing conversion does not affect fields
  // without one.
  TN_ASSIGN_OR_RETURN(DType dtype, dtype_from_arrow_field(session, field));
  // List order decides: the first importer to return an array wins. An error ends the search at
  // once, whereas an empty result passes the array to the next importer.
  for (const ArrowImporterRef& importer : *importers) {
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> imported, importer->import_array(array, field, dtype));
    if (imported) return imported;
  }
  // Every importer declined: by the data type alone, nested fields not followed.
  TN_ASSIGN_OR_RETURN(ArrayRef plain, from_arrow(array, field.nullable()));
  return std::optional<ArrayRef>(std::move(plain));
}

// A nested field takes its names, nullability and metadata to an array laid
// out by a type of its kind: the layout itself is always the array's own.
TarnelResult<void> laid_out_as(const ImportedArray& array, const Field& field) {
  const arrow::DataType& have = array.data_type();
  const arrow::DataType& want = field.data_type();
  // Only the outer layout is compared. A List array under a LargeList field fails, as does a fixed
  // size of 3 under one of 4. Differing child types pass here; nested children meet this test
  // again when from_arrow_field reaches them.
  if (have.id() == want.id() && (want.id() != TypeId::FixedSizeList || have.list_size() == want.list_size())) return {};
  return TarnelError::other(fmt::format("Cannot import an Arrow array of type {} under field '{}' of type {}", have,
                                        field.name(), want));
}

}  // namespace

// Importers come first, so an extension over a list or struct is taken as a whole before its
// children are visited. Otherwise lists and structs recurse with the session, and the remaining
// types go to from_arrow.
TarnelResult<ArrayRef> from_arrow_field(const ArrowSession& session, const ImportedArray& array, const Field& field) {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> extension, try_importers(session, array, field));
  if (extension) return std::move(*extension);
  const arrow::DataType& type = field.data_type();
  switch (type.id()) {
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::ListView:
    case TypeId::LargeListView:
    case TypeId::FixedSizeList:
      // Must precede import_list, which gets its element field from the wanted type but its
      // buffers from the array.
      TN_TRY(laid_out_as(array, field));
      return arrow_detail::import_list(array, type.element_field(), field.nullable(),
                                       [&session](const ImportedArray& c, const Field& f) {
                                         return from_arrow_field(session, c, f);
                                       });
    case TypeId::Struct:
      TN_TRY(laid_out_as(array, field));
      return arrow_detail::import_struct(
          array, type.fields(), field.nullable(),
          [&session](const ImportedArray& c, const Field& f) -> TarnelResult<ArrayRef> {
            // The same null rule as from_arrow_column, but descending through from_arrow_field so
            // that the session's importers still see the children.
            if (c.null_count() == 0 || f.nullable()) return from_arrow_field(session, c, f);
            TN_ASSIGN_OR_RETURN(ImportedArray stripped, arrow::remove_arrow_nulls(c));
            return from_arrow_field(session, stripped, f);
          });
    // Only nullability is taken from the field here; from_arrow dispatches on the array's own
    // type.
    default: return from_arrow(array, field.nullable());
  }
}

// Builds a struct array from a batch, taking names, nullability and extension metadata from the
// given fields instead of the batch's own. Any column that fails ends the import.
TarnelResult<ArrayRef> ArrowSession::import_record_batch(const ImportedArray& batch,
                                                         std::span<const Field> fields) const {
  if (batch.data_type().id() != TypeId::Struct)
    return TarnelError::other(fmt::format("A record batch must be a struct array, not {}", batch.data_type()));
  // Equal counts let the loop index children and fields with the same i.
  if (batch.children().size() != fields.size())
    return TarnelError::other(
        fmt::format("RecordBatch has {} columns but schema has {} fields", batch.children().size(), fields.size()));
  const auto start = static_cast<uint64_t>(batch.offset());
  const auto len = static_cast<uint64_t>(batch.length());
  std::vector<FieldName> names;
  std::vector<ArrayRef> columns;
  names.reserve(fields.size());
  columns.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    // Full type equality is asked for here, which is stricter than the layout test used for nested
    // fields.
    if (batch.children()[i].data_type() != fields[i].data_type())
      return TarnelError::other(fmt::format("Column {} has type {} but its field {} has type {}", i,
                                            batch.children()[i].data_type(), fields[i].name(),
                                            fields[i].data_type()));
    TN_ASSIGN_OR_RETURN(ArrayRef column, from_arrow_field(*this, batch.children()[i], fields[i]));
    // The batch's offset applies to its children, which are imported at their full length. With
    // offset 2 and length 3, a column of 6 rows is cut to rows 2 up to 5. A column that already
    // has exactly the batch's rows is left alone.
    if (start != 0 || column.len() != len) {
      TN_ASSIGN_OR_RETURN(column, column.slice(start, start + len));
    }
    names.emplace_back(fields[i].name());
    columns.push_back(std::move(column));
  }
  // The length is passed separately, so a batch without columns keeps its row count.
  return StructArray::new_unchecked(FieldNames(std::move(names)), std::move(columns), len, Validity::non_nullable());
}

}  // namespace tarnel
