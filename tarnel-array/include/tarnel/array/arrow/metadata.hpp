#pragma once
// The key/value metadata of Arrow fields and schemas. Order is kept as the
// producer sent it, since the C interface carries a list, not a map.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel {
class DebugWriter;
}

namespace tarnel::arrow {

// The keys under which a field names its extension type and that type's parameters.
inline constexpr std::string_view kExtensionNameKey = "ARROW:extension:name";
inline constexpr std::string_view kExtensionMetadataKey = "ARROW:extension:metadata";

class Metadata {
 public:
  using Entry = std::pair<std::string, std::string>;

  Metadata() = default;
  Metadata(std::initializer_list<Entry> entries) : entries_(entries) {}
  explicit Metadata(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  // The value of the first entry with `key`.
  std::optional<std::string_view> get(std::string_view key) const;
  // Replaces the value of the first entry with `key`, or appends one.
  void set(std::string key, std::string value);

  friend bool operator==(const Metadata&, const Metadata&) = default;

  // {"key": "value", ...}
  void fmt_debug(DebugWriter& w) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace tarnel::arrow
