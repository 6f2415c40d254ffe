#pragma once
// Everything the commands write to standard output and standard error. The
// texts hold names, values and error messages read from files, so each goes
// through `terminal_text` on its way out: no file can hand the terminal a
// command, whichever command prints it. Names are made safe where they are
// placed as well, so that their own newlines show as the browser shows them.

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnel::tui {

// Writes `text`, keeping its newlines and tabs, and flushes.
void print_text(std::FILE* stream, std::string_view text);

// The document in the JSON writer's pretty form (two-space indent) and a
// newline. Bytes that are not UTF-8 become U+FFFD; the terminal controls
// that JSON allows raw in strings (DEL, C1, the line and paragraph
// separators) are written as \u escapes, which keep every value.
std::string json_document_text(const nlohmann::ordered_json& document);

// Writes `json_document_text(document)` and flushes.
void print_json_document(std::FILE* stream, const nlohmann::ordered_json& document);

}  // namespace tarnel::tui
