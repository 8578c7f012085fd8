// Names of hotkeys as the user reads them ("Ctrl + Shift + A").
#pragma once

#include <cstdint>
#include <string>

namespace Domain::HotkeyFormatter {

// Modifier names (Ctrl, Alt, Shift) joined with the key name by " + ".
std::u16string formatHotkey(std::uint32_t vKey, std::uint32_t modifiers);

// The hotkey display text: a few combinations by their fixed names, every
// other one by formatHotkey. Never empty.
std::u16string getHotkeyDisplayString(std::uint32_t vKey, std::uint32_t modifiers);

} // namespace Domain::HotkeyFormatter
