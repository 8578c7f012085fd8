#include "JsonString.h"

#include <optional>

#include "Unicode.h"

namespace JsonString {
namespace {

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

} // namespace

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
        if (Unicode::isHighSurrogate(u) && i + 1 < text.size() && Unicode::isLowSurrogate(text[i + 1])) {
            Unicode::appendUtf8(
                out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (Unicode::isHighSurrogate(u) || Unicode::isLowSurrogate(u)) {
            // A lone surrogate is no character: a strict reader refuses the
            // whole file for its escape, so it is written as U+FFFD.
            Unicode::appendUtf8(out, 0xFFFD);
        } else if (u < 0x20) {
            // Control characters as \u escapes, so that the text comes back unchanged.
            out += "\\u";
            out += Hex[(u >> 12) & 0xF];
            out += Hex[(u >> 8) & 0xF];
            out += Hex[(u >> 4) & 0xF];
            out += Hex[u & 0xF];
        } else {
            Unicode::appendUtf8(out, u);
        }
    }
}

} // namespace JsonString
