/*
 * Builds the default settings record, and hashes every field of a record, including its macro
 * table, into one value.
 */
#include "AppConfig.h"

#include <functional>

AppConfig AppConfig::Default()
{
    // Built anew on every call: no caller's change can reach the defaults.
    MacroTable macros {
        { u"vn", u"Vi\u1EC7t Nam" },
        { u"qvl", u"Quorvalinth" },
        { u"ko", u"kh\u00F4ng" },
    };
    // Aggregate initialisation follows the order in which the fields are declared, so each
    // position must match the struct, and a new field needs its entry here.
    return AppConfig {
        2, // Version
        true, // IsVietnameseMode
        0, // ToneStyle
        true, // AllowRepeatKeyUndo
        false, // AllowLeadingWAsU
        true, // AllowFreeTonePlacement
        true, // EnableVietnameseDictionary
        true, // EnableEnglishBacktracking
        0, // InputMethod
        0, // Charset
        0, // ToggleHotkey
        192, // HotkeyVKey
        1, // HotkeyModifiers
        DefaultHotkeyDisplay, // HotkeyDisplay
        false, // StartWithWindows
        false, // EnablePreedit
        false, // MacroEnabled
        std::move(macros), // Macros
    };
}

namespace {

// Mixes one field's standard hash into the seed together with shifted copies of the seed itself,
// so the same value in a different position changes the result differently.
template <typename T> void combine(std::size_t& seed, const T& value)
{
    seed ^= std::hash<T> {}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

// Every field that the defaulted == compares is fed in, so equal records always hash alike.
std::size_t std::hash<AppConfig>::operator()(const AppConfig& c) const noexcept
{
    std::size_t seed = 0;
    combine(seed, c.Version);
    combine(seed, c.IsVietnameseMode);
    combine(seed, c.ToneStyle);
    combine(seed, c.AllowRepeatKeyUndo);
    combine(seed, c.AllowLeadingWAsU);
    combine(seed, c.AllowFreeTonePlacement);
    combine(seed, c.EnableVietnameseDictionary);
    combine(seed, c.EnableEnglishBacktracking);
    combine(seed, c.InputMethod);
    combine(seed, c.Charset);
    combine(seed, c.ToggleHotkey);
    combine(seed, c.HotkeyVKey);
    combine(seed, c.HotkeyModifiers);
    combine(seed, c.HotkeyDisplay);
    combine(seed, c.StartWithWindows);
    combine(seed, c.EnablePreedit);
    combine(seed, c.MacroEnabled);
    // The map iterates in key order, so equal tables feed the same sequence of pairs.
    for (const auto& [abbreviation, expansion] : c.Macros) {
        combine(seed, abbreviation);
        combine(seed, expansion);
    }
    return seed;
}
