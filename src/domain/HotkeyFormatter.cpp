/*
 * Builds a hotkey's display name. getHotkeyDisplayString returns fixed texts for a few exact key
 * and modifier pairs and sends every other pair to formatHotkey. formatHotkey joins the modifier
 * names taken from the bit mask with the key name from keyName. keyName names listed keys by text,
 * digits and letters by their own character, numpad and function keys by number, and anything else
 * in hexadecimal.
 */
#include "HotkeyFormatter.h"

#include <vector>

namespace Domain::HotkeyFormatter {
namespace {

constexpr std::uint32_t AltBit = 1;
constexpr std::uint32_t CtrlBit = 2;
constexpr std::uint32_t ShiftBit = 4;

// Prepends the lowest digit on each pass; the do-while makes 0 give "0".
std::u16string decimal(std::uint32_t value)
{
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

// Same scheme in base 16: 255 gives "0xFF" and 0 gives "0x0".
std::u16string hexadecimal(std::uint32_t value)
{
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    std::u16string text;
    do {
        text.insert(text.begin(), Digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return u"0x" + text;
}

std::u16string keyName(std::uint32_t vKey)
{
    switch (vKey) {
    case 8:
        return u"Backspace";
    case 9:
        return u"Tab";
    case 13:
        return u"Enter";
    case 16:
        return u"Shift";
    case 17:
        return u"Ctrl";
    case 18:
        return u"Alt";
    case 20:
        return u"CapsLock";
    case 27:
        return u"Esc";
    case 32:
        return u"Space";
    case 186:
        return u";";
    case 187:
        return u"=";
    case 188:
        return u",";
    case 189:
        return u"-";
    case 190:
        return u".";
    case 191:
        return u"/";
    case 192:
        return u"~";
    case 219:
        return u"[";
    case 220:
        return u"\\";
    case 221:
        return u"]";
    case 222:
        return u"'";
    default:
        break;
    }
    // These codes equal the code units of '0'-'9' and 'A'-'Z', so 65 gives "A".
    if ((vKey >= 48 && vKey <= 57) || (vKey >= 65 && vKey <= 90))
        return std::u16string(1, static_cast<char16_t>(vKey));
    // Appending rather than operator+ keeps GCC 12's -Wrestrict false positive away.
    std::u16string name;
    // 96 to 105 give Num0 to Num9; 99 gives "Num3".
    if (vKey >= 96 && vKey <= 105)
        return name.append(u"Num").append(decimal(vKey - 96));
    // Subtracting 111 maps 112 to 123 onto F1 to F12.
    if (vKey >= 112 && vKey <= 123)
        return name.append(u"F").append(decimal(vKey - 111));
    // Every other code, e.g. 300, gives "0x12C".
    return hexadecimal(vKey);
}

} // namespace

std::u16string formatHotkey(std::uint32_t vKey, std::uint32_t modifiers)
{
    // The order of the names is Ctrl, Alt, Shift, not the order of the bits.
    std::vector<std::u16string> names;
    if (modifiers & CtrlBit)
        names.emplace_back(u"Ctrl");
    if (modifiers & AltBit)
        names.emplace_back(u"Alt");
    if (modifiers & ShiftBit)
        names.emplace_back(u"Shift");

    // A key name equal to a modifier name is dropped, so vKey 17 with bit 2 gives "Ctrl", not
    // "Ctrl + Ctrl"; bits other than 1, 2 and 4 are ignored.
    auto key = keyName(vKey);
    bool alreadyNamed = false;
    for (const auto& name : names)
        alreadyNamed = alreadyNamed || name == key;
    if (!alreadyNamed)
        names.push_back(std::move(key));

    std::u16string text;
    for (const auto& name : names) {
        if (!text.empty())
            text += u" + ";
        text += name;
    }
    return text;
}

std::u16string getHotkeyDisplayString(std::uint32_t vKey, std::uint32_t modifiers)
{
    // Checked first, so no key and no modifiers never reach formatHotkey's "0x0".
    if (vKey == 0 && modifiers == 0)
        return u"Kh\u00F4ng s\u1EED d\u1EE5ng ph\u00EDm t\u1EAFt";
    // Pairs match exactly; any other modifier value for the same key goes through formatHotkey.
    if (vKey == 16 && (modifiers == 1 || modifiers == 513))
        return u"Alt + Shift";
    if (vKey == 16 && (modifiers == 2 || modifiers == 514))
        return u"Ctrl + Shift";
    if (vKey == 90 && modifiers == 1)
        return u"Alt + Z";
    if (vKey == 32 && modifiers == 2)
        return u"Ctrl + Space";
    return formatHotkey(vKey, modifiers);
}

} // namespace Domain::HotkeyFormatter
