// Any bytes as a settings file: every reader entry point must come back, and a
// record read from them must survive a save and a load unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "AppConfig.h"
#include "SettingsText.h"

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "settings text: %s\n", what);
    std::abort();
}

AppConfig read(std::u16string_view text, bool sectionRead)
{
    auto r = AppConfig::Default();
    SettingsText::apply(r, text, sectionRead);
    return r;
}

// A text as the writer puts it into the file: a lone surrogate becomes U+FFFD.
Text withoutLoneSurrogates(const Text& text)
{
    auto high = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    auto low = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
    Text out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (high(out[i]) && i + 1 < out.size() && low(out[i + 1]))
            ++i;
        else if (high(out[i]) || low(out[i]))
            out[i] = u'\uFFFD';
    }
    return out;
}

// What a load gives back of a record it wrote: a negative version is not read
// (the default stays), the autostart copy and the toggle code are never read,
// and macro texts come back as the writer put them (a later pair replaces an
// earlier one that became the same).
AppConfig expectedAfterRoundTrip(AppConfig r)
{
    const auto fresh = AppConfig::Default();
    if (r.Version < 0)
        r.Version = fresh.Version;
    r.StartWithWindows = fresh.StartWithWindows;
    r.ToggleHotkey = fresh.ToggleHotkey;
    MacroTable written;
    for (const auto& [abbreviation, expansion] : r.Macros)
        written.insert_or_assign(withoutLoneSurrogates(abbreviation), withoutLoneSurrogates(expansion));
    r.Macros = written;
    return r;
}

void checkRoundTrip(std::u16string_view text, bool sectionRead)
{
    const auto r = read(text, sectionRead);
    const auto written = SettingsText::write(r);
    const auto back = read(SettingsText::decode(written), sectionRead);
    const auto expected = expectedAfterRoundTrip(r);
    if (back.Macros != expected.Macros)
        fail("the macro table changed through a save and a load");
    if (back != expected)
        fail("a field changed through a save and a load");
    // A second save of the loaded record writes the same bytes. Where lone
    // surrogates were replaced, the first save wrote its pairs in the order of
    // the texts it was given (and two of them may have become one): from the
    // second save on, the bytes stay the same.
    auto again = back;
    again.Version = r.Version;
    const auto second = SettingsText::write(again);
    auto third = read(SettingsText::decode(second), sectionRead);
    third.Version = r.Version;
    if (expected.Macros == r.Macros ? second != written : SettingsText::write(third) != second)
        fail("the second save wrote other bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto text = SettingsText::decode(bytes);

    for (bool sectionRead : { false, true }) {
        const auto r = read(text, sectionRead);
        if (r.HotkeyDisplay.empty())
            fail("no display text");
        checkRoundTrip(text, sectionRead);
    }

    for (std::u16string_view key : { u"version", u"hotkeyVKey", u"hotkeyModifiers", u"", u"\"" })
        (void)SettingsText::readIntField(text, key);

    // readMacros from the start, from a place the input picks, and from past the end.
    const std::size_t picked = size >= 2 ? (std::size_t(data[0]) << 8 | data[1]) : 0;
    for (std::size_t start : { std::size_t(0), picked, text.size(), text.size() + 1 }) {
        auto r = AppConfig::Default();
        SettingsText::readMacros(r, text, start);
        for (const auto& [abbreviation, expansion] : r.Macros)
            if (abbreviation.empty() || expansion.empty())
                fail("an empty macro text was taken");
    }
    return 0;
}
