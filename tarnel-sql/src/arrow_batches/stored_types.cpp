#include "arrow_batches/stored_types.hpp"

#include <duckdb/common/types/datetime.hpp>
#include <duckdb/common/types/interval.hpp>
#include <duckdb/common/vector_operations/unary_executor.hpp>
#include <duckdb/function/cast/cast_function_set.hpp>

namespace tarnel::sql {
namespace {

using duckdb::LogicalType;
using duckdb::LogicalTypeId;

// The time of day, at UTC, of the instant a TIME WITH TIME ZONE names.
bool utc_time_of_instant(duckdb::Vector& source, duckdb::Vector& result, duckdb::idx_t count,
                         duckdb::CastParameters&) {
  duckdb::UnaryExecutor::Execute<duckdb::dtime_tz_t, duckdb::dtime_t>(
      source, result, count, [](duckdb::dtime_tz_t value) {
        constexpr int64_t kDay = duckdb::Interval::MICROS_PER_DAY;
        const int64_t utc = (value.time().micros - int64_t{value.offset()} * duckdb::Interval::MICROS_PER_SEC) % kDay;
        return duckdb::dtime_t(utc < 0 ? utc + kDay : utc);
      });
  return true;
}

// DuckDB's own casts but for TIME WITH TIME ZONE to TIME, whose own cast
// drops the offset; nested casts find their children's here too.
duckdb::CastFunctionSet& stored_casts() {
  static duckdb::CastFunctionSet& casts = []() -> duckdb::CastFunctionSet& {
    auto* set = new duckdb::CastFunctionSet();  // never destroyed: casts bound from it outlive any order of exit
    set->RegisterCastFunction(LogicalType::TIME_TZ, LogicalType::TIME, duckdb::BoundCastInfo(utc_time_of_instant));
    return *set;
  }();
  return casts;
}

// A child of a type, and its place below that type (UnstoredPart).
struct Child {
  LogicalType type;
  std::string place;
};

// `type` itself when every child is stored as it is, so that no cast is made.
// An alias such as JSON is kept in this type but not in the file, whose
// column is the text: it reads back as VARCHAR.
template <class Rebuild>
std::optional<LogicalType> with_children(const LogicalType& type, const std::vector<Child>& children,
                                         UnstoredPart* unstored, Rebuild&& rebuild) {
  std::vector<LogicalType> stored;
  bool changed = false;
  for (const Child& child : children) {
    std::optional<LogicalType> kept = stored_type(child.type, unstored);
    if (!kept) {
      if (unstored != nullptr) unstored->path.insert(0, child.place);
      return std::nullopt;
    }
    changed = changed || *kept != child.type;
    stored.push_back(std::move(*kept));
  }
  return changed ? rebuild(std::move(stored)) : type;
}

}  // namespace

std::optional<LogicalType> stored_type(const LogicalType& type, UnstoredPart* unstored) {
  switch (type.id()) {
    case LogicalTypeId::SQLNULL:
    case LogicalTypeId::BOOLEAN:
    case LogicalTypeId::TINYINT:
    case LogicalTypeId::SMALLINT:
    case LogicalTypeId::INTEGER:
    case LogicalTypeId::BIGINT:
    case LogicalTypeId::HUGEINT:  // as DECIMAL(38, 0): the writer refuses a value past 38 digits, naming its column
    case LogicalTypeId::UTINYINT:
    case LogicalTypeId::USMALLINT:
    case LogicalTypeId::UINTEGER:
    case LogicalTypeId::UBIGINT:
    case LogicalTypeId::FLOAT:
    case LogicalTypeId::DOUBLE:
    case LogicalTypeId::DECIMAL:
    case LogicalTypeId::VARCHAR:
    case LogicalTypeId::BLOB:
    case LogicalTypeId::DATE:
    case LogicalTypeId::TIME:
    case LogicalTypeId::TIMESTAMP_SEC:
    case LogicalTypeId::TIMESTAMP_MS:
    case LogicalTypeId::TIMESTAMP:
    case LogicalTypeId::TIMESTAMP_NS:
    case LogicalTypeId::TIMESTAMP_TZ:
      return type;
    case LogicalTypeId::UUID:
    case LogicalTypeId::BIT:
    case LogicalTypeId::BIGNUM:
    case LogicalTypeId::ENUM:
    // DuckDB reads an Arrow time of nanoseconds back as microseconds.
    case LogicalTypeId::TIME_NS:
      return LogicalType::VARCHAR;
    case LogicalTypeId::TIME_TZ:
      return LogicalType::TIME;
    case LogicalTypeId::UHUGEINT:
      return LogicalType::DECIMAL(38, 0);
    case LogicalTypeId::LIST:
      return with_children(type, {{duckdb::ListType::GetChildType(type), "[]"}}, unstored,
                           [](std::vector<LogicalType> c) { return LogicalType::LIST(c[0]); });
    case LogicalTypeId::ARRAY:
      return with_children(type, {{duckdb::ArrayType::GetChildType(type), "[]"}}, unstored,
                           [&](std::vector<LogicalType> c) {
                             return LogicalType::ARRAY(c[0], duckdb::ArrayType::GetSize(type));
                           });
    case LogicalTypeId::STRUCT: {
      const duckdb::child_list_t<LogicalType>& fields = duckdb::StructType::GetChildTypes(type);
      std::vector<Child> children;
      for (const auto& field : fields) children.push_back(Child{field.second, "." + field.first});
      return with_children(type, children, unstored, [&](std::vector<LogicalType> c) {
        duckdb::child_list_t<LogicalType> stored;
        for (size_t i = 0; i < c.size(); ++i) stored.emplace_back(fields[i].first, std::move(c[i]));
        return LogicalType::STRUCT(std::move(stored));
      });
    }
    default:  // UNION, VARIANT, INTERVAL, MAP, and what no query's column is
      if (unstored != nullptr) *unstored = UnstoredPart{"", type};
      return std::nullopt;
  }
}

StoredCast::StoredCast(const LogicalType& from, const LogicalType& to)
    : cast_([&] {
        duckdb::GetCastFunctionInput input;
        return stored_casts().GetCastFunction(from, to, input);
      }()) {}

std::optional<std::string> StoredCast::cast(duckdb::Vector& input, duckdb::idx_t from, duckdb::idx_t to,
                                            duckdb::Vector& result) const {
  duckdb::Vector rows(input, from, to);
  std::unique_ptr<duckdb::FunctionLocalState> local;
  if (cast_.init_local_state) {
    duckdb::CastLocalStateParameters parameters(nullptr, cast_.cast_data.get());
    local = cast_.init_local_state(parameters);
  }
  std::string error;
  duckdb::CastParameters parameters(cast_.cast_data.get(), false, &error, local.get());
  if (cast_.function(rows, result, to - from, parameters)) return std::nullopt;
  return error;
}

}  // namespace tarnel::sql
