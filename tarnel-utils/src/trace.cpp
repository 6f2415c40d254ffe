/*
 * Hands span events to one process-wide receiver, held in an atomic pointer. open_span draws a
 * fresh id and announces it, and the Span later reports its records and its close under that id.
 * These reports load the pointer anew, and id 0 marks a span that reports nothing.
 */
#include "tarnel/utils/trace.hpp"

#include <algorithm>
#include <atomic>

namespace tarnel::trace {
namespace {

std::atomic<Receiver*> g_receiver{nullptr};
std::atomic<uint64_t> g_next_span{1};

}  // namespace

namespace detail {

std::atomic<uint8_t> g_max_level{0};

Receiver* interested(std::string_view target, Level level) {
  Receiver* receiver = g_receiver.load(std::memory_order_acquire);
  if (receiver == nullptr || !receiver->enabled(target, level)) return nullptr;
  return receiver;
}

Span open_span(Receiver& receiver, const SpanInfo& info, const Fields& fields) {
  const uint64_t id = g_next_span.fetch_add(1, std::memory_order_relaxed);
  receiver.span_opened(id, info, fields);
  return Span(id, &info);
}

}  // namespace detail

using detail::g_max_level;

void set_receiver(Receiver* receiver) {
  // The level is 0 while the pointer changes and stays 0 when the receiver is null.
  g_max_level.store(0, std::memory_order_relaxed);
  g_receiver.store(receiver, std::memory_order_release);
  if (receiver != nullptr) g_max_level.store(static_cast<uint8_t>(receiver->max_level()), std::memory_order_relaxed);
}

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    // This temporary takes over the old id and closes it at the end of the block; other is left
    // with id 0.
    Span closing(std::exchange(id_, std::exchange(other.id_, 0)), info_);
    info_ = other.info_;
  }
  return *this;
}

Span::~Span() {
  if (id_ == 0) return;
  if (Receiver* receiver = g_receiver.load(std::memory_order_acquire)) receiver->span_closed(id_);
}

void Span::record(Field field) const {
  if (id_ == 0) return;
  if (std::find(info_->fields.begin(), info_->fields.end(), field.name) == info_->fields.end()) return;
  if (Receiver* receiver = g_receiver.load(std::memory_order_acquire)) receiver->span_recorded(id_, field);
}

}  // namespace tarnel::trace
