/*
 * Turns trace callbacks into plain vectors that a test can read back. Constructing the object
 * installs it as the receiver and destroying it clears the receiver, so its lifetime bounds the
 * recording. Span callbacks find their record through a map from id to position in `spans`, and
 * closing a span removes nothing, so the records can be read afterwards.
 */
#pragma once
// A trace receiver for the compressor's tests: records what it is shown,
// within the level and target it asks for, while it is installed.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarnel/compressor/trace.hpp"

namespace tarnel::compressor::test {

class RecordingReceiver final : public trace::Receiver {
 public:
  struct SpanRecord {
    std::string name, target;
    trace::Level level;
    std::vector<std::string> declared;
    std::map<std::string, trace::Value> values;  // given at opening or recorded later
  };
  struct EventRecord {
    std::string target;
    trace::Level level;
    std::map<std::string, trace::Value> fields;
  };

  explicit RecordingReceiver(trace::Level max = trace::Level::Trace, std::optional<std::string> only_target = {})
      : max_(max), only_target_(std::move(only_target)) {
    trace::set_receiver(this);
  }
  // Clears the receiver without putting an earlier one back, so two recorders must not overlap.
  ~RecordingReceiver() override { trace::set_receiver(nullptr); }
  // The installed pointer is this object's address, and a copy's destructor would clear it while
  // the first object still records.
  RecordingReceiver(const RecordingReceiver&) = delete;
  RecordingReceiver& operator=(const RecordingReceiver&) = delete;

  trace::Level max_level() const override { return max_; }
  // Matches the whole target, not a prefix; with no target given, everything passes. The level is
  // ignored here because max_level() states that limit.
  bool enabled(std::string_view target, trace::Level) const override {
    return !only_target_ || target == *only_target_;
  }
  void span_opened(uint64_t id, const trace::SpanInfo& info, const std::vector<trace::Field>& fields) override {
    std::lock_guard lock(mutex);
    SpanRecord record{std::string(info.name), std::string(info.target), info.level, {}, {}};
    for (std::string_view name : info.fields) record.declared.emplace_back(name);
    for (const trace::Field& f : fields) record.values.emplace(f.name, f.value);
    // Taken before the push, so the size is the new record's position: 0 for the first span.
    index_[id] = spans.size();
    spans.push_back(std::move(record));
  }
  void span_recorded(uint64_t id, const trace::Field& field) override {
    std::lock_guard lock(mutex);
    // at() throws for an id that was never opened. A repeated name replaces the earlier value
    // here, while emplace at opening keeps the first.
    spans[index_.at(id)].values.insert_or_assign(field.name, field.value);
  }
  void span_closed(uint64_t) override {}
  void event(std::string_view target, trace::Level level, const std::vector<trace::Field>& fields) override {
    std::lock_guard lock(mutex);
    EventRecord record{std::string(target), level, {}};
    for (const trace::Field& f : fields) record.fields.emplace(f.name, f.value);
    events.push_back(std::move(record));
  }

  std::vector<std::string> span_names() const {
    std::vector<std::string> out;
    for (const SpanRecord& s : spans) out.push_back(s.name);
    return out;
  }
  std::vector<std::string> event_messages() const {
    std::vector<std::string> out;
    // Throws if an event has no "message" field or holds something other than a string there.
    for (const EventRecord& e : events) out.push_back(std::get<std::string>(e.fields.at("message")));
    return out;
  }

  mutable std::mutex mutex;
  std::vector<SpanRecord> spans;
  std::vector<EventRecord> events;

 private:
  trace::Level max_;
  std::optional<std::string> only_target_;
  std::map<uint64_t, size_t> index_;
};

}  // namespace tarnel::compressor::test
