/*
 * Builds errors, adds context to them, shares them and turns them into text. Each error owns one
 * heap body whose kind decides which fields are set. A context body owns the error it wraps and a
 * shared body holds a counted reference to a cell, so errors form a chain whose innermost link
 * carries the backtrace and any source. Inspection and rendering follow that chain. A move takes
 * the body along, so a moved-from error must not be inspected until it is assigned again.
 */
#include "tarnel/error/error.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace tarnel {

// The readers below go by `kind` and dereference its fields unchecked: NotImplemented and
// MismatchedTypes need both messages, Context needs `message` and `inner`, Shared needs `shared`.
// A new way of building a body has to fill them.
struct ErrorBody {
  ErrorKind kind;
  std::optional<ErrorMessage> message;   // message kinds, first message of the two-message kinds, context
  std::optional<ErrorMessage> message2;  // NotImplemented's target, MismatchedTypes' actual type
  uint64_t index = 0, start = 0, end = 0;
  std::unique_ptr<ErrorSource> wrapped;  // wrapped or foreign error
  std::unique_ptr<Backtrace> backtrace;
  std::optional<TarnelError> inner;      // Context
  SharedError::Cell* shared = nullptr;   // Shared: one counted reference

  explicit ErrorBody(ErrorKind k) : kind(k) {}
  // Defined after Cell, because giving up the shared reference may delete a Cell, which is still
  // incomplete here.
  ~ErrorBody();
};

// The count starts at 1 for the SharedError that makes the cell. Each copy and each Shared body
// adds one, and whoever gives up the last one deletes the cell.
struct SharedError::Cell {
  std::atomic<uint64_t> refs{1};
  TarnelError error;
  explicit Cell(TarnelError e) : error(std::move(e)) {}
};

namespace {

// Relaxed order is enough, since the caller can reach the cell only through a reference that keeps
// it alive.
void retain(SharedError::Cell* cell) {
  uint64_t before = cell->refs.fetch_add(1, std::memory_order_relaxed);
  // fetch_add returns the count before the addition. If that was the maximum, the count has just
  // wrapped to 0, and later releases could delete a cell still in use.
  if (before == std::numeric_limits<uint64_t>::max()) tarnel_stop("shared error reference count overflow");
}

// Null is accepted, as bodies of other kinds and a SharedError already released hold no cell. A
// previous count of 1 means this was the last reference; acquire-release order makes other
// threads' use of the cell finish before the delete.
void release_cell(SharedError::Cell* cell) {
  if (cell != nullptr && cell->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete cell;
}

// For the errors that start a chain. Context and Shared bodies are made without this, so that the
// trace found for a chain is the one taken where the innermost error arose.
std::unique_ptr<ErrorBody> body_with_backtrace(ErrorKind kind) {
  auto body = std::make_unique<ErrorBody>(kind);
  body->backtrace = Backtrace::capture();
  return body;
}

// Context and Shared have no prefix of their own: a context's text starts with its message, a
// shared error's with the body of the error in the cell.
std::string_view prefix_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Other: return "Other error: ";
    case ErrorKind::External: return "External error: ";
    case ErrorKind::OutOfBounds: return "Out of bounds error: ";
    case ErrorKind::Compute: return "Compute error: ";
    case ErrorKind::InvalidArgument: return "Invalid argument error: ";
    case ErrorKind::Serialization: return "Serde error: ";
    case ErrorKind::NotImplemented: return "Not implemented error: ";
    case ErrorKind::MismatchedTypes: return "Mismatched types error: ";
    case ErrorKind::AssertionFailed: return "Assertion failed error: ";
    case ErrorKind::Context: return "";
    case ErrorKind::Shared: return "";
    case ErrorKind::Arrow: return "Arrow error: ";
    case ErrorKind::FlatBuffers: return "Flat buffers error: ";
    case ErrorKind::Fmt: return "Fmt: ";
    case ErrorKind::Io: return "Io: ";
    case ErrorKind::ObjectStore: return "Object store error: ";
    case ErrorKind::DateTime: return "date error: ";
    case ErrorKind::Join: return "asio join error:";
    case ErrorKind::TryFromInt: return "Try from int error:";
    case ErrorKind::Protobuf: return "Protobuf error:";
  }
  return "";
}

}  // namespace

ErrorBody::~ErrorBody() { release_cell(shared); }

