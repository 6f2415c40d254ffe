/*
 * Hashes each row's partition key, column by column, into one hash per row, and tells for which
 * types that hash depends on the order of a value's parts. Columns of 128-bit integers and
 * intervals are first reduced to an order-sensitive 64-bit hash, which then goes through DuckDB's
 * hashing like an ordinary column. That covers top-level columns only, so the type check turns
 * down the same types inside lists, arrays and structs.
 */
#include "persistent/key_hashes.hpp"

#include <cstdint>

namespace tarnel::sql {
namespace {

bool parts_hashed_in_no_order(duckdb::PhysicalType type) {
  return type == duckdb::PhysicalType::INT128 || type == duckdb::PhysicalType::UINT128 ||
         type == duckdb::PhysicalType::INTERVAL;
}

// Two parts' hashes, in their order.
uint64_t in_order(uint64_t first, uint64_t second) {
  // Only the first hash is multiplied, so swapping the parts changes the result: a plain XOR would
  // give (1, 2) and (2, 1) the same hash.
  return duckdb::MurmurHash64(first) * UINT64_C(0x9E3779B97F4A7C15) ^ duckdb::MurmurHash64(second);
}

uint64_t parts_hash(const duckdb::hugeint_t& value) {
  return in_order(value.lower, static_cast<uint64_t>(value.upper));
}
uint64_t parts_hash(const duckdb::uhugeint_t& value) { return in_order(value.lower, value.upper); }
uint64_t parts_hash(const duckdb::interval_t& value) {
  // As DuckDB compares intervals: normalized.
  int64_t months = 0, days = 0, micros = 0;
  // Intervals that compare equal must hash alike: 30 days and 1 month both become months 1, days
  // 0, micros 0.
  value.Normalize(months, days, micros);
  return in_order(in_order(static_cast<uint64_t>(months), static_cast<uint64_t>(days)), static_cast<uint64_t>(micros));
}

// Each row's hash of the parts of `column`, NULL where it is NULL.
template <class T>
void hash_parts(duckdb::Vector& column, duckdb::idx_t count, duckdb::Vector& hashed) {
  duckdb::UnifiedVectorFormat format;
  column.ToUnifiedFormat(count, format);
  const T* values = duckdb::UnifiedVectorFormat::GetData<T>(format);
  auto* out = duckdb::FlatVector::GetData<uint64_t>(hashed);
  auto& validity = duckdb::FlatVector::Validity(hashed);
  for (duckdb::idx_t row = 0; row < count; ++row) {
    // Values are read at `at` but written at `row`: in a constant column every row maps to index
    // 0.
    const duckdb::idx_t at = format.sel->get_index(row);
    if (!format.validity.RowIsValid(at)) {
      validity.SetInvalid(row);
      out[row] = 0;
    } else {
      out[row] = parts_hash(values[at]);
    }
  }
}

void hash_parts(duckdb::Vector& column, duckdb::idx_t count, duckdb::Vector& hashed) {
  switch (column.GetType().InternalType()) {
    case duckdb::PhysicalType::INT128:
      return hash_parts<duckdb::hugeint_t>(column, count, hashed);
    case duckdb::PhysicalType::UINT128:
      return hash_parts<duckdb::uhugeint_t>(column, count, hashed);
    // Only intervals are left here; another type added to `parts_hashed_in_no_order` needs its own
    // case, or its values would be read as intervals.
    default:
      return hash_parts<duckdb::interval_t>(column, count, hashed);
  }
}

}  // namespace

KeyHashes::KeyHashes(duckdb::DataChunk& rows, const duckdb::vector<duckdb::idx_t>& key_columns)
    : hashes_(duckdb::LogicalType::HASH, rows.size()) {
  const duckdb::idx_t count = rows.size();
  const auto combine = [&](duckdb::Vector& hashed, bool first) {
    if (first) {
      duckdb::VectorOperations::Hash(hashed, hashes_, count);
    } else {
      duckdb::VectorOperations::CombineHash(hashes_, hashed, count);
    }
  };
  // The first key overwrites `hashes_` and later ones fold into it, so there must be at least one
  // key, and the order of the columns counts.
  for (size_t key = 0; key < key_columns.size(); ++key) {
    duckdb::Vector& column = rows.data[key_columns[key]];
    if (parts_hashed_in_no_order(column.GetType().InternalType())) {
      duckdb::Vector parts(duckdb::LogicalType::UBIGINT, count);
      hash_parts(column, count, parts);
      combine(parts, key == 0);
    } else {
      combine(column, key == 0);
    }
  }
  // The hashes may be one constant for all rows, so `data_` must be indexed through `format_`'s
  // selection.
  hashes_.ToUnifiedFormat(count, format_);
  data_ = duckdb::UnifiedVectorFormat::GetData<duckdb::hash_t>(format_);
}

bool key_hashes_tell_apart(const duckdb::LogicalType& type) {
  // A value inside a nested one is told apart only where it hashes its parts in order.
  const auto told_apart_inside = [](const duckdb::LogicalType& child) {
    // HUGEINT itself passes, as the constructor rehashes it, but HUGEINT[] does not: DuckDB hashes
    // its elements.
    return !parts_hashed_in_no_order(child.InternalType()) && key_hashes_tell_apart(child);
  };
  switch (type.InternalType()) {
    case duckdb::PhysicalType::LIST:
      return told_apart_inside(duckdb::ListType::GetChildType(type));
    case duckdb::PhysicalType::ARRAY:
      return told_apart_inside(duckdb::ArrayType::GetChildType(type));
    case duckdb::PhysicalType::STRUCT:
      for (const auto& [name, field] : duckdb::StructType::GetChildTypes(type)) {
        if (!told_apart_inside(field)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace tarnel::sql
