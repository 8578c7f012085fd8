#include "SettingsText.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "ConfigStore.h"

namespace SettingsText {
namespace {

constexpr char32_t Replacement = 0xFFFD;

// ---------------------------------------------------------------- encoding

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

bool isHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// UTF-8 with each maximal invalid subsequence replaced by one U+FFFD.
std::u16string decodeUtf8(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        int length = 0;
        char32_t c = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            out += static_cast<char16_t>(Replacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++j) {
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (j >= n || p[j] < lo || p[j] > hi) {
                complete = false;
                break;
            }
            c = (c << 6) | (p[j] & 0x3F);
        }
        if (complete)
            appendUtf16(out, c);
        else
            out += static_cast<char16_t>(Replacement);
        i = j;
    }
    return out;
}

// UTF-16 code units; lone surrogates and an odd last byte become U+FFFD.
std::u16string decodeUtf16(std::string_view bytes, bool bigEndian)
{
    std::u16string units;
    units.reserve(bytes.size() / 2 + 1);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t pairs = bytes.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        const unsigned a = p[2 * i], b = p[2 * i + 1];
        units += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    std::u16string out;
    out.reserve(units.size() + 1);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (isHighSurrogate(u) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            out += u;
            out += units[++i];
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            out += static_cast<char16_t>(Replacement);
        } else {
            out += u;
        }
    }
    if (bytes.size() % 2 != 0)
        out += static_cast<char16_t>(Replacement);
    return out;
}

std::u16string decodeUtf32(std::string_view bytes, bool bigEndian)
{
    std::u16string out;
    out.reserve(bytes.size() / 4 + 1);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t quads = bytes.size() / 4;
    for (std::size_t i = 0; i < quads; ++i) {
        const unsigned char* q = p + 4 * i;
        const char32_t c = bigEndian
            ? (char32_t(q[0]) << 24 | char32_t(q[1]) << 16 | char32_t(q[2]) << 8 | q[3])
            : (char32_t(q[3]) << 24 | char32_t(q[2]) << 16 | char32_t(q[1]) << 8 | q[0]);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            out += static_cast<char16_t>(Replacement);
        else
            appendUtf16(out, c);
    }
    if (bytes.size() % 4 != 0)
        out += static_cast<char16_t>(Replacement);
    return out;
}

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

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Length of the double-quoted string starting at text[at] (a quote), closing
// quote included, or 0 when it does not close on its own line.
std::size_t quotedLength(std::u16string_view text, std::size_t at)
{
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\n' || c == u'\r')
            return 0;
        if (c == u'\\') {
            ++i;
            if (i < text.size() && (text[i] == u'\n' || text[i] == u'\r'))
                return 0;
            continue;
        }
        if (c == u'"')
            return i - at + 1;
    }
    return 0;
}

// The character that a one-letter JSON escape stands for.
std::optional<char16_t> simpleEscape(char16_t letter)
{
    switch (letter) {
    case u'"':
        return u'"';
    case u'\\':
        return u'\\';
    case u'/':
        return u'/';
    case u'b':
        return u'\b';
    case u'f':
        return u'\f';
    case u'n':
        return u'\n';
    case u'r':
        return u'\r';
    case u't':
        return u'\t';
    default:
        return std::nullopt;
    }
}

// The content of a quoted string (without its quotes) with JSON escapes
// undone; an escape that is not valid keeps its characters as written.
std::u16string unescape(std::u16string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c != u'\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        const char16_t e = s[i + 1];
        if (const auto simple = simpleEscape(e)) {
            out += *simple;
            ++i;
            continue;
        }
        if (e == u'u' && i + 5 < s.size()) {
            int value = 0;
            bool valid = true;
            for (std::size_t k = i + 2; k < i + 6; ++k) {
                const int h = hexValue(s[k]);
                valid = valid && h >= 0;
                value = value * 16 + (h < 0 ? 0 : h);
            }
            if (valid) {
                out += static_cast<char16_t>(value);
                i += 5;
                continue;
            }
        }
        out += c; // not a valid escape: the backslash stays, the next character follows as written
    }
    return out;
}

std::u16string partValue(const MacroPart& part)
{
    if (part.onlyStrings && part.strings == 1 && part.quoted)
        return *part.quoted;
    return std::u16string(trimQuotesAndSpaces(trimWhiteSpace(part.raw)));
}

