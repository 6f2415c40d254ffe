#pragma once
// The encoding tree of an array as text: per node a header line (name,
// encoding, type, length, size and share of the parent, known statistics),
// detail lines (metadata, buffers), then the children two blanks deeper. The
// kinds of information are independent extractors, chosen by the caller.
//
//     root: tarnel.primitive(u8, len=3) nbytes=3 B (100.00%)
//       metadata: ptype: u8
//       buffer: values host 3 B (align=1) (100.00%)

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

// One entry per ancestor of the node being written, innermost last: its total
// byte size, or none for a chunked array (whose chunks each count in full).
using AncestorSizes = std::vector<std::optional<uint64_t>>;

// Where detail lines go, and the indent each of them starts with.
struct IndentedOutput {
  std::string& out;
  std::string_view indent;
};

class DisplayExtractor {
 public:
  virtual ~DisplayExtractor() = default;
  // Appends to the node's header line.
  virtual void write_header(const ArrayRef& array, const AncestorSizes& ancestors, std::string& out) const;
  // Writes whole lines below the header.
  virtual void write_details(const ArrayRef& array, const AncestorSizes& ancestors, IndentedOutput& out) const;
};

// " tarnel.primitive(u8, len=3)"
class SummaryExtractor final : public DisplayExtractor {
 public:
  void write_header(const ArrayRef& array, const AncestorSizes& ancestors, std::string& out) const override;
};

// " nbytes=3 B (100.00%)": the share of the innermost sized ancestor.
class SizeExtractor final : public DisplayExtractor {
 public:
  void write_header(const ArrayRef& array, const AncestorSizes& ancestors, std::string& out) const override;
};

// " [nulls=0, min=1, max=3, sorted]" from the statistics already known.
class StatsExtractor final : public DisplayExtractor {
 public:
  void write_header(const ArrayRef& array, const AncestorSizes& ancestors, std::string& out) const override;
};

// "metadata: " and the encoding's metadata text.
class MetadataExtractor final : public DisplayExtractor {
 public:
  void write_details(const ArrayRef& array, const AncestorSizes& ancestors, IndentedOutput& out) const override;
};

// "buffer: values host 3 B (align=1)", with the buffer's share of the array
// when `show_percentages` is set.
class BuffersExtractor final : public DisplayExtractor {
 public:
  explicit BuffersExtractor(bool show_percentages) : show_percentages_(show_percentages) {}
  void write_details(const ArrayRef& array, const AncestorSizes& ancestors, IndentedOutput& out) const override;

 private:
  bool show_percentages_;
};

// The annotator names the size and buffer columns are also known by.
using TreeExtractor = DisplayExtractor;
using NbytesExtractor = SizeExtractor;
using BufferExtractor = BuffersExtractor;

class TreeDisplay {
 public:
  explicit TreeDisplay(ArrayRef array) : array_(std::move(array)) {}
  // Summary, size, statistics, metadata and buffers with percentages: what
  // the tree command and the browser print.
  static TreeDisplay with_all_extractors(ArrayRef array);

  TreeDisplay& with(std::unique_ptr<DisplayExtractor> extractor) {
    extractors_.push_back(std::move(extractor));
    return *this;
  }

  // The tree from the node named "root"; ends with a line feed.
  void fmt_display(std::string& out) const;
  std::string to_string() const;

  void write_node(std::string_view name, const ArrayRef& array, AncestorSizes& ancestors, std::string_view indent,
                  std::string& out) const;

 private:
  ArrayRef array_;
  std::vector<std::unique_ptr<DisplayExtractor>> extractors_;
};

}  // namespace tarnel
