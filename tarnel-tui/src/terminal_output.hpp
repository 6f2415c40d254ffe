#pragma once
// Everything the commands write to standard output and standard error. The
// texts hold names, values and error messages read from files, so each goes
// through `terminal_text` on its way out: no file can hand the terminal a
// command, whichever command prints it. Names are made safe where they are
// placed as well, so that their own newlines show as the browser shows them.
//
// Standard output is written straight to its descriptor, never buffered: a
// write that fails (a full disk, the file-size limit, a reader gone while
// SIGPIPE is ignored, a closed descriptor) fails the command that made it,
// and nothing is left for the exit to flush after the status is decided.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tarnel/error/result.hpp"

namespace tarnel::tui {

// Writes every byte of `bytes` to standard output, as they are. A failure is
// an Io error that names standard output and the system's cause.
TarnelResult<void> write_standard_output(std::string_view bytes);

// Fails as `write_standard_output` would for what a library left in the C
// library's buffer of standard output: the program's last write, made
// before its exit status is settled.
TarnelResult<void> flush_standard_output();

// Writes `text` to standard output, keeping its newlines and tabs.
TarnelResult<void> print_text(std::string_view text);

// The document in the JSON writer's pretty form (two-space indent) and a
// newline. Bytes that are not UTF-8 become U+FFFD; the terminal controls
// that JSON allows raw in strings (DEL, C1, the line and paragraph
// separators) are written as \u escapes, which keep every value.
std::string json_document_text(const nlohmann::ordered_json& document);

// Appends JSON text in the writer's form (UTF-8, no byte that is not) to
// `out` as `json_document_text` writes it: each terminal control, which can
// only sit inside a string, as a \u escape. Taken in pieces, the pieces
// must end on whole code points.
void append_terminal_safe_json(std::string& out, std::string_view json);

// Writes `json_document_text(document)` to standard output.
TarnelResult<void> print_json_document(const nlohmann::ordered_json& document);

// Standard error: unchecked, since a failure there has nowhere left to be
// reported. `write_standard_error` writes `bytes` as they are,
// `print_to_stderr` writes `text` as `print_text` does.
void write_standard_error(std::string_view bytes);
void print_to_stderr(std::string_view text);

}  // namespace tarnel::tui
