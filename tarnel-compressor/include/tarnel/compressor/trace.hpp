#pragma once
// Trace points: spans and events with named fields, each event under a
// target (the compressor's is "tarnel_compressor::encode"; the file reader's
// name its parts). Nothing is recorded unless a receiver is installed;
// without one every trace point costs one atomic load.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnel::compressor::trace {

inline constexpr std::string_view kTarget = "tarnel_compressor::encode";

enum class Level : uint8_t { Error = 1, Debug = 4, Trace = 5 };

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

// What a host installs to see the trace points. Calls may come from any thread.
class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual bool enabled(Level level) const = 0;
  virtual void span_opened(uint64_t span_id, std::string_view name, const std::vector<Field>& fields) = 0;
  virtual void span_recorded(uint64_t span_id, const Field& field) = 0;
  virtual void span_closed(uint64_t span_id) = 0;
  virtual void event(std::string_view target, Level level, const std::vector<Field>& fields) = 0;
};

// Installs `receiver` (none: nullptr) for the whole process; the caller keeps it alive.
void set_receiver(Receiver* receiver);
bool enabled(Level level);

// An open span, closed when destroyed; a disabled span records nothing.
class Span {
 public:
  Span() = default;
  explicit Span(uint64_t id) : id_(id) {}
  Span(Span&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  Span& operator=(Span&& other) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span();

  bool is_enabled() const { return id_ != 0; }
  void record(Field field) const;

 private:
  uint64_t id_ = 0;
};

Span span(std::string_view name, std::initializer_list<Field> fields = {});
// An event under the compressor's target.
void event(Level level, std::initializer_list<Field> fields);
void event(std::string_view target, Level level, std::initializer_list<Field> fields);

}  // namespace tarnel::compressor::trace
