// Settings texts in the other encodings a hand-edited file may use, each with
// its byte-order mark; UTF-8, as X11 keeps window titles; and bytes in hex.
#pragma once

#include <string>
#include <string_view>

// Bytes as lower-case hexadecimal digits, two a byte, so that a failure shows them.
inline std::string hexOf(const std::string& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

inline std::string withUtf16Mark(std::u16string_view text, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
        const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

inline std::string utf8(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        constexpr char32_t lead[] = { 0, 0xC0, 0xE0, 0xF0 }; // by the number of bytes that follow
        const int tail = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
        out += static_cast<char>(lead[tail] | c >> (6 * tail));
        for (int k = tail - 1; k >= 0; --k)
            out += static_cast<char>(0x80 | (c >> (6 * k) & 0x3F));
    }
    return out;
}

inline std::string withUtf32Mark(std::u16string_view text, bool bigEndian)
{
    std::string out = bigEndian ? std::string("\0\0\xFE\xFF", 4) : std::string("\xFF\xFE\0\0", 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        for (int k = 0; k < 4; ++k)
            out += static_cast<char>((c >> (bigEndian ? 24 - 8 * k : 8 * k)) & 0xFF);
    }
    return out;
}
