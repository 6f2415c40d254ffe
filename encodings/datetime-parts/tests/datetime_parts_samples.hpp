#pragma once
// The date-time parts family's samples for the conformance suite: instants on
// both sides of the epoch in milliseconds with nulls, nanoseconds with a
// zone, a date-only column in seconds, and no rows.
// What a valid file may hold that our writer never makes comes next: instants before the
// epoch inside a second, far from it on both sides, and all rows null.

#include <memory>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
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
  };
}

}  // namespace tarnel::datetime_parts
