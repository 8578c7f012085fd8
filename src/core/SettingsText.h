// The settings text: written from a fixed layout, read back by key search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "AppConfig.h"
#include "Unicode.h"

namespace SettingsText {

// The whole settings text of a record, UTF-8 without a byte-order mark, LF only.
std::string write(const AppConfig& cfg);

// The settings file's bytes as text; a byte-order mark chooses the decoding.
using Unicode::decode;

// Applies the file's text to a record being loaded.
void apply(AppConfig& r, std::u16string_view text, bool sectionRead);

std::optional<std::uint32_t> readIntField(std::u16string_view text, std::u16string_view key);
void readOptionFields(AppConfig& r, std::u16string_view text);
void readMacros(AppConfig& r, std::u16string_view text, std::size_t start);

} // namespace SettingsText
