// `tn inspect FILE [eof|postscript|footer] [--json]`.
#include <fmt/format.h>

#include "inspect/footer_summary.hpp"
#include "inspect/inspected_file.hpp"
#include "tarnel/tui/commands.hpp"
#include "tarnel/utils/escape.hpp"
#include "terminal_output.hpp"

namespace tarnel::tui {
namespace {

using namespace inspect;

std::string eof_section_text(const EofMarker& eof) {
  std::string out = "=== EOF Marker ===\n";
  out += fmt::format("Version: {} (current: {})\n", eof.version, kCurrentVersion);
  out += fmt::format("Postscript size: {} bytes\n", eof.postscript_size);
  out += fmt::format("Magic bytes: {} ({})\n", terminal_text(eof.magic_text()), eof.valid_magic ? "VALID" : "INVALID");
  if (eof.postscript_size > kMaxPostscriptSize) {
    out += fmt::format("WARNING: Postscript size exceeds maximum ({} > {})\n", eof.postscript_size, kMaxPostscriptSize);
  }
  return out;
}

std::string postscript_section_text(const PostscriptSummary& ps) {
  auto line = [](const char* name, const SegmentSpecSummary& s) {
    return fmt::format("  {}: offset={}, length={}, alignment={}\n", name, s.offset, s.length, s.alignment);
  };
  std::string out = "\n=== Postscript ===\n";
  out += ps.dtype ? line("DType", *ps.dtype) : "  DType: <not embedded>\n";
  out += line("Layout", ps.layout);
  out += ps.statistics ? line("Statistics", *ps.statistics) : "  Statistics: <not present>\n";
  out += line("Footer", ps.footer);
  return out;
}

// A file that is not a Tarnel file as far as the report reaches ends the
// command with status 1 once what could be read is printed, so a script that
// checks the status never takes it for one.
ErrorReport invalid_magic(InspectMode target) {
  return ErrorReport::from_message(target == InspectMode::Postscript ? "Invalid magic bytes, cannot read postscript"
                                                                     : "Invalid magic bytes, stopping here");
}

// The sections print as they are read; the first part that cannot be read,
// or the first section that cannot be written, ends the report and fails the
// command, its error the command's one line.
CommandResult inspect_text(const TarnelSession& session, InspectedFile& file, InspectMode target) {
  auto printed = print_text(fmt::format("File: {}\nSize: {} bytes\n\n", terminal_text(file.path()), file.size()));
  if (!printed.ok()) return ErrorReport(printed.error());
  auto eof = file.read_eof();
  if (!eof.ok()) return ErrorReport(eof.error());
  printed = print_text(eof_section_text(*eof));
  if (!printed.ok() || target == InspectMode::Eof) return command_result(printed);

  if (!eof->valid_magic) return invalid_magic(target);
  auto postscript = file.read_postscript(eof->postscript_size);
  if (!postscript.ok()) return ErrorReport(postscript.error());
  printed = print_text(postscript_section_text(*postscript));
  if (!printed.ok() || target == InspectMode::Postscript) return command_result(printed);

  auto footer = read_footer_summary(session, file.path());
  if (!footer.ok()) return ErrorReport(footer.error());
  return command_result(print_text(footer_section_text(*footer)));
}

nlohmann::ordered_json segment_json(const std::optional<SegmentSpecSummary>& s) {
  if (!s) return nullptr;
  nlohmann::ordered_json out;
  out["offset"] = s->offset;
  out["length"] = s->length;
  out["alignment"] = s->alignment;
  return out;
}

// The parts the target asks for that can be read; the first that cannot
// fails the command after the document is printed.
std::optional<ErrorReport> add_readable_parts(const TarnelSession& session, InspectedFile& file, InspectMode target,
                                              const EofMarker& eof, nlohmann::ordered_json& doc) {
  if (target == InspectMode::Eof) return std::nullopt;
  if (!eof.valid_magic) return invalid_magic(target);
  auto postscript = file.read_postscript(eof.postscript_size);
  if (!postscript.ok()) return ErrorReport(postscript.error());
  nlohmann::ordered_json ps;
  ps["dtype"] = segment_json(postscript->dtype);
  ps["layout"] = segment_json(postscript->layout);
  ps["statistics"] = segment_json(postscript->statistics);
  ps["footer"] = segment_json(postscript->footer);
  doc["postscript"] = std::move(ps);
  if (target == InspectMode::Postscript) return std::nullopt;
  auto footer = read_footer_summary(session, file.path());
  if (!footer.ok()) return ErrorReport(footer.error());
  doc["footer"] = footer_json(*footer);
  return std::nullopt;
}

CommandResult inspect_json(const TarnelSession& session, InspectedFile& file, InspectMode target) {
  auto eof = file.read_eof();
  if (!eof.ok()) return ErrorReport(eof.error());

  nlohmann::ordered_json doc;
  doc["file_path"] = file.path();
  doc["file_size"] = file.size();
  nlohmann::ordered_json eof_json;
  eof_json["version"] = eof->version;
  eof_json["current_version"] = kCurrentVersion;
  eof_json["postscript_size"] = eof->postscript_size;
  eof_json["magic_bytes"] = eof->magic_text();
  eof_json["valid_magic"] = eof->valid_magic;
  doc["eof"] = std::move(eof_json);
  // A part that cannot be read is left out of the document.
  std::optional<ErrorReport> unreadable = add_readable_parts(session, file, target, *eof, doc);
  // Paths need not be UTF-8: invalid bytes are written as U+FFFD. A document
  // that cannot be written is lost whole: that failure is the one to report.
  auto printed = print_json_document(doc);
  if (!printed.ok()) return ErrorReport(printed.error());
  if (unreadable) return std::move(*unreadable);
  return std::monostate{};
}

}  // namespace

CommandResult exec_inspect(const TarnelSession& session, const InspectArgs& args) {
  auto file = InspectedFile::open(args.file);
  if (!file.ok()) return ErrorReport(file.error());
  const InspectMode target = args.target.value_or(InspectMode::Footer);
  return args.json ? inspect_json(session, *file, target) : inspect_text(session, *file, target);
}

}  // namespace tarnel::tui
