#include "SettingsText.h"

#include <algorithm>
#include <vector>

#include "HotkeyFormatter.h"
#include "JsonString.h"

namespace SettingsText {
namespace {

// --------------------------------------------------------------- searching

std::u16string_view trimQuotesAndSpaces(std::u16string_view s)
{
    while (!s.empty() && (s.front() == u'"' || s.front() == u' '))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == u'"' || s.back() == u' '))
        s.remove_suffix(1);
    return s;
}

std::u16string keyPattern(std::u16string_view key)
{
    std::u16string pattern;
    pattern.reserve(key.size() + 3);
    pattern += u'"';
    pattern += key;
    pattern += u"\":";
    return pattern;
}

// A probe holds when the key pattern stands directly, or after one space,
// before the word. Nothing after the word is looked at.
bool probeHolds(std::u16string_view text, std::u16string_view key, std::u16string_view word)
{
    // Every probe text begins with the key pattern: one walk over its
    // occurrences answers both forms.
    const auto pattern = keyPattern(key);
    for (auto at = text.find(pattern); at != std::u16string_view::npos; at = text.find(pattern, at + 1)) {
        const auto rest = text.substr(at + pattern.size());
        if (rest.starts_with(word) || (rest.starts_with(u' ') && rest.substr(1).starts_with(word)))
            return true;
    }
    return false;
}

