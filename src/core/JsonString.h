// The JSON string form of the macro texts: where a quoted string ends, its
// escapes undone, and a text written with escapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace JsonString {

// Length of the double-quoted string starting at text[at] (a quote), closing
// quote included, or 0 when it does not close on its own line.
std::size_t quotedLength(std::u16string_view text, std::size_t at);

// The content of a quoted string (without its quotes) with JSON escapes
// undone; an escape that is not valid keeps its characters as written.
std::u16string unescape(std::u16string_view s);

// The text as the content of a quoted string, in UTF-8; a lone surrogate
// becomes U+FFFD.
void appendEscaped(std::string& out, std::u16string_view text);

} // namespace JsonString
