#pragma once
// Interned identifiers of plug-ins ("tarnel.primitive", "fastlanes.bitpacked").
// An `Id` is a 32-bit key handed out once per distinct name by a process-wide
// interner, so identity tests are one integer comparison; the name is looked
// up only to print, order or write it. Keys depend on the order of first
// interning in this run and are never written anywhere.
//
// Built-in identifiers live in constant-initialised cells, interned on first use:
//
//     Id PrimitiveEncoding::id() {
//       static constinit IdCell cell{"tarnel.primitive"};
//       return Id::intern_static(cell);
//     }

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string_view>

#include <fmt/core.h>

#include "tarnel/error/bare_formatter.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

class IdCell;

class Id {
 public:
  // Interns a name that comes from outside the program text (a file footer, a
  // serialized type, an Arrow extension name); a new name is copied.
  explicit Id(std::string_view name);

  // The key of a built-in cell, interning the cell's name without copying it
  // on first use. After that, one load and a test.
  static const Id& intern_static(IdCell& cell);

  // The interned name; valid until the process ends.
  std::string_view as_str() const;

  // Never 0, so 0 can stand for an absent identifier.
  std::uint32_t key() const noexcept { return key_; }

  friend bool operator==(Id a, Id b) noexcept { return a.key_ == b.key_; }
  // Ordered by name (unsigned bytes, then length), not by key.
  std::strong_ordering cmp(Id other) const;
  friend std::strong_ordering operator<=>(Id a, Id b) { return a.cmp(b); }

  // Id("name"), the name unescaped.
  void fmt_debug(DebugWriter& w) const;

 private:
  friend class IdCell;
  constexpr explicit Id(std::uint32_t key, int) noexcept : key_(key) {}
  std::uint32_t key_;
};

// The static cell of a built-in identifier. Constant-initialised, so a cell
// needs no start-up code; the name must outlive the process (a literal).
class IdCell {
 public:
  constexpr explicit IdCell(std::string_view name) noexcept
      : name_(name.data()), len_(name.size()), key_(0, 0) {}
  IdCell(const IdCell&) = delete;
  IdCell& operator=(const IdCell&) = delete;

 private:
  friend class Id;
  enum : std::uint32_t { kNotStarted = 0, kRunning = 1, kDone = 2 };
  const Id& init_slow();

  const char* name_;
  std::uint64_t len_;
  std::atomic<std::uint32_t> state_{kNotStarted};
  Id key_;
};

inline const Id& Id::intern_static(IdCell& cell) {
  if (cell.state_.load(std::memory_order_acquire) == IdCell::kDone) [[likely]]
    return cell.key_;
  return cell.init_slow();
}

// Display: the bare name (for gtest messages and logs).
std::ostream& operator<<(std::ostream& os, Id id);

}  // namespace tarnel

template <>
struct std::hash<tarnel::Id> {
  std::size_t operator()(tarnel::Id id) const noexcept { return id.key(); }
};

// Display: the bare name, written straight out; width, fill, alignment and
// precision are accepted and ignored.
template <>
struct fmt::formatter<tarnel::Id> : tarnel::BareFormatter {
  template <class FormatContext>
  auto format(tarnel::Id id, FormatContext& ctx) const {
    return write(id.as_str(), ctx);
  }
};
