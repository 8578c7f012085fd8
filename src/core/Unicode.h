// Text codecs (UTF-8, UTF-16 and UTF-32, with their byte-order marks) and the
// white-space set that trimming removes.
#pragma once

#include <string>
#include <string_view>

namespace Unicode {

// Bytes to text: a UTF-8, UTF-16 or UTF-32 byte-order mark selects the
// decoding and is dropped; otherwise UTF-8. Malformed sequences become U+FFFD.
std::u16string decode(std::string_view bytes);

// UTF-16 to UTF-8 (lone surrogates become U+FFFD) and back.
std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view bytes);

// One code point appended as UTF-8.
void appendUtf8(std::string& out, char32_t c);
bool isHighSurrogate(char16_t u);
bool isLowSurrogate(char16_t u);

// White space as the reader removes it: 9-13, 32, 133, 160 and the Unicode
// space, line and paragraph separators.
bool isWhiteSpace(char16_t c);
std::u16string_view trimWhiteSpace(std::u16string_view s);

} // namespace Unicode
