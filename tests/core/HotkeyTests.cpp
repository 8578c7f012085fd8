/*
 * Checks the text shown for a hotkey, built from a key code and a modifier mask. A table of cases
 * goes through ConfigStore::getHotkeyDisplayString, and HotkeyFormatter::formatHotkey is compared
 * with it where the two agree and where they differ.
 */
#include <gtest/gtest.h>

#include "ConfigStore.h"
#include "HotkeyFormatter.h"

namespace {

struct HotkeyCase {
    std::uint32_t vKey;
    std::uint32_t modifiers;
    const char16_t* text;
};

// The expected texts show mask bit 1 as Alt, 2 as Ctrl and 4 as Shift, in the order Ctrl, Alt,
// Shift. Bits 8 and 512 add nothing, a modifier key is not named twice, and unknown keys come out
// as uppercase hex.
const HotkeyCase Cases[] = {
    { 192, 1, u"Alt + ~" },
    { 192, 513, u"Alt + ~" },
    { 65, 6, u"Ctrl + Shift + A" },
    { 112, 3, u"Ctrl + Alt + F1" },
    { 13, 7, u"Ctrl + Alt + Shift + Enter" },
    { 65, 0, u"A" },
    { 65, 8, u"A" },
    { 0, 0, u"Kh\u00F4ng s\u1EED d\u1EE5ng ph\u00EDm t\u1EAFt" },
    { 0, 1, u"Alt + 0x0" },
    { 16, 0, u"Shift" },
    { 16, 4, u"Shift" },
    { 16, 5, u"Alt + Shift" },
    { 16, 6, u"Ctrl + Shift" },
    { 16, 1, u"Alt + Shift" },
    { 16, 513, u"Alt + Shift" },
    { 16, 514, u"Ctrl + Shift" },
    { 90, 1, u"Alt + Z" },
    { 32, 2, u"Ctrl + Space" },
    { 17, 1, u"Alt + Ctrl" },
    { 18, 2, u"Ctrl + Alt" },
    { 17, 2, u"Ctrl" },
    { 96, 0, u"Num0" },
    { 105, 2, u"Ctrl + Num9" },
    { 106, 0, u"0x6A" },
    { 111, 0, u"0x6F" },
    { 123, 1, u"Alt + F12" },
    { 124, 1, u"Alt + 0x7C" },
    { 193, 0, u"0xC1" },
    { 48, 4, u"Shift + 0" },
    { 220, 0, u"\\" },
    { 222, 2, u"Ctrl + '" },
    { 8, 0, u"Backspace" },
    { 20, 0, u"CapsLock" },
    { 27, 2, u"Ctrl + Esc" },
    { 4294967295u, 0, u"0xFFFFFFFF" },
};

} // namespace

TEST(HotkeyDisplay, EveryCaseOfTheTable)
{
    for (const auto& c : Cases) {
        SCOPED_TRACE(testing::Message() << "vKey " << c.vKey << " modifiers " << c.modifiers);
        // SCOPED_TRACE puts the failing pair into the message, so one run reports every case that
        // fails.
        EXPECT_EQ(ConfigStore::getHotkeyDisplayString(c.vKey, c.modifiers), c.text);
    }
}

TEST(HotkeyDisplay, OnlyTheNoHotkeyAnswerDiffersFromTheGeneralRule)
{
    // For 0 with no modifiers the rule gives "0x0", while the store gives the no-hotkey sentence
    // from the table. Other pairs come out the same from both.
    EXPECT_EQ(Domain::HotkeyFormatter::formatHotkey(0, 0), u"0x0");
    EXPECT_EQ(Domain::HotkeyFormatter::formatHotkey(16, 513), u"Alt + Shift");
    EXPECT_EQ(Domain::HotkeyFormatter::formatHotkey(90, 1), u"Alt + Z");
    EXPECT_EQ(Domain::HotkeyFormatter::formatHotkey(32, 2), u"Ctrl + Space");
    // The default record's display text is not what the rule makes for 192 + Alt.
    EXPECT_NE(ConfigStore::getHotkeyDisplayString(192, 1), DefaultHotkeyDisplay);
}
