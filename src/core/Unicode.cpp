/*
 * Converts text between byte encodings and UTF-16. decode picks a decoder by a leading byte-order
 * mark, strips the mark, and falls back to UTF-8 when there is none. Each private decoder turns
 * malformed input into U+FFFD instead of failing, so decoding always yields a string. toUtf8 and
 * appendUtf8 go the other way, joining surrogate pairs into one code point first. trimWhiteSpace
 * returns a view into its argument, so that text must outlive the result.
 */
#include "Unicode.h"

#include <cstddef>
#include <initializer_list>

namespace Unicode {
namespace {

constexpr char32_t Replacement = 0xFFFD;

// Code points from 0x10000 up are split into a pair. For example, U+1F600 minus 0x10000 is 0xF600,
// which gives high 0xD800+0x3D = 0xD83D and low 0xDC00+0x200 = 0xDE00. Callers must pass at most
// 0x10FFFF and no surrogate; the UTF-8 ranges and the UTF-32 check below ensure this.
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
        // Lead bytes 0x80–0xC1 and 0xF5–0xFF start no valid sequence and fall to the else branch,
        // which gives one U+FFFD per byte.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
            // Only the first continuation byte gets a narrowed range. E0 needs at least A0 and F0
            // at least 90, which rejects overlong forms. ED caps at 9F, and F4 caps at 8F, which
            // keeps results at or below U+10FFFF.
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
        // On a bad or missing continuation byte, j is left on that byte without consuming it.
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
        // After a failure, the offending byte is read again as a new lead. For example, E2 82 41
        // gives one U+FFFD for E2 82, then 'A'.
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
    // An odd last byte is left out of the pairs and reported as one U+FFFD after the loop.
    const std::size_t pairs = bytes.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        const unsigned a = p[2 * i], b = p[2 * i + 1];
        units += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    std::u16string out;
    out.reserve(units.size() + 1);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // Only a high surrogate directly followed by a low one is kept; the pair is copied
        // unchanged.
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
        // Values above U+10FFFF or in the surrogate range are not characters and become U+FFFD. A
        // trailing partial group of fewer than four bytes adds one more.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            out += static_cast<char16_t>(Replacement);
        else
            appendUtf16(out, c);
    }
    if (bytes.size() % 4 != 0)
        out += static_cast<char16_t>(Replacement);
    return out;
}

} // namespace

// There is no range check here, so callers pass code points up to 0x10FFFF. For example, U+00E9
// becomes C3 A9: 0xE9>>6 is 3 and 0xE9&0x3F is 0x29.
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

bool isHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

bool isWhiteSpace(char16_t c)
{
    // 9–13 covers tab through carriage return; 133 is next line and 160 is no-break space.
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
            // A pair combines as 0x10000 + (high−0xD800)·1024 + (low−0xDC00); a lone surrogate is
            // written as EF BF BD.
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

// Empty input, or input shorter than every mark, reaches the plain UTF-8 path and decodes to an
// empty or plain string.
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

} // namespace Unicode
