#include "tarnel/compressor/trace.hpp"

#include <atomic>

namespace tarnel::compressor::trace {
namespace {

std::atomic<Receiver*> g_receiver{nullptr};
std::atomic<uint64_t> g_next_span{1};

}  // namespace

void set_receiver(Receiver* receiver) { g_receiver.store(receiver, std::memory_order_release); }

bool enabled(Level level) {
  Receiver* receiver = g_receiver.load(std::memory_order_acquire);
  return receiver != nullptr && receiver->enabled(level);
}

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    Span closing(std::exchange(id_, std::exchange(other.id_, 0)));
  }
  return *this;
}

Span::~Span() {
  if (id_ == 0) return;
  if (Receiver* receiver = g_receiver.load(std::memory_order_acquire)) receiver->span_closed(id_);
}

void Span::record(Field field) const {
  if (id_ == 0) return;
  if (Receiver* receiver = g_receiver.load(std::memory_order_acquire)) receiver->span_recorded(id_, field);
}

Span span(std::string_view name, std::initializer_list<Field> fields) {
  Receiver* receiver = g_receiver.load(std::memory_order_acquire);
  if (receiver == nullptr || !receiver->enabled(Level::Debug)) return Span();
  const uint64_t id = g_next_span.fetch_add(1, std::memory_order_relaxed);
  receiver->span_opened(id, name, std::vector<Field>(fields));
  return Span(id);
}

void event(Level level, std::initializer_list<Field> fields) { event(kTarget, level, fields); }

void event(std::string_view target, Level level, std::initializer_list<Field> fields) {
  Receiver* receiver = g_receiver.load(std::memory_order_acquire);
  if (receiver == nullptr || !receiver->enabled(level)) return;
  receiver->event(target, level, std::vector<Field>(fields));
}

}  // namespace tarnel::compressor::trace
