// The settings record: every option that the settings program shows, stores or
// passes on to the input method.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Texts are UTF-16, so that comparing and ordering them goes by UTF-16 code
// units, exactly as the input method and the settings file reader see them.
using Text = std::u16string;

// Abbreviation to expansion, kept in ordinal (UTF-16 code unit) order.
using MacroTable = std::map<Text, Text>;

// The hotkey display text of the default record; also the fixed text that the
// section read and every store of the window put into HotkeyDisplay.
inline const Text DefaultHotkeyDisplay = u"`/ ~ / \u534A\u89D2/\u5168\u89D2 (JP) | Alt + ~";

struct AppConfig {
    std::int32_t Version;
    bool IsVietnameseMode;
    std::uint8_t ToneStyle;
    bool AllowRepeatKeyUndo;
    bool AllowLeadingWAsU;
    bool AllowFreeTonePlacement;
    bool EnableVietnameseDictionary;
    bool EnableEnglishBacktracking;
    std::uint8_t InputMethod;
    std::uint8_t Charset;
    std::uint8_t ToggleHotkey;
    std::uint32_t HotkeyVKey;
    std::uint32_t HotkeyModifiers;
    Text HotkeyDisplay;
    bool StartWithWindows;
    bool EnablePreedit;
    bool MacroEnabled;
    MacroTable Macros;

    // A new record with the default values, built afresh on every call.
    static AppConfig Default();

    friend bool operator==(const AppConfig&, const AppConfig&) = default;
    friend std::strong_ordering operator<=>(const AppConfig&, const AppConfig&) = default;
};

template <> struct std::hash<AppConfig> {
    std::size_t operator()(const AppConfig& config) const noexcept;
};
