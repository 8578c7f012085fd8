// The texts that the proof's writers save: one family per writer, numbered, of
// varying length, so that a torn or mixed file can never pass for one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "AppConfig.h"
#include "SettingsText.h"

namespace ProofTexts {

inline std::u16string widen(std::string_view ascii)
{
    return { ascii.begin(), ascii.end() };
}

// The record that writer `family` saves as its number `n`.
inline AppConfig record(std::string_view family, std::int32_t n)
{
    auto cfg = AppConfig::Default();
    cfg.Version = n;
    cfg.MacroEnabled = n % 2 == 1;
    cfg.InputMethod = static_cast<std::uint8_t>(n % 3);
    cfg.Macros = MacroTable {
        { u"family", widen(family) },
        { u"filler", std::u16string(1 + static_cast<std::size_t>(n) * 37 % 3000, u'\u1EC7') },
        { u"n", widen(std::to_string(n)) },
    };
    return cfg;
}

inline std::string text(std::string_view family, std::int32_t n)
{
    return SettingsText::write(record(family, n));
}

struct Identified {
    std::string family;
    std::int32_t n;
};

// Which saved text the bytes are, or nothing when they are none of them whole.
inline std::optional<Identified> identify(std::string_view bytes)
{
    auto r = AppConfig::Default();
    SettingsText::apply(r, SettingsText::decode(bytes), false);
    const auto family = r.Macros.find(u"family");
    if (family == r.Macros.end())
        return std::nullopt;
    std::string name;
    for (char16_t c : family->second)
        name += static_cast<char>(c);
    if (SettingsText::write(record(name, r.Version)) != bytes)
        return std::nullopt;
    return Identified { name, r.Version };
}

} // namespace ProofTexts
