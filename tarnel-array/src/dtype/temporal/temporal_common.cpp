/*
 * Reads integer storage and writes the text pieces that the extension kinds combine into their
 * displays. The formatters append to the caller's string and do no range checks, so callers must
 * bound the day and the second of the day first.
 */
#include "temporal_common.hpp"

#include <date/date.h>
#include <fmt/format.h>

namespace tarnel::temporal_detail {

TarnelResult<int64_t> storage_i64(const ScalarValue& value) {
  if (!value.is_primitive()) return TarnelError::other("ScalarValue is not a Primitive");
  return value.as_primitive().cast_i64();
}

void fmt_unpack_error(const ScalarValue& value, Id id, std::string& out) {
  out += fmt::format("<error unpacking native storage value {} for extension type {}>", value.to_string(),
                     id.as_str());
}

void fmt_civil_date(int64_t days, std::string& out) {
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  const int year = static_cast<int>(ymd.year());
  // The sign is written apart because a width of 4 would count it: year -44 must read -0044, not
  // -044.
  if (year < 0) out += '-';
  out += fmt::format("{:04}-{:02}-{:02}", year < 0 ? -year : year, static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

void fmt_time_of_day(int64_t seconds_of_day, uint32_t nanos, std::string& out) {
  out += fmt::format("{:02}:{:02}:{:02}", seconds_of_day / 3600, seconds_of_day / 60 % 60, seconds_of_day % 60);
  // Returning here also protects the loop below, which needs a non-zero digit to stop at.
  // 120,000,000 ns is padded to nine digits and trimmed to .12.
  if (nanos == 0) return;
  std::string fraction = fmt::format("{:09}", nanos);
  while (fraction.back() == '0') fraction.pop_back();
  out += '.';
  out += fraction;
}

}  // namespace tarnel::temporal_detail
