/*
 * Installs itself as the trace receiver on construction and clears that slot on destruction, so
 * events are collected between the two. Each event is split into its message and remaining fields,
 * then stored under a mutex that events() also takes. Spans are ignored.
 */
#pragma once
// Records the trace events of the code under test while it lives (one at a
// time: the receiver is process-wide).

#include <mutex>
#include <string>
#include <vector>

#include <tarnel/utils/trace.hpp>

namespace tarnel::testing {

class TraceRecorder final : public ::tarnel::trace::Receiver {
 public:
  struct Event {
    std::string target;
    std::string message;
    std::vector<::tarnel::trace::Field> fields;  // without the message
  };

  TraceRecorder() { ::tarnel::trace::set_receiver(this); }
  ~TraceRecorder() override { ::tarnel::trace::set_receiver(nullptr); }
  TraceRecorder(const TraceRecorder&) = delete;
  // A copy's destructor would clear the receiver while the original still lives.
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  bool enabled(std::string_view, ::tarnel::trace::Level) const override { return true; }
  void span_opened(uint64_t, const ::tarnel::trace::SpanInfo&,
                   const std::vector<::tarnel::trace::Field>&) override {}
  void span_recorded(uint64_t, const ::tarnel::trace::Field&) override {}
  void span_closed(uint64_t) override {}
  void event(std::string_view target, ::tarnel::trace::Level,
             const std::vector<::tarnel::trace::Field>& fields) override {
    Event e{std::string(target), {}, {}};
    for (const ::tarnel::trace::Field& f : fields) {
      if (f.name == "message") {
        // The message field must hold a string, or std::get throws; without such a field, message
        // stays empty.
        e.message = std::get<std::string>(f.value);
      } else {
        e.fields.push_back(f);
      }
    }
    // The event is assembled before locking, so threads contend just for the append.
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }

  std::vector<Event> events() const {
    // Returns a copy, so the caller can iterate while further events arrive.
    const std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace tarnel::testing
