/*
 * Implements timestamps as an extension type over an i64 count since the Unix epoch, with a unit
 * and an optional timezone as metadata. The options are serialized as a unit byte, a two-byte
 * length and the zone name. Values are validated and displayed through
 * TemporalMetadata::to_datetime, which supplies seconds, nanoseconds and the zone's offset.
 * Coercion and supertypes need equal zones, because the zone is part of the type and not of the
 * value.
 */
#include "tarnel/array/dtype/temporal/timestamp.hpp"

#include <fmt/format.h>

#include "tarnel/array/dtype/temporal/temporal_metadata.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"
#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/utf8.hpp"
#include "temporal_common.hpp"

namespace tarnel {

using namespace temporal_detail;

namespace {

constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kMinSeconds = kMinDays * kSecondsPerDay;
// Exclusive end, the first second after the last day that can be displayed.
constexpr int64_t kEndSeconds = (kMaxDays + 1) * kSecondsPerDay;

bool same_zone(const TimestampOptions& a, const TimestampOptions& b) {
  // Two absent zones match, while an absent one never matches a named one. Names are compared as
  // text, so two aliases of the same zone count as different.
  if (!a.tz || !b.tz) return !a.tz && !b.tz;
  return *a.tz == *b.tz;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction]" of a count of seconds within the civil range.
void fmt_civil_datetime(int64_t seconds, uint32_t nanos, std::string& out) {
  // Floor division and its remainder keep the two halves consistent before 1970: second -1 is day
  // -1 and second 86,399, written 1969-12-31T23:59:59.
  fmt_civil_date(floor_div(seconds, kSecondsPerDay), out);
  out += 'T';
  fmt_time_of_day(floor_mod(seconds, kSecondsPerDay), nanos, out);
}

void fmt_offset(int64_t offset, std::string& out) {
  const char sign = offset < 0 ? '-' : '+';
  // The parts are taken from the magnitude, as division of a negative offset would give negative
  // hours and minutes: -18,000 reads -05:00. Seconds appear only when present, so 561 reads
  // +00:09:21.
  const int64_t a = offset < 0 ? -offset : offset;
  out += fmt::format("{}{:02}:{:02}", sign, a / 3600, a / 60 % 60);
  if (a % 60 != 0) out += fmt::format(":{:02}", a % 60);
}

}  // namespace

bool operator==(const TimestampOptions& a, const TimestampOptions& b) {
  return a.unit == b.unit && same_zone(a, b);
}

void TimestampOptions::fmt_debug(DebugWriter& w) const {
  // Copies the name into an optional so that the debug output shows the text or its absence, not a
  // pointer.
  const std::optional<std::string> zone = tz ? std::optional<std::string>(*tz) : std::nullopt;
  w.record("TimestampOptions").field("unit", unit).field("tz", zone).finish();
}

Id Timestamp::id() {
  static constinit IdCell cell{"tarnel.timestamp"};
  return Id::intern_static(cell);
}

// Storage is i64 whatever the unit, so the check on it cannot fail here; deserialize makes the
// same check on storage it is handed.
DType Timestamp::dtype(TimeUnit unit, std::shared_ptr<const std::string> tz, Nullability n) {
  TimestampOptions options{unit, std::move(tz)};
  DType storage = DType::primitive(PType::I64, n);
  tarnel_expect(check_storage_dtype(storage), "failed to create timestamp dtype");
  return DType::extension(TimestampDType::make(std::move(storage), std::move(options)));
}

TarnelResult<void> Timestamp::check_storage_dtype(const DType& storage) {
  if (!storage.is_primitive() || storage.as_ptype() != PType::I64)
    return TarnelError::other("Timestamp storage dtype must be i64");
  return {};
}

TarnelResult<TimestampOptions> TimestampOptions::deserialize(std::span<const uint8_t> metadata) {
  if (metadata.size() < 3)
    return TarnelError::other(fmt::format("Timestamp metadata must have at least 3 bytes, got {}", metadata.size()));
  TN_ASSIGN_OR_RETURN(TimeUnit unit, time_unit_try_from_u8(metadata[0]));
  // The length is little-endian, as serialize writes it: bytes 0x2C and 0x01 give 44 + 256 = 300.
  // A length of 0 means no timezone.
  const size_t tz_len = static_cast<size_t>(metadata[1]) | static_cast<size_t>(metadata[2]) << 8;
  if (tz_len == 0) return TimestampOptions{unit, nullptr};
  // The subtraction cannot wrap, because at least three bytes were required above. Without this
  // test the subspan could run past the end of the metadata.
  if (metadata.size() - 3 < tz_len)
    return TarnelError::other(
        fmt::format("Timestamp metadata is truncated: declared timezone length {} but only {} bytes available", tz_len,
                    metadata.size() - 3));
  const std::span<const uint8_t> name = metadata.subspan(3, tz_len);
  if (const std::optional<Utf8Error> err = validate_utf8(name))
    return TarnelError::other(fmt::format("timezone is not valid utf8 string: invalid utf-8 sequence from index {}",
                                          err->valid_up_to));
  return TimestampOptions{unit, std::make_shared<const std::string>(name.begin(), name.end())};
}

TarnelResult<ExtDTypeRef> Timestamp::deserialize(std::span<const uint8_t> metadata, DType storage) {
  TN_ASSIGN_OR_RETURN(TimestampOptions options, TimestampOptions::deserialize(metadata));
  TN_TRY(check_storage_dtype(storage));
  return ExtDTypeRef(TimestampDType::make(std::move(storage), std::move(options)));
}

void Timestamp::fmt_metadata(const TimestampOptions& options, std::string& out) {
  out += time_unit_display(options.unit);
  if (options.tz) out += fmt::format(", tz={}", *options.tz);
}

void Timestamp::hash_metadata(const TimestampOptions& options, Hasher& h) {
  h.write_u8(time_unit_code(options.unit));
  // The flag separates an absent zone from a present one before any text is hashed. Hashing the
  // text and not the pointer keeps the hash in step with operator==, which compares names by
  // content.
  h.write_usize(options.tz ? 1 : 0);
  if (options.tz) h.write_str(*options.tz);
}

TarnelResult<std::vector<uint8_t>> TimestampOptions::serialize(const TimestampOptions& options) {
  const size_t tz_len = options.tz ? options.tz->size() : 0;
  // The length field has two bytes, so a longer name is refused instead of being cut to its low 16
  // bits.
  if (tz_len > 0xFFFF)
    return TarnelError::other(fmt::format("tz did not fit in u16: {} bytes exceed 65535", tz_len));
  std::vector<uint8_t> bytes{time_unit_code(options.unit), static_cast<uint8_t>(tz_len & 0xFF),
                             static_cast<uint8_t>(tz_len >> 8)};
  if (options.tz) bytes.insert(bytes.end(), options.tz->begin(), options.tz->end());
  return bytes;
}

TarnelResult<void> Timestamp::validate_value(const TimestampDType& self, const ScalarValue& value) {
  TN_TRY(TemporalMetadata::to_datetime(self.metadata(), value));
  return {};
}

void Timestamp::fmt_value(const TimestampDType& self, const ScalarValue& value, std::string& out) {
  TarnelResult<TimestampDateTime> dt = TemporalMetadata::to_datetime(self.metadata(), value);
  if (!dt) return fmt_unpack_error(value, self.id(), out);
  // Without a zone the instant is written as UTC. to_datetime has already kept it inside the civil
  // range, so no further check is needed.
  if (!dt->tz) {
    fmt_civil_datetime(dt->seconds, dt->nanos, out);
    out += 'Z';
    return;
  }
  // The range of instants keeps every local time within the civil years.
  const int64_t local = dt->seconds + dt->offset;
  // fmt_civil_date needs a day in range, so the shifted time is tested again. Second 0 in
  // Europe/Paris has an offset of 3,600 and reads 1970-01-01T01:00:00+01:00[Europe/Paris].
  if (local < kMinSeconds || local >= kEndSeconds) return fmt_unpack_error(value, self.id(), out);
  fmt_civil_datetime(local, dt->nanos, out);
  fmt_offset(dt->offset, out);
  out += fmt::format("[{}]", *dt->tz);
}

bool Timestamp::can_coerce_from(const TimestampDType& self, const DType& other) {
  const TimestampDType* o = as_kind<Timestamp>(other);
  // Only an equal or coarser unit is accepted, so a conversion multiplies the count and drops no
  // digits.
  return o != nullptr && same_zone(self.metadata(), o->metadata()) &&
         time_unit_code(o->metadata().unit) >= time_unit_code(self.metadata().unit) &&
         nullability_admits(self.storage_dtype(), o->storage_dtype());
}

std::optional<DType> Timestamp::least_supertype(const TimestampDType& self, const DType& other) {
  const TimestampDType* o = as_kind<Timestamp>(other);
  if (o == nullptr || !same_zone(self.metadata(), o->metadata())) return std::nullopt;
  const Nullability n = self.storage_dtype().nullability() | o->storage_dtype().nullability();
  // The zones are equal by now, so either side's name would do. Seconds with nanoseconds gives
  // nanoseconds in that zone.
  return dtype(finer_time_unit(self.metadata().unit, o->metadata().unit), self.metadata().tz, n);
}

}  // namespace tarnel
