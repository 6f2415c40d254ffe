#pragma once
// The date-time parts family's samples for the conformance suite: instants on
// both sides of the epoch in milliseconds with nulls, nanoseconds with a
// zone, a date-only column in seconds, and no rows.
// What a valid file may hold that our writer never makes comes next: instants before the
// epoch inside a second, far from it on both sides, and all rows null; then
// parts that are not the writer's split of their sums: seconds of a whole
// day, a time of day of the other sign than its day, varying parts that sum
// to one instant, and days whose sums wrap past i64.

#include <memory>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/extension/extension.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/dtype/temporal/timestamp.hpp>

#include "tarnel/array/validity/validity.hpp"
#include "tarnel/datetime-parts/datetime_parts.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/encoding_sample.hpp"

namespace tarnel::datetime_parts {

namespace sample_detail {

inline TarnelResult<ArrayRef> encoded(std::vector<int64_t> values, std::vector<bool> valid, TimeUnit unit,
                                      std::shared_ptr<const std::string> tz, ExecutionCtx& ctx) {
  Validity validity = valid.empty() ? Validity::non_nullable() : test::validity_of(valid);
  const Nullability nullability = validity.nullability();
  ArrayRef storage = test::prim(values, std::move(validity));
  const DType dtype = Timestamp::dtype(unit, std::move(tz), nullability);
  return datetime_parts_encode(ExtensionArray::make(dtype.as_extension(), std::move(storage)), ctx);
}

// Parts as given, not split from instants.
template <class D, class S, class B>
TarnelResult<ArrayRef> parts(std::vector<D> days, std::vector<S> seconds, std::vector<B> subseconds, TimeUnit unit,
                             std::vector<bool> valid = {}) {
  Validity validity = valid.empty() ? Validity::non_nullable() : test::validity_of(valid);
  const DType dtype = Timestamp::dtype(unit, nullptr, validity.nullability());
  return DateTimePartsArray::try_new(dtype, test::prim(days, std::move(validity)), test::prim(seconds, Validity::non_nullable()),
                                     test::prim(subseconds, Validity::non_nullable()));
}

inline Scalar instant(int64_t value, TimeUnit unit) {
  const DType dtype = Timestamp::dtype(unit, nullptr, Nullability::NonNullable);
  return Scalar::extension(dtype.as_extension(), Scalar::primitive(PValue(value), PType::I64, Nullability::NonNullable));
}

}  // namespace sample_detail

inline std::vector<conformance::Sample> conformance_samples() {
  constexpr int64_t kDayMs = 86'400'000;
  return {
      {"ms around the epoch with nulls",
       [](ExecutionCtx& ctx) {
         std::vector<int64_t> values;
         std::vector<bool> valid;
         for (int64_t i = 0; i < 24; ++i) {
           values.push_back((i - 8) * kDayMs / 3 + i * 1'237);
           valid.push_back(i % 5 != 2);
         }
         return sample_detail::encoded(values, valid, TimeUnit::Milliseconds, nullptr, ctx);
       }},
      {"ns with a zone",
       [](ExecutionCtx& ctx) {
         std::vector<int64_t> values;
         for (int64_t i = 0; i < 17; ++i) values.push_back(1'700'000'000'123'456'789 + i * 3'600'000'000'017);
         return sample_detail::encoded(values, {}, TimeUnit::Nanoseconds,
                                       std::make_shared<const std::string>("Europe/Paris"), ctx);
       }},
      {"s date only",
       [](ExecutionCtx& ctx) {
         std::vector<int64_t> values;
         for (int64_t i = 0; i < 12; ++i) values.push_back((19'000 + i % 4) * 86'400);
         return sample_detail::encoded(values, {}, TimeUnit::Seconds, nullptr, ctx);
       }},
      {"us no rows", [](ExecutionCtx& ctx) { return sample_detail::encoded({}, {}, TimeUnit::Microseconds, nullptr, ctx); }},
      {"ns before the epoch inside the second",
       [](ExecutionCtx& ctx) {
         std::vector<int64_t> values;
         for (int64_t i = 0; i < 15; ++i) values.push_back(-1 - i * 86'400'000'000'123LL);
         return sample_detail::encoded(values, {}, TimeUnit::Nanoseconds, nullptr, ctx);
       }},
      {"ms far from the epoch",
       [](ExecutionCtx& ctx) {
         std::vector<int64_t> values = {-(int64_t{1} << 45), (int64_t{1} << 45), 0, -1, 1, 253'402'100'000'000};
         return sample_detail::encoded(values, {true, true, false, true, true, true}, TimeUnit::Milliseconds, nullptr, ctx);
       }},
      {"s all null",
       [](ExecutionCtx& ctx) {
         return sample_detail::encoded(std::vector<int64_t>(5, 86'400), std::vector<bool>(5, false), TimeUnit::Seconds, nullptr, ctx);
       }},
      {"s seconds of a whole day and of the other sign",
       [](ExecutionCtx&) {
         // Rows 86400, -5, 172805, 3, 86399 (null), 0 and 86400.
         return sample_detail::parts<int16_t, int32_t, int8_t>({0, 1, 2, 0, 1, 0, 1}, {86'400, -86'405, 5, 3, -1, 0, 0},
                                                               {0, 0, 0, 0, 0, 0, 0}, TimeUnit::Seconds,
                                                               {true, true, true, true, false, true, true});
       },
       {sample_detail::instant(86'400, TimeUnit::Seconds), sample_detail::instant(0, TimeUnit::Seconds)}},
      {"ms varying parts of one instant",
       [](ExecutionCtx&) {
         // Every row is 86,400,000.
         return sample_detail::parts<uint8_t, int32_t, int16_t>({0, 1, 0, 2}, {86'400, 0, 86'399, -86'400}, {0, 0, 1'000, 0},
                                                                TimeUnit::Milliseconds);
       }},
      {"ms subseconds of a whole second before the epoch",
       [](ExecutionCtx&) {
         // Rows -2000, -1000 and 999: subseconds outside one second.
         return sample_detail::parts<int8_t, int8_t, int16_t>({0, 0, 0}, {-1, 0, 0}, {-1'000, -1'000, 999}, TimeUnit::Milliseconds);
       }},
      {"ns midnights whose sums wrap",
       [](ExecutionCtx&) {
         const DType dtype = Timestamp::dtype(TimeUnit::Nanoseconds, nullptr, Nullability::NonNullable);
         const Scalar zero = Scalar::primitive<uint8_t>(0, Nullability::NonNullable);
         return DateTimePartsArray::try_new(dtype, test::prim<int32_t>({200'000, -200'000, 1, 106'751}, Validity::non_nullable()),
                                            ConstantArray::make(zero, 4), ConstantArray::make(zero, 4));
       },
       {sample_detail::instant(86'400'000'000'000, TimeUnit::Nanoseconds),
        sample_detail::instant(-86'400'000'000'000, TimeUnit::Nanoseconds)}},
  };
}

}  // namespace tarnel::datetime_parts