std::optional<std::uint32_t> parseUnsigned(std::u16string_view s)
{
    bool negative = false;
    if (!s.empty() && (s.front() == u'+' || s.front() == u'-')) {
        negative = s.front() == u'-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
        if (value > 0xFFFFFFFFULL)
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// ------------------------------------------------------------------ macros

// One part of a macro piece: the text as written, and, when the part is
// nothing but one double-quoted string (white space around it aside), that
// string with its escapes undone.
struct MacroPart {
    std::u16string raw;
    std::optional<std::u16string> quoted;
    int strings = 0;
    bool onlyStrings = true; // nothing but white space outside the strings
};

std::u16string partValue(const MacroPart& part)
{
    if (part.onlyStrings && part.strings == 1 && part.quoted)
        return *part.quoted;
    return std::u16string(trimQuotesAndSpaces(Unicode::trimWhiteSpace(part.raw)));
}

void appendLine(std::string& out, std::string_view key, std::string_view value)
{
    out += "  \"";
    out += key;
    out += "\": ";
    out += value;
    out += ",\n";
}

std::string flag(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// ------------------------------------------------------------- public API

std::string write(const AppConfig& cfg)
{
    std::string macroEntries;
    for (const auto& [abbreviation, expansion] : cfg.Macros) {
        if (!macroEntries.empty())
            macroEntries += ",\n";
        macroEntries += "    \"";
        JsonString::appendEscaped(macroEntries, abbreviation);
        macroEntries += "\": \"";
        JsonString::appendEscaped(macroEntries, expansion);
        macroEntries += '"';
    }

    std::string text = "{\n";
    appendLine(text, "version", std::to_string(cfg.Version));
    appendLine(text, "isVietnameseMode", flag(cfg.IsVietnameseMode));
    appendLine(text, "inputMethod", std::to_string(cfg.InputMethod));
    appendLine(text, "charset", std::to_string(cfg.Charset));
    appendLine(text, "toggleHotkey", std::to_string(cfg.ToggleHotkey));
    appendLine(text, "hotkeyVKey", std::to_string(cfg.HotkeyVKey));
    appendLine(text, "hotkeyModifiers", std::to_string(cfg.HotkeyModifiers));
    appendLine(text, "toneStyle", std::to_string(cfg.ToneStyle));
    appendLine(text, "allowRepeatKeyUndo", flag(cfg.AllowRepeatKeyUndo));
    appendLine(text, "allowLeadingWAsU", flag(cfg.AllowLeadingWAsU));
    appendLine(text, "allowFreeTonePlacement", flag(cfg.AllowFreeTonePlacement));
    appendLine(text, "enablePreedit", flag(cfg.EnablePreedit));
    appendLine(text, "enableVietnameseDictionary", flag(cfg.EnableVietnameseDictionary));
    appendLine(text, "enableEnglishBacktracking", flag(cfg.EnableEnglishBacktracking));
    appendLine(text, "startWithWindows", flag(cfg.StartWithWindows));
    appendLine(text, "macroEnabled", flag(cfg.MacroEnabled));
    if (macroEntries.empty()) {
        text += "  \"macros\": {}";
    } else {
        text += "  \"macros\": {\n";
        text += macroEntries;
        text += "\n  }";
    }
    text += "\n}";
    return text;
}

std::optional<std::uint32_t> readIntField(std::u16string_view text, std::u16string_view key)
{
    const auto at = text.find(keyPattern(key));
    if (at == std::u16string_view::npos)
        return std::nullopt;
    auto rest = Unicode::trimWhiteSpace(text.substr(at + key.size() + 3));
    const auto cut = rest.find_first_of(u",\n\r}");
    if (cut != std::u16string_view::npos)
        rest = Unicode::trimWhiteSpace(rest.substr(0, cut));
    return parseUnsigned(rest);
}

void readOptionFields(AppConfig& r, std::u16string_view text)
{
    if (probeHolds(text, u"isVietnameseMode", u"false"))
        r.IsVietnameseMode = false;
    if (probeHolds(text, u"toneStyle", u"1"))
        r.ToneStyle = 1;
    if (probeHolds(text, u"allowRepeatKeyUndo", u"false"))
        r.AllowRepeatKeyUndo = false;
    if (probeHolds(text, u"allowLeadingWAsU", u"true"))
        r.AllowLeadingWAsU = true;
    if (probeHolds(text, u"allowFreeTonePlacement", u"false"))
        r.AllowFreeTonePlacement = false;
    if (probeHolds(text, u"enablePreedit", u"true"))
        r.EnablePreedit = true;
    else if (probeHolds(text, u"enablePreedit", u"false"))
        r.EnablePreedit = false;
    if (probeHolds(text, u"enableVietnameseDictionary", u"false"))
        r.EnableVietnameseDictionary = false;
    else if (probeHolds(text, u"enableVietnameseDictionary", u"true"))
        r.EnableVietnameseDictionary = true;
    if (probeHolds(text, u"enableEnglishBacktracking", u"false"))
        r.EnableEnglishBacktracking = false;
    else if (probeHolds(text, u"enableEnglishBacktracking", u"true"))
        r.EnableEnglishBacktracking = true;
    if (probeHolds(text, u"inputMethod", u"1"))
        r.InputMethod = 1;
    else if (probeHolds(text, u"inputMethod", u"2"))
        r.InputMethod = 2;
    if (probeHolds(text, u"charset", u"1"))
        r.Charset = 1;
    else if (probeHolds(text, u"charset", u"2"))
        r.Charset = 2;

    if (auto vKey = readIntField(text, u"hotkeyVKey"))
        r.HotkeyVKey = *vKey;
    if (auto modifiers = readIntField(text, u"hotkeyModifiers"))
        r.HotkeyModifiers = *modifiers;
    r.HotkeyDisplay = Domain::HotkeyFormatter::getHotkeyDisplayString(r.HotkeyVKey, r.HotkeyModifiers);
}

void readMacros(AppConfig& r, std::u16string_view text, std::size_t start)
{
    const auto open = text.find(u'{', start);
    if (open == std::u16string_view::npos)
        return;

    // Walk the object: outside double-quoted strings a closing brace ends it,
    // commas and line breaks end a piece and colons end a part. A quoted
    // string that begins a part is one piece of text, whatever it holds. Each piece is taken as
    // it ends, so that a huge object costs no more than its own text.
    MacroTable table;
    std::vector<MacroPart> parts(1);
    auto takePiece = [&] {
        if (parts.size() == 2) {
            auto abbreviation = partValue(parts[0]);
            auto expansion = partValue(parts[1]);
            if (!abbreviation.empty() && !expansion.empty())
                table.insert_or_assign(std::move(abbreviation), std::move(expansion));
        }
        parts.assign(1, MacroPart {});
    };
    bool closed = false;
    // A quote before this place is known not to close on its line: every quote
    // between an unclosed one and the line end is escaped on that scan's path,
    // so its own scan would run into the same end. Not scanning again keeps
    // the walk linear.
    std::size_t unclosedUntil = 0;
    std::size_t i = open + 1;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == u'}') {
            closed = true;
            break;
        }
        if (c == u',' || c == u'\n' || c == u'\r') {
            takePiece();
            ++i;
            continue;
        }
        if (c == u':') {
            // A piece of three parts or more is skipped: only the first two are kept.
            if (parts.size() < 3)
                parts.emplace_back();
            else
                parts.back() = MacroPart {};
            ++i;
            continue;
        }
        auto& part = parts.back();
        // Only a part that begins with a quote is one JSON string; a quote in
        // the middle of a hand-written text is a plain character.
        if (c == u'"' && i >= unclosedUntil && part.strings == 0 && part.onlyStrings) {
            if (const auto length = JsonString::quotedLength(text, i); length != 0) {
                const auto literal = text.substr(i, length);
                part.raw += literal;
                part.quoted = JsonString::unescape(literal.substr(1, length - 2));
                ++part.strings;
                i += length;
                continue;
            }
            unclosedUntil = std::min(text.find_first_of(u"\r\n", i + 1), text.size());
        }
        part.raw += c;
        if (!Unicode::isWhiteSpace(c))
            part.onlyStrings = false;
        ++i;
    }
    if (!closed)
        return;
    takePiece();
    if (!table.empty())
        r.Macros = std::move(table);
}

void apply(AppConfig& r, std::u16string_view text, bool sectionRead)
{
    if (auto version = readIntField(text, u"version"))
        r.Version = static_cast<std::int32_t>(*version);
    if (probeHolds(text, u"macroEnabled", u"true"))
        r.MacroEnabled = true;
    else if (probeHolds(text, u"macroEnabled", u"false"))
        r.MacroEnabled = false;
    if (!sectionRead)
        readOptionFields(r, text);
    if (const auto at = text.find(u"\"macros\""); at != std::u16string_view::npos)
        readMacros(r, text, at);
}

} // namespace SettingsText
