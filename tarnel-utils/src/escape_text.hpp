#pragma once

#include <string>
#include <string_view>

namespace tarnel::escape_detail {

// Which quotation marks get a backslash: a bare display escapes both, a text
// inside double quotes only the double one, a character inside single quotes
// only the single one.
enum class Quotes { Both, Double, Single };

void append_escaped(std::string& out, std::string_view text, Quotes quotes);
void append_escaped_char(std::string& out, char32_t c, bool first, Quotes quotes);

bool is_printable(char32_t c);
bool is_grapheme_extend(char32_t c);

}  // namespace tarnel::escape_detail
