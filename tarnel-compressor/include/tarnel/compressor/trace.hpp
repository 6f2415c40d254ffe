#pragma once
// Trace points: spans and events with a target, a level and named fields
// (the compressor's target is "tarnel_compressor::encode"; the file
// reader's name its parts). Nothing is recorded unless a receiver is
// installed; a trace point first compares its level with the most verbose
// level the receiver may want, then asks the receiver whether it wants that
// target at that level, and only then formats its fields.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnel::compressor::trace {

inline constexpr std::string_view kTarget = "tarnel_compressor::encode";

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
// Whether a trace point of `target` at `level` would be recorded.
bool enabled(std::string_view target, Level level);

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

// Opens the span `info` (which must outlive it) with the given values.
Span span(const SpanInfo& info, std::initializer_list<Field> fields = {});
// An event under the compressor's target.
void event(Level level, std::initializer_list<Field> fields);
void event(std::string_view target, Level level, std::initializer_list<Field> fields);

}  // namespace tarnel::compressor::trace
