#include "tarnel/array/dtype/temporal/builtin.hpp"

#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/dtype/serde/dtype_session.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/time.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/dtype/temporal/uuid.hpp"

namespace tarnel {

namespace {

arrow::TimeUnit arrow_time_unit(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Nanoseconds: return arrow::TimeUnit::Nanosecond;
    case TimeUnit::Microseconds: return arrow::TimeUnit::Microsecond;
    case TimeUnit::Milliseconds: return arrow::TimeUnit::Millisecond;
    default: return arrow::TimeUnit::Second;
  }
}

TarnelError unsupported_unit(TimeUnit unit) {
  return TarnelError::other(fmt::format("Cannot convert {} to Arrow TimeUnit", time_unit_display(unit)));
}

struct DateExporter {
  static constexpr std::string_view name = "Date";
  static Id tarnel_extension_id() { return Date::id(); }
  static TarnelResult<std::optional<arrow::DataType>> export_data_type(const ExtDType& ext) {
    const DateDType* date = DateDType::downcast(ext);
    if (date == nullptr) return std::optional<arrow::DataType>();
    return std::optional<arrow::DataType>(date->metadata() == TimeUnit::Days ? arrow::DataType::date32()
                                                                             : arrow::DataType::date64());
  }
};

struct TimeExporter {
  static constexpr std::string_view name = "Time";
  static Id tarnel_extension_id() { return Time::id(); }
  static TarnelResult<std::optional<arrow::DataType>> export_data_type(const ExtDType& ext) {
    const TimeDType* time = TimeDType::downcast(ext);
    if (time == nullptr) return std::optional<arrow::DataType>();
    switch (time->metadata()) {
      case TimeUnit::Seconds:
      case TimeUnit::Milliseconds: return std::optional(arrow::DataType::time32(arrow_time_unit(time->metadata())));
      case TimeUnit::Microseconds:
      case TimeUnit::Nanoseconds: return std::optional(arrow::DataType::time64(arrow_time_unit(time->metadata())));
      case TimeUnit::Days: break;
    }
    return unsupported_unit(time->metadata());
  }
};

struct TimestampExporter {
  static constexpr std::string_view name = "Timestamp";
  static Id tarnel_extension_id() { return Timestamp::id(); }
  static TarnelResult<std::optional<arrow::DataType>> export_data_type(const ExtDType& ext) {
    const TimestampDType* ts = TimestampDType::downcast(ext);
    if (ts == nullptr) return std::optional<arrow::DataType>();
    const TimestampOptions& options = ts->metadata();
    if (options.unit == TimeUnit::Days) return unsupported_unit(options.unit);
    std::optional<std::string> zone = options.tz ? std::optional<std::string>(*options.tz) : std::nullopt;
    return std::optional(arrow::DataType::timestamp(arrow_time_unit(options.unit), std::move(zone)));
  }
};

// The canonical Arrow UUID: FixedSizeBinary(16) named by its field metadata.
// The version has no Arrow counterpart and is dropped.
struct UuidExporter {
  static constexpr std::string_view name = "Uuid";
  static Id tarnel_extension_id() { return Uuid::id(); }
  static std::optional<Id> arrow_extension_id() {
    static constinit IdCell cell{"arrow.uuid"};
    return Id::intern_static(cell);
  }
  static TarnelResult<std::optional<arrow::Field>> export_field(std::string_view name, const DType& dtype,
                                                                const ArrowSession&) {
    return std::optional<arrow::Field>(
        arrow::Field(std::string(name), arrow::DataType::fixed_size_binary(Uuid::kSize), dtype.is_nullable(),
                     arrow::Metadata{{std::string(arrow::kExtensionNameKey), "arrow.uuid"}}));
  }
};

}  // namespace

void register_builtin_ext_dtypes(const DTypeSession& session) {
  session.register_plugin(ext_dtype_plugin<Date>());
  session.register_plugin(ext_dtype_plugin<Time>());
  session.register_plugin(ext_dtype_plugin<Timestamp>());
  session.register_plugin(ext_dtype_plugin<Uuid>());
}

void register_builtin_arrow_exporters(const ArrowSession& session) {
  session.register_exporter(ArrowExporterOf<UuidExporter>::make());
  session.register_exporter(ArrowExporterOf<DateExporter>::make());
  session.register_exporter(ArrowExporterOf<TimeExporter>::make());
  session.register_exporter(ArrowExporterOf<TimestampExporter>::make());
}

}  // namespace tarnel