// ---- ErrorMessage ---------------------------------------------------------

bool panic_on_err_enabled() {
  // Read once, at the first message made: changing the variable later has no effect. Only the
  // exact value "1" switches it on.
  static const bool enabled = [] {
    const char* value = std::getenv("TARNEL_PANIC_ON_ERR");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

namespace {
[[noreturn]] void stop_at_error_message(std::string_view text) {
  std::string report(text);
  report += "\nBacktrace:\n";
  // capture() returns an object even when traces are off or unsupported, so it needs no null
  // check. Whether it holds real frames depends on TARNEL_BACKTRACE, not on the switch that led
  // here.
  report += Backtrace::capture()->text();
  tarnel_stop(report);
}
}  // namespace

// Both overloads test the switch before a message exists, so with it on the process ends where the
// error would have been made. wrapped() makes no ErrorMessage, so errors such as Io or Arrow are
// not stopped this way.
ErrorMessage ErrorMessage::make(Static text) {
  if (panic_on_err_enabled()) stop_at_error_message(text.text);
  return ErrorMessage(text.text);
}

ErrorMessage ErrorMessage::make(std::string text) {
  if (panic_on_err_enabled()) stop_at_error_message(text);
  return ErrorMessage(std::move(text));
}

std::string_view ErrorMessage::view() const {
  // The alternative is taken by reference so that a held string is viewed in place; a copy would
  // leave the view dangling. The view is good only while this message lives unchanged.
  return std::visit([](const auto& t) { return std::string_view(t); }, text_);
}

// ---- construction -----------------------------------------------------------

TarnelError::TarnelError(std::unique_ptr<ErrorBody> body) : body_(std::move(body)) {}
// Defaulted here rather than in the class because destroying the body needs ErrorBody to be
// complete.
TarnelError::TarnelError(TarnelError&&) noexcept = default;
TarnelError& TarnelError::operator=(TarnelError&&) noexcept = default;
TarnelError::~TarnelError() = default;

// The messages are made first, so that TARNEL_PANIC_ON_ERR stops before the
// error's own backtrace is taken.
TarnelError TarnelError::message_kind(ErrorKind kind, ErrorMessage first, std::optional<ErrorMessage> second) {
  auto body = body_with_backtrace(kind);
  body->message.emplace(std::move(first));
  body->message2 = std::move(second);
  return TarnelError(std::move(body));
}

TarnelError TarnelError::other(std::string message) {
  return message_kind(ErrorKind::Other, ErrorMessage::make(std::move(message)));
}
TarnelError TarnelError::other(ErrorMessage message) { return message_kind(ErrorKind::Other, std::move(message)); }
TarnelError TarnelError::compute(std::string message) {
  return message_kind(ErrorKind::Compute, ErrorMessage::make(std::move(message)));
}
TarnelError TarnelError::invalid_argument(std::string message) {
  return message_kind(ErrorKind::InvalidArgument, ErrorMessage::make(std::move(message)));
}
TarnelError TarnelError::serialization(std::string message) {
  return message_kind(ErrorKind::Serialization, ErrorMessage::make(std::move(message)));
}
TarnelError TarnelError::assertion_failed(std::string message) {
  return message_kind(ErrorKind::AssertionFailed, ErrorMessage::make(std::move(message)));
}
TarnelError TarnelError::assertion_failed(ErrorMessage message) {
  return message_kind(ErrorKind::AssertionFailed, std::move(message));
}
TarnelError TarnelError::not_implemented(std::string function, std::string target) {
  // Made in a statement of its own because the order in which a call's arguments are evaluated is
  // unspecified. With TARNEL_PANIC_ON_ERR on, the stop thus reports the function and not, at
  // times, the target.
  auto first = ErrorMessage::make(std::move(function));
  return message_kind(ErrorKind::NotImplemented, std::move(first), ErrorMessage::make(std::move(target)));
}
TarnelError TarnelError::mismatched_types(std::string expected, std::string actual) {
  auto first = ErrorMessage::make(std::move(expected));
  return message_kind(ErrorKind::MismatchedTypes, std::move(first), ErrorMessage::make(std::move(actual)));
}

// Keeps the numbers and leaves the wording to write_body: index 7 with bounds 0 and 5 reads "index
// 7 out of bounds from 0 to 5".
TarnelError TarnelError::out_of_bounds(uint64_t index, uint64_t start, uint64_t end) {
  auto body = body_with_backtrace(ErrorKind::OutOfBounds);
  body->index = index;
  body->start = start;
  body->end = end;
  return TarnelError(std::move(body));
}

TarnelError TarnelError::wrapped(ErrorKind kind, std::string display, std::unique_ptr<ErrorSource> source) {
  auto body = body_with_backtrace(kind);
  body->wrapped = std::make_unique<ErrorSource>(std::move(display), std::move(source));
  return TarnelError(std::move(body));
}

TarnelError TarnelError::external(std::string display, std::unique_ptr<ErrorSource> source) {
  return wrapped(ErrorKind::External, std::move(display), std::move(source));
}
TarnelError TarnelError::from_arrow(std::string display) { return wrapped(ErrorKind::Arrow, std::move(display)); }
TarnelError TarnelError::from_flatbuffers(std::string display) {
  return wrapped(ErrorKind::FlatBuffers, std::move(display));
}
// The error number comes as a value, since `errno` itself may change before the text is made. On
// Linux, 2 with context "a.bin" gives "a.bin: No such file or directory (os error 2)"; an empty
// context drops the leading part and its colon.
TarnelError TarnelError::from_io(int errno_value, std::string_view context) {
  std::string text = context.empty()
                         ? fmt::format("{} (os error {})", std::strerror(errno_value), errno_value)
                         : fmt::format("{}: {} (os error {})", context, std::strerror(errno_value), errno_value);
  return wrapped(ErrorKind::Io, std::move(text));
}
TarnelError TarnelError::io_message(std::string display) { return wrapped(ErrorKind::Io, std::move(display)); }
TarnelError TarnelError::from_object_store(std::string display) {
  return wrapped(ErrorKind::ObjectStore, std::move(display));
}
TarnelError TarnelError::from_date_time(std::string display) {
  return wrapped(ErrorKind::DateTime, std::move(display));
}
TarnelError TarnelError::from_try_from_int() { return TarnelError(body_with_backtrace(ErrorKind::TryFromInt)); }
TarnelError TarnelError::fmt_error() { return TarnelError(body_with_backtrace(ErrorKind::Fmt)); }

TarnelError TarnelError::from_join(JoinError join) {
  // A stop inside the task continues here, with the same report.
  if (join.panicked) tarnel_stop(join.panic_report);
  return wrapped(ErrorKind::Join, fmt::format("task {} was cancelled", join.task_id));
}

TarnelError TarnelError::from_protobuf_decode(std::string description) {
  return wrapped(ErrorKind::Protobuf, fmt::format("failed to decode Protobuf message: {}", description));
}
TarnelError TarnelError::from_protobuf_encode(uint64_t required, uint64_t remaining) {
  return wrapped(ErrorKind::Protobuf,
                 fmt::format("failed to encode Protobuf message; insufficient buffer capacity (required: {}, "
                             "remaining: {})",
                             required, remaining));
}
TarnelError TarnelError::from_unknown_enum_value(int32_t value) {
  return wrapped(ErrorKind::Protobuf, fmt::format("open enum has no variant for value {}", value));
}

// `shared` must still hold a cell. One step inward is enough, because each Shared body made here
// already points at a cell whose error is not itself Shared.
TarnelError TarnelError::from_shared(SharedError shared) {
  SharedError::Cell* cell = shared.cell_;
  // Never nest shared errors: point at the innermost shared one.
  if (cell->error.kind() == ErrorKind::Shared) cell = cell->error.body_->shared;
  // Has to happen while `shared` is alive: an inner cell may be kept only by the outer one that
  // `shared` holds.
  retain(cell);
  auto body = std::make_unique<ErrorBody>(ErrorKind::Shared);
  body->shared = cell;
  return TarnelError(std::move(body));
}

// The message goes through make(), so TARNEL_PANIC_ON_ERR also stops when context is added to an
// error that already exists.
TarnelError TarnelError::with_context(std::string message) && {
  return std::move(*this).with_context(ErrorMessage::make(std::move(message)));
}

// Consumes this error: it moves into the new body, and the object called on is left without one.
TarnelError TarnelError::with_context(ErrorMessage message) && {
  auto body = std::make_unique<ErrorBody>(ErrorKind::Context);
  body->message.emplace(std::move(message));
  body->inner.emplace(std::move(*this));
  return TarnelError(std::move(body));
}

// ---- inspection ---------------------------------------------------------------

ErrorKind TarnelError::kind() const { return body_->kind; }

// The message of this link alone: for a context its own text, not the cause's, and for the
// two-message kinds the first. Empty for kinds that keep numbers or a wrapped error. The view
// borrows from this error.
std::string_view TarnelError::message() const { return body_->message ? body_->message->view() : std::string_view{}; }

// One step down the chain, null at its end. The pointer is borrowed and lives no longer than this
// error.
const TarnelError* TarnelError::inner() const {
  if (body_->kind == ErrorKind::Context) return &*body_->inner;
  if (body_->kind == ErrorKind::Shared) return &body_->shared->error;
  return nullptr;
}

const Backtrace* TarnelError::backtrace() const {
  const TarnelError* e = this;
  while (const TarnelError* next = e->inner()) e = next;
  return e->body_->backtrace.get();
}

// Looks through contexts and shared errors to the innermost one; null when that one wraps no
// foreign error.
const ErrorSource* TarnelError::source() const {
  if (const TarnelError* next = inner()) return next->source();
  return body_->wrapped.get();
}

// Appends the text without this error's own prefix and backtrace, which to_string adds.
void TarnelError::write_body(std::string& out) const {
  const ErrorBody& b = *body_;
  switch (b.kind) {
    case ErrorKind::OutOfBounds:
      out += fmt::format("index {} out of bounds from {} to {}", b.index, b.start, b.end);
      return;
    case ErrorKind::NotImplemented:
      out += fmt::format("function {} not implemented for {}", b.message->view(), b.message2->view());
      return;
    case ErrorKind::MismatchedTypes:
      out += fmt::format("expected type: {} but instead got {}", b.message->view(), b.message2->view());
      return;
    case ErrorKind::Context:
      out += b.message->view();
      out += ":\n  ";
      // The cause comes with its own prefix: with no trace captured, context "reading footer"
      // around other("bad magic") gives "reading footer:", a line feed and "  Other error: bad
      // magic".
      out += b.inner->to_string();
      return;
    case ErrorKind::Shared:
      b.shared->error.write_body(out);
      return;
    case ErrorKind::Fmt:
      out += "an error occurred when formatting an argument";
      return;
    case ErrorKind::TryFromInt:
      out += "out of range integral type conversion attempted";
      return;
    default:
      // Kinds made by wrapped() have their finished text here; the remaining ones, such as Other
      // or Compute, have a single message.
      if (b.wrapped) {
        out += b.wrapped->display();
      } else if (b.message) {
        out += b.message->view();
      }
      return;
  }
}

std::string TarnelError::to_string() const {
  std::string out(prefix_of(body_->kind));
  write_body(out);
  const Backtrace* bt = backtrace();
  // A disabled or unsupported backtrace is an object too, so the status decides, not the pointer
  // alone.
  if (bt != nullptr && bt->status() == Backtrace::Status::Captured) {
    out += "\nBacktrace:\n";
    out += bt->text();
  }
  return out;
}

// ---- SharedError ----------------------------------------------------------------

SharedError::SharedError(TarnelError error) : cell_(new Cell(std::move(error))) {}
SharedError::SharedError(const SharedError& other) : cell_(other.cell_) {
  // Copying a SharedError that was released gives another empty one.
  if (cell_ != nullptr) retain(cell_);
}
const TarnelError& SharedError::error() const { return cell_->error; }
void SharedError::release() {
  release_cell(cell_);
  // Makes a second release do nothing, as release_cell ignores null.
  cell_ = nullptr;
}

// ---- TarnelResult<void> -------------------------------------------------------------

TarnelResult<void>::TarnelResult(TarnelError error) : error_(std::make_unique<TarnelError>(std::move(error))) {}
TarnelResult<void>::~TarnelResult() = default;
// Only for a failed result: `error_` is dereferenced unchecked, so callers test ok() first, as
// tarnel_expect does.
TarnelError TarnelResult<void>::take_error() && { return std::move(*error_); }
TarnelResult<void> TarnelResult<void>::context(std::string message) && {
  // Success passes through before any ErrorMessage is made, so the unused context cannot set off
  // TARNEL_PANIC_ON_ERR.
  if (ok()) return std::move(*this);
  return std::move(*error_).with_context(std::move(message));
}

}  // namespace tarnel
