/*
 * Passes spans and events to a single process-wide receiver, or drops them when none is installed
 * or it does not want them. Opening a span or sending an event goes through one filter, level
 * first and then the receiver's own answer. A span that was filtered out has id 0, and its later
 * calls do nothing. The receiver is held as a raw pointer and never deleted here.
 */
#include "tarnel/compressor/trace.hpp"

#include <algorithm>
#include <atomic>

namespace tarnel::compressor::trace {
namespace {

std::atomic<Receiver*> g_receiver{nullptr};
// The installed receiver's most verbose level; 0 while none is installed.
std::atomic<uint8_t> g_max_level{0};
// Starts at 1 because id 0 marks an inert span.
std::atomic<uint64_t> g_next_span{1};

// The receiver when it wants `target` at `level`, else null.
Receiver* interested(std::string_view target, Level level) {
  if (static_cast<uint8_t>(level) > g_max_level.load(std::memory_order_relaxed)) return nullptr;
  // Acquire pairs with the release in set_receiver, so the receiver's setup is visible here. The
  // level may be stale, hence the null check.
  Receiver* receiver = g_receiver.load(std::memory_order_acquire);
  if (receiver == nullptr || !receiver->enabled(target, level)) return nullptr;
  return receiver;
}

}  // namespace

void set_receiver(Receiver* receiver) {
  g_max_level.store(0, std::memory_order_relaxed);
  g_receiver.store(receiver, std::memory_order_release);
  if (receiver != nullptr) g_max_level.store(static_cast<uint8_t>(receiver->max_level()), std::memory_order_relaxed);
}

bool enabled(std::string_view target, Level level) { return interested(target, level) != nullptr; }

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    // With id 3 here and 7 in other, this span takes 7, other is left with 0, and closing reports
    // the end of 3 when the block exits.
    Span closing(std::exchange(id_, std::exchange(other.id_, 0)), info_);
    info_ = other.info_;
  }
  return *this;
}

Span::~Span() {
  if (id_ == 0) return;
  // The filter is not asked again, so a span that was opened still closes if the level has changed
  // since.
  if (Receiver* receiver = g_receiver.load(std::memory_order_acquire)) receiver->span_closed(id_);
}

void Span::record(Field field) const {
  if (id_ == 0) return;
  if (std::find(info_->fields.begin(), info_->fields.end(), field.name) == info_->fields.end()) return;
  if (Receiver* receiver = g_receiver.load(std::memory_order_acquire)) receiver->span_recorded(id_, field);
}

Span span(const SpanInfo& info, std::initializer_list<Field> fields) {
  Receiver* receiver = interested(info.target, info.level);
  if (receiver == nullptr) return Span();
  const uint64_t id = g_next_span.fetch_add(1, std::memory_order_relaxed);
  receiver->span_opened(id, info, std::vector<Field>(fields));
  return Span(id, &info);
}

void event(Level level, std::initializer_list<Field> fields) { event(kTarget, level, fields); }

void event(std::string_view target, Level level, std::initializer_list<Field> fields) {
  Receiver* receiver = interested(target, level);
  if (receiver == nullptr) return;
  receiver->event(target, level, std::vector<Field>(fields));
}

}  // namespace tarnel::compressor::trace
