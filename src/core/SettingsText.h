// The settings text: written from a fixed layout, read back by key search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "AppConfig.h"

namespace SettingsText {

// The whole settings text of a record, UTF-8 without a byte-order mark, LF only.
std::string write(const AppConfig& cfg);

// File bytes to text: a UTF-8, UTF-16 or UTF-32 byte-order mark selects the
// decoding and is dropped; otherwise UTF-8. Malformed sequences become U+FFFD.
std::u16string decode(std::string_view bytes);

// Applies the file's text to a record being loaded.
void apply(AppConfig& r, std::u16string_view text, bool sectionRead);

std::optional<std::uint32_t> readIntField(std::u16string_view text, std::u16string_view key);
void readOptionFields(AppConfig& r, std::u16string_view text);
void readMacros(AppConfig& r, std::u16string_view text, std::size_t start);

// White space as the reader removes it: 9-13, 32, 133, 160 and the Unicode
// space, line and paragraph separators.
bool isWhiteSpace(char16_t c);
std::u16string_view trimWhiteSpace(std::u16string_view s);

// UTF-16 to UTF-8 (lone surrogates become U+FFFD) and back.
std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view bytes);

} // namespace SettingsText
