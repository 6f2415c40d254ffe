#pragma once
// The one error type of the system. A `TarnelError` is a single owning
// pointer to its body, so results stay cheap to return; it is move-only.

// Every header of the system includes this one, so the build stops here when
// float arithmetic may be reassociated: written files would then depend on
// the compiler's choices.
#ifdef __FAST_MATH__
#error "tn must not be built with -ffast-math: the bytes of written files would depend on the compiler"
#endif

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "tarnel/error/backtrace.hpp"
#include "tarnel/error/bare_formatter.hpp"

namespace tarnel {

// Declared in this order; the numbers are part of the error's identity.
enum class ErrorKind : uint8_t {
  Other = 0,
  External,
  OutOfBounds,
  Compute,
  InvalidArgument,
  Serialization,
  NotImplemented,
  MismatchedTypes,
  AssertionFailed,
  Context,
  Shared,
  Arrow,
  FlatBuffers,
  Fmt,
  Io,
  ObjectStore,
  DateTime,
  Join,
  TryFromInt,
  Protobuf,
};

// The text of an error message: a static text kept by reference, or an owned
// text. Made only through `make`, which honours TARNEL_PANIC_ON_ERR.
class ErrorMessage {
 public:
  struct Static { std::string_view text; };
  static ErrorMessage make(Static text);
  static ErrorMessage make(std::string text);

  std::string_view view() const;

 private:
  explicit ErrorMessage(std::variant<std::string_view, std::string> text) : text_(std::move(text)) {}
  std::variant<std::string_view, std::string> text_;
};

// Whether TARNEL_PANIC_ON_ERR is exactly "1"; read once per process.
bool panic_on_err_enabled();

// A cause in an error's source chain: a wrapped or foreign error, seen
// through its display text and its own source.
class ErrorSource {
 public:
  explicit ErrorSource(std::string display, std::unique_ptr<ErrorSource> source = nullptr)
      : display_(std::move(display)), source_(std::move(source)) {}
  const std::string& display() const { return display_; }
  const ErrorSource* source() const { return source_.get(); }

 private:
  std::string display_;
  std::unique_ptr<ErrorSource> source_;
};

// The join error of a runtime task: either cancelled, or carrying the report
// of a stop raised inside the task.
struct JoinError {
  uint64_t task_id = 0;
  std::string panic_report;  // empty when the task was cancelled
  bool panicked = false;
};

class SharedError;
struct ErrorBody;

class TarnelError {
 public:
  TarnelError(TarnelError&&) noexcept;
  TarnelError& operator=(TarnelError&&) noexcept;
  ~TarnelError();

  // Message kinds: the caller formats the text.
  static TarnelError other(std::string message);
  static TarnelError other(ErrorMessage message);
  static TarnelError compute(std::string message);
  static TarnelError invalid_argument(std::string message);
  static TarnelError serialization(std::string message);
  static TarnelError assertion_failed(std::string message);
  static TarnelError assertion_failed(ErrorMessage message);
  static TarnelError not_implemented(std::string function, std::string target);
  static TarnelError mismatched_types(std::string expected, std::string actual);
  static TarnelError out_of_bounds(uint64_t index, uint64_t start, uint64_t end);

  // Conversions from wrapped facilities (never consult TARNEL_PANIC_ON_ERR).
  static TarnelError external(std::string display, std::unique_ptr<ErrorSource> source = nullptr);
  static TarnelError from_arrow(std::string display);
  static TarnelError from_flatbuffers(std::string display);
  static TarnelError from_io(int errno_value, std::string_view context = {});
  // An I/O failure that has no operating-system error (a short file).
  static TarnelError io_message(std::string display);
  static TarnelError from_object_store(std::string display);
  static TarnelError from_date_time(std::string display);
  static TarnelError from_try_from_int();
  static TarnelError fmt_error();
  static TarnelError from_join(JoinError join);  // a panicked task stops here again
  static TarnelError from_protobuf_decode(std::string description);
  static TarnelError from_protobuf_encode(uint64_t required, uint64_t remaining);
  static TarnelError from_unknown_enum_value(int32_t value);
  static TarnelError from_shared(SharedError shared);

  // Puts a message in front of this error.
  TarnelError with_context(std::string message) &&;
  TarnelError with_context(ErrorMessage message) &&;

  ErrorKind kind() const;
  // The display text: kind prefix, body and, when captured, the backtrace block.
  std::string to_string() const;
  // The debug text is the display text.
  std::string to_debug_string() const { return to_string(); }
  // The error that caused this one, or null.
  const ErrorSource* source() const;
  // The backtrace that this error reports (an inner one for contexts and shared errors).
  const Backtrace* backtrace() const;

  // Message of the message kinds and of a context (empty for other kinds).
  std::string_view message() const;
  // The inner error of a context, or the shared error of a shared one; null otherwise.
  const TarnelError* inner() const;

 private:
  explicit TarnelError(std::unique_ptr<ErrorBody> body);
  static TarnelError message_kind(ErrorKind kind, ErrorMessage first, std::optional<ErrorMessage> second = {});
  static TarnelError wrapped(ErrorKind kind, std::string display, std::unique_ptr<ErrorSource> source = nullptr);
  void write_body(std::string& out) const;
  friend class SharedError;
  std::unique_ptr<ErrorBody> body_;
};

// A counted reference to an error, handed to several receivers (for example
// every waiter of one shared computation). Copies share the error.
class SharedError {
 public:
  explicit SharedError(TarnelError error);
  SharedError(const SharedError& other);
  SharedError(SharedError&& other) noexcept : cell_(other.cell_) { other.cell_ = nullptr; }
  SharedError& operator=(SharedError other) noexcept {
    std::swap(cell_, other.cell_);
    return *this;
  }
  ~SharedError() { release(); }

  const TarnelError& error() const;
  // Drops this reference; the last one drops the error.
  void release();

  struct Cell;  // opaque: the count and the error

 private:
  friend class TarnelError;
  Cell* cell_;
};

inline std::ostream& operator<<(std::ostream& os, const TarnelError& e) { return os << e.to_string(); }

}  // namespace tarnel

// An error prints its display text whatever the format spec asks: a report
// never pads or cuts it.
template <>
struct fmt::formatter<tarnel::TarnelError> : tarnel::BareFormatter {
  template <class Ctx>
  auto format(const tarnel::TarnelError& e, Ctx& ctx) const {
    return write(e.to_string(), ctx);
  }
};

#include "tarnel/error/result.hpp"
#include "tarnel/error/stop.hpp"
