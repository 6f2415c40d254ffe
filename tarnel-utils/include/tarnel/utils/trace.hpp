#pragma once
// Trace points: spans and events with a target, a level and named fields;
// each module emits under a target named after it (the compressor's
// "tarnel_compressor::encode", the file reader's its parts, the Arrow
// export's "tarnel_array::arrow::session"). Nothing is recorded unless a receiver is
// installed; a trace point first compares its level with the most verbose
// level the receiver may want, then asks the receiver whether it wants that
// target at that level, and only then builds its fields: they are given as a
// callable, so a trace point nobody wants formats nothing.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace tarnel::trace {

// Lower is more severe; a receiver's `max_level` is the most verbose it records.
enum class Level : uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

using Value = std::variant<uint64_t, double, bool, std::string>;

struct Field {
  std::string name;
  Value value;

  Field(std::string_view n, uint64_t v) : name(n), value(v) {}
  Field(std::string_view n, double v) : name(n), value(v) {}
  Field(std::string_view n, bool v) : name(n), value(v) {}
  Field(std::string_view n, std::string_view v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, const char* v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
};

// What a span is, fixed where it is written: its name, target and level, and
// every field it may carry, in declaration order. Fields not given when the
// span opens are declared empty and may be recorded later.
struct SpanInfo {
  std::string_view name;
  std::string_view target;
  Level level;
  std::span<const std::string_view> fields;
};

// What a host installs to see the trace points. Calls may come from any thread.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // The most verbose level it may want; read once when it is installed.
  virtual Level max_level() const { return Level::Trace; }
  // Whether it wants the trace points of `target` at `level`.
  virtual bool enabled(std::string_view target, Level level) const = 0;
  // `fields`: the values given at opening, each one of `info.fields`.
  virtual void span_opened(uint64_t span_id, const SpanInfo& info, const std::vector<Field>& fields) = 0;
  virtual void span_recorded(uint64_t span_id, const Field& field) = 0;
  virtual void span_closed(uint64_t span_id) = 0;
  virtual void event(std::string_view target, Level level, const std::vector<Field>& fields) = 0;
};

// Installs `receiver` (none: nullptr) for the whole process; the caller keeps it alive.
void set_receiver(Receiver* receiver);

namespace detail {
// The installed receiver's most verbose level; 0 while none is installed.
extern std::atomic<uint8_t> g_max_level;
// The receiver when it wants `target` at `level` (asked after the level test).
Receiver* interested(std::string_view target, Level level);
}  // namespace detail

// The first, inline test of every trace point.
inline bool level_enabled(Level level) {
  return static_cast<uint8_t>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}

// Whether a trace point of `target` at `level` would be recorded.
inline bool enabled(std::string_view target, Level level) {
  return level_enabled(level) && detail::interested(target, level) != nullptr;
}

// An open span, closed when destroyed; a disabled span records nothing.
class Span {
 public:
  Span() = default;
  Span(uint64_t id, const SpanInfo* info) : id_(id), info_(info) {}
  Span(Span&& other) noexcept : id_(std::exchange(other.id_, 0)), info_(other.info_) {}
  Span& operator=(Span&& other) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span();

  bool is_enabled() const { return id_ != 0; }
  // A field the span does not declare is skipped.
  void record(Field field) const;

 private:
  uint64_t id_ = 0;
  const SpanInfo* info_ = nullptr;
};

using Fields = std::vector<Field>;

namespace detail {
Span open_span(Receiver& receiver, const SpanInfo& info, const Fields& fields);
}  // namespace detail

// Opens the span `info` (which must outlive it) with the values `make_fields`
// returns (a `Fields`); it is called only when the span is wanted.
template <class MakeFields>
Span span(const SpanInfo& info, MakeFields&& make_fields) {
  if (!level_enabled(info.level)) return Span();
  Receiver* receiver = detail::interested(info.target, info.level);
  if (receiver == nullptr) return Span();
  return detail::open_span(*receiver, info, std::forward<MakeFields>(make_fields)());
}

inline Span span(const SpanInfo& info) {
  return span(info, [] { return Fields(); });
}

// An event under `target`, its fields built only when it is wanted.
template <class MakeFields>
void event(std::string_view target, Level level, MakeFields&& make_fields) {
  if (!level_enabled(level)) return;
  Receiver* receiver = detail::interested(target, level);
  if (receiver == nullptr) return;
  receiver->event(target, level, std::forward<MakeFields>(make_fields)());
}

// An event whose one field is its message, formatted only when it is wanted.
template <class... Args>
void message(std::string_view target, Level level, fmt::format_string<Args...> format, Args&&... args) {
  event(target, level, [&] { return Fields{{"message", fmt::format(format, std::forward<Args>(args)...)}}; });
}

}  // namespace tarnel::trace