void appendEscaped(std::string& out, std::u16string_view text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        switch (u) {
        case u'"':
            out += "\\\"";
            continue;
        case u'\\':
            out += "\\\\";
            continue;
        case u'\n':
            out += "\\n";
            continue;
        case u'\r':
            out += "\\r";
            continue;
        case u'\t':
            out += "\\t";
            continue;
        case u'\b':
            out += "\\b";
            continue;
        case u'\f':
            out += "\\f";
            continue;
        default:
            break;
        }
        if (isHighSurrogate(u) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (u < 0x20 || isHighSurrogate(u) || isLowSurrogate(u)) {
            // Control characters and lone surrogates as \u escapes, so that
            // every text comes back unchanged.
            out += "\\u";
            out += Hex[(u >> 12) & 0xF];
            out += Hex[(u >> 8) & 0xF];
            out += Hex[(u >> 4) & 0xF];
            out += Hex[u & 0xF];
        } else {
            appendUtf8(out, u);
        }
    }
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

bool isWhiteSpace(char16_t c)
{
    if ((c >= 9 && c <= 13) || c == 32 || c == 133 || c == 160)
        return true;
    // Unicode space, line and paragraph separators.
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

std::u16string_view trimWhiteSpace(std::u16string_view s)
{
    while (!s.empty() && isWhiteSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isWhiteSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (isHighSurrogate(u) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            appendUtf8(out, Replacement);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

std::u16string fromUtf8(std::string_view bytes)
{
    return decodeUtf8(bytes);
}

std::u16string decode(std::string_view bytes)
{
    auto startsWith = [&](std::initializer_list<unsigned char> mark) {
        if (bytes.size() < mark.size())
            return false;
        std::size_t i = 0;
        for (unsigned char m : mark)
            if (static_cast<unsigned char>(bytes[i++]) != m)
                return false;
        return true;
    };
    // UTF-32 LE must be tried before UTF-16 LE: its mark begins with the other's.
    if (startsWith({ 0xFF, 0xFE, 0x00, 0x00 }))
        return decodeUtf32(bytes.substr(4), false);
    if (startsWith({ 0x00, 0x00, 0xFE, 0xFF }))
        return decodeUtf32(bytes.substr(4), true);
    if (startsWith({ 0xEF, 0xBB, 0xBF }))
        return decodeUtf8(bytes.substr(3));
    if (startsWith({ 0xFF, 0xFE }))
        return decodeUtf16(bytes.substr(2), false);
    if (startsWith({ 0xFE, 0xFF }))
        return decodeUtf16(bytes.substr(2), true);
    return decodeUtf8(bytes);
}

std::string write(const AppConfig& cfg)
{
    std::string macroEntries;
    for (const auto& [abbreviation, expansion] : cfg.Macros) {
        if (!macroEntries.empty())
            macroEntries += ",\n";
        macroEntries += "    \"";
        appendEscaped(macroEntries, abbreviation);
        macroEntries += "\": \"";
        appendEscaped(macroEntries, expansion);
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
    auto rest = trimWhiteSpace(text.substr(at + key.size() + 3));
    const auto cut = rest.find_first_of(u",\n\r}");
    if (cut != std::u16string_view::npos)
        rest = trimWhiteSpace(rest.substr(0, cut));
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
    r.HotkeyDisplay = ConfigStore::getHotkeyDisplayString(r.HotkeyVKey, r.HotkeyModifiers);
}

void readMacros(AppConfig& r, std::u16string_view text, std::size_t start)
{
    const auto open = text.find(u'{', start);
    if (open == std::u16string_view::npos)
        return;

    // Walk the object: outside double-quoted strings a closing brace ends it,
    // commas and line breaks end a piece and colons end a part. A quoted
    // string is one piece of text, whatever it holds. Each piece is taken as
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
        if (c == u'"' && i >= unclosedUntil) {
            if (const auto length = quotedLength(text, i); length != 0) {
                const auto literal = text.substr(i, length);
                part.raw += literal;
                part.quoted = unescape(literal.substr(1, length - 2));
                ++part.strings;
                i += length;
                continue;
            }
            unclosedUntil = std::min(text.find_first_of(u"\r\n", i + 1), text.size());
        }
        part.raw += c;
        if (!isWhiteSpace(c))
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
