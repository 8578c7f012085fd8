/*
 * Tests the settings text in both directions. SettingsText::write turns an AppConfig into UTF-8
 * JSON with a fixed layout. decode turns file bytes into UTF-16, and apply searches that text key
 * by key into a record that already holds values; its sectionRead flag limits the read to version,
 * macro switch and macros. Every read starts from AppConfig::Default, so each expectation is a
 * difference from the defaults. Writing then reading, a strict parse with nlohmann::json,
 * fixtures, and random, truncated or huge inputs check that written files read back and that
 * malformed bytes still give a record.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "ConfigStore.h"
#include "Encodings.h"
#include "SettingsText.h"
#include "Unicode.h"

namespace {

std::string readFixture(const std::string& name)
{
    // Opened in binary, so a byte order mark and CR LF line ends reach the reader as they stand in
    // the fixture.
    std::ifstream in(std::string(QUORVALINTH_FIXTURES) + "/" + name, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A fresh default record with the bytes of a settings file applied.
AppConfig readBytes(std::string_view bytes, bool sectionRead = false)
{
    auto r = AppConfig::Default();
    // decode comes first because apply works on UTF-16 text, not bytes.
    SettingsText::apply(r, SettingsText::decode(bytes), sectionRead);
    return r;
}

AppConfig readText(std::u16string_view text, bool sectionRead = false)
{
    auto r = AppConfig::Default();
    // Skips decoding, for cases written directly as UTF-16 text.
    SettingsText::apply(r, text, sectionRead);
    return r;
}

AppConfig expectedDefaultAfterFileRead()
{
    auto expected = AppConfig::Default();
    // A read without the section flag rebuilds HotkeyDisplay from HotkeyVKey and HotkeyModifiers.
    // The default display text is not what the rule makes for 192 and 1, so any such read changes
    // this one field even when the file holds the defaults.
    expected.HotkeyDisplay = u"Alt + ~"; // rebuilt from 192 and 1
    return expected;
}

} // namespace

// ------------------------------------------------------------------ writer

TEST(SettingsTextWriter, WritesTheLayoutByteForByte)
{
    auto cfg = AppConfig::Default();
    cfg.Macros = MacroTable { { u"vn", u"Vi\u1EC7t Nam" }, { u"qvl", u"Quorvalinth" } };
    // Inserted vn first, but the table orders its keys, so qvl is written first; the fixture must
    // match that order exactly.
    EXPECT_EQ(SettingsText::write(cfg), readFixture("two-macros.json"));
}

TEST(SettingsTextWriter, DefaultRecordAndEmptyTable)
{
    const auto text = SettingsText::write(AppConfig::Default());
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    // 20 fixed lines plus one line per macro pair. No newline follows the final brace, so the
    // count of newlines is one less than the count of lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 23); // 20 lines plus three pairs
    EXPECT_NE(text.find("    \"ko\": \"kh\xC3\xB4ng\",\n    \"qvl\": \"Quorvalinth\",\n"
                        "    \"vn\": \"Vi\xE1\xBB\x87t Nam\"\n  }\n}"),
        std::string::npos);
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");

    auto empty = AppConfig::Default();
    empty.Macros.clear();
    const auto emptyText = SettingsText::write(empty);
    // With no pairs, the opening and closing brace lines of the macros object merge into one "{}"
    // line, so there are 19 lines rather than 20.
    EXPECT_EQ(std::count(emptyText.begin(), emptyText.end(), '\n') + 1, 19);
    EXPECT_TRUE(emptyText.ends_with(",\n  \"macros\": {}\n}"));
}

TEST(SettingsTextWriter, NumbersAsTheyAre)
{
    auto cfg = AppConfig::Default();
    cfg.Version = -1;
    cfg.HotkeyVKey = 4294967295u;
    cfg.ToneStyle = 255;
    cfg.InputMethod = 7;
    const auto text = SettingsText::write(cfg);
    // Values are written as stored, with no clamping to a known range: a negative version stays
    // signed and the largest unsigned key code is written in full.
    EXPECT_NE(text.find("\"version\": -1,\n"), std::string::npos);
    EXPECT_NE(text.find("\"hotkeyVKey\": 4294967295,\n"), std::string::npos);
    EXPECT_NE(text.find("\"toneStyle\": 255,\n"), std::string::npos);
    EXPECT_NE(text.find("\"inputMethod\": 7,\n"), std::string::npos);
}

// The input method reads the file with a strict JSON parser of its own: a
// character the writer leaves unescaped there loses the whole file, not one macro.
TEST(SettingsTextWriter, AwkwardCharactersGiveStrictJson)
{
    struct Case {
        std::string name;
        std::u16string character;
        std::string written; // as it stands in the file
        std::u16string parsed; // what a strict parser gives back
    };
    std::vector<Case> cases;
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (char16_t c = 0; c < 0x20; ++c) {
        std::string written = std::string("\\u00") + Hex[c >> 4] + Hex[c & 15];
        // The five that JSON gives a letter of their own.
        for (const auto& [code, letter] : { std::pair { u'\b', "\\b" }, std::pair { u'\t', "\\t" },
                 std::pair { u'\n', "\\n" }, std::pair { u'\f', "\\f" }, std::pair { u'\r', "\\r" } })
            if (c == code)
                written = letter;
        // Each case keeps the character, its expected spelling in the file, and the character a
        // strict parser must give back.
        cases.push_back({ "U+00" + std::string { Hex[c >> 4], Hex[c & 15] }, std::u16string(1, c), written,
            std::u16string(1, c) });
    }
    // JSON requires escapes only below U+0020, so DEL, U+2028 and U+2029 are expected raw in the
    // UTF-8 output.
    cases.push_back({ "U+007F", u"\x7F", "\x7F", u"\x7F" });
    cases.push_back({ "U+2028", u"\u2028", "\xE2\x80\xA8", u"\u2028" });
    cases.push_back({ "U+2029", u"\u2029", "\xE2\x80\xA9", u"\u2029" });
    // No character at all: written as the replacement character.
    cases.push_back({ "lone high surrogate", u"\xD800", "\xEF\xBF\xBD", u"\uFFFD" });
    cases.push_back({ "lone low surrogate", u"\xDFFF", "\xEF\xBF\xBD", u"\uFFFD" });

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The character alone and inside other text, as abbreviation and as expansion.
        const auto inside = u"a" + c.character + u"b";
        auto cfg = AppConfig::Default();
        // The character serves once as an abbreviation and once as an expansion, both alone and
        // between other letters, so keys and values are both checked.
        cfg.Macros = MacroTable { { c.character, inside }, { inside, c.character } };
        const auto text = SettingsText::write(cfg);

        // With exceptions off, a parse failure gives a discarded value instead of throwing, and
        // the assertion then prints the whole text.
        const auto json = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << text;
        ASSERT_TRUE(json.is_object());
        EXPECT_EQ(json.at("version"), 2);
        ASSERT_TRUE(json.at("macros").is_object());
        MacroTable parsed;
        for (const auto& [abbreviation, expansion] : json.at("macros").items())
            parsed[Unicode::fromUtf8(abbreviation)] = Unicode::fromUtf8(expansion.get<std::string>());
        const auto parsedInside = u"a" + c.parsed + u"b";
        EXPECT_EQ(parsed, (MacroTable { { c.parsed, parsedInside }, { parsedInside, c.parsed } }));

        const auto alone = "\"" + c.written + "\"";
        const auto within = "\"a" + c.written + "b\"";
        // Besides parsing, the exact spelling must appear, with key and value separated by ": ".
        EXPECT_NE(text.find(alone + ": " + within), std::string::npos) << text;
        EXPECT_NE(text.find(within + ": " + alone), std::string::npos) << text;
    }
}

// ------------------------------------------------------------------ reader

TEST(SettingsTextReader, EmptyTextOnlyRebuildsTheDisplayText)
{
    EXPECT_EQ(readBytes(""), expectedDefaultAfterFileRead());
    // With the section read, nothing at all changes.
    EXPECT_EQ(readBytes("", true), AppConfig::Default());
}

TEST(SettingsTextReader, WhatTheWriterWroteComesBack)
{
    EXPECT_EQ(readBytes(SettingsText::write(AppConfig::Default())), expectedDefaultAfterFileRead());

    auto cfg = AppConfig::Default();
    cfg.Version = 9;
    cfg.IsVietnameseMode = false;
    cfg.ToneStyle = 1;
    cfg.AllowRepeatKeyUndo = false;
    cfg.AllowLeadingWAsU = true;
    cfg.AllowFreeTonePlacement = false;
    cfg.EnableVietnameseDictionary = false;
    cfg.EnableEnglishBacktracking = false;
    cfg.InputMethod = 2;
    cfg.Charset = 1;
    cfg.HotkeyVKey = 65;
    cfg.HotkeyModifiers = 6;
    cfg.EnablePreedit = true;
    cfg.MacroEnabled = true;
    cfg.Macros = MacroTable { { u"dc", u"\u0111\u01B0\u1EE3c" } };
    auto expected = cfg;
    // Reading rebuilds the display from 65 and 6, so the expected record carries that text rather
    // than the default one.
    expected.HotkeyDisplay = u"Ctrl + Shift + A";
    EXPECT_EQ(readBytes(SettingsText::write(cfg)), expected);

    // With the section read only version, macro switch and macros come from the file.
    auto fromSection = AppConfig::Default();
    fromSection.Version = 9;
    fromSection.MacroEnabled = true;
    fromSection.Macros = cfg.Macros;
    // Every other field written as changed stays at its default when the section flag is set.
    EXPECT_EQ(readBytes(SettingsText::write(cfg), true), fromSection);
}

TEST(SettingsTextReader, KeySearchRules)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::function<bool(const AppConfig&)> check;
    };
    // Taken together, the cases show the following rules. The first occurrence of a key decides.
    // Numbers are unsigned decimal with an optional sign, after white space that may include
    // Unicode spaces but not U+200B. A value read as 4294967295 wraps to -1, while a written -1 is
    // refused, and fractions, exponents, hex and values of 2^32 or more are refused too. For
    // toneStyle, charset and inputMethod the cases match a reading of the first digit, and an
    // out-of-range first digit such as 3 leaves the field unchanged. A word is found only directly
    // after the colon or after one space, and it matches by prefix. Which word is tried first
    // differs per key.
    const Case cases[] = {
        { "version -1 is not read", u"\"version\": -1,", [](auto& r) { return r.Version == 2; } },
        { "version 4294967295 is -1", u"\"version\": 4294967295,", [](auto& r) { return r.Version == -1; } },
        { "quoted number not read", u"\"version\": \"5\",", [](auto& r) { return r.Version == 2; } },
        { "number right after the colon", u"\"version\":35,", [](auto& r) { return r.Version == 35; } },
        { "digit right after the colon", u"\"toneStyle\":1}", [](auto& r) { return r.ToneStyle == 1; } },
        { "tab before number read", u"\"version\":\t5,", [](auto& r) { return r.Version == 5; } },
        { "line break before number read", u"\"version\":\r\n  12,",
            [](auto& r) { return r.Version == 12; } },
        { "first occurrence decides", u"\"version\": 3, \"version\": 4",
            [](auto& r) { return r.Version == 3; } },
        { "plus sign and zeros", u"\"version\": +007}", [](auto& r) { return r.Version == 7; } },
        { "minus zero", u"\"version\": -0\n", [](auto& r) { return r.Version == 0; } },
        { "decimal point", u"\"version\": 1.5,", [](auto& r) { return r.Version == 2; } },
        { "exponent", u"\"version\": 1e3,", [](auto& r) { return r.Version == 2; } },
        { "hexadecimal", u"\"version\": 0x10,", [](auto& r) { return r.Version == 2; } },
        { "too large", u"\"version\": 4294967296,", [](auto& r) { return r.Version == 2; } },
        { "nothing behind the key", u"\"version\":", [](auto& r) { return r.Version == 2; } },
        { "no-break and ideographic spaces trimmed", u"\"version\":\u00A0\u30006\u3000,",
            [](auto& r) { return r.Version == 6; } },
        { "zero width space is no white space", u"\"version\": \u200B6,",
            [](auto& r) { return r.Version == 2; } },
        { "key is case-sensitive", u"\"Version\": 6,", [](auto& r) { return r.Version == 2; } },
        { "toneStyle 10 reads 1", u"\"toneStyle\": 10,", [](auto& r) { return r.ToneStyle == 1; } },
        { "charset 25 reads 2", u"\"charset\": 25,", [](auto& r) { return r.Charset == 2; } },
        { "inputMethod 3 leaves 0", u"\"inputMethod\": 3,", [](auto& r) { return r.InputMethod == 0; } },
        { "inputMethod 12 reads 1", u"\"inputMethod\": 12,", [](auto& r) { return r.InputMethod == 1; } },
        { "no space before the word", u"\"enablePreedit\":true", [](auto& r) { return r.EnablePreedit; } },
        { "two spaces defeat the probe", u"\"enablePreedit\":  true",
            [](auto& r) { return !r.EnablePreedit; } },
        { "tab defeats the probe", u"\"allowLeadingWAsU\":\ttrue",
            [](auto& r) { return !r.AllowLeadingWAsU; } },
        { "true before false for preedit", u"\"enablePreedit\": false, \"enablePreedit\": true",
            [](auto& r) { return r.EnablePreedit; } },
        { "false before true for dictionary",
            u"\"enableVietnameseDictionary\": true, \"enableVietnameseDictionary\": false",
            [](auto& r) { return !r.EnableVietnameseDictionary; } },
        { "probe reads only the beginning", u"\"isVietnameseMode\": falsehood",
            [](auto& r) { return !r.IsVietnameseMode; } },
        { "macro switch", u"\"macroEnabled\": true", [](auto& r) { return r.MacroEnabled; } },
        { "hotkey fields rebuild the display", u"\"hotkeyVKey\": 65,\n\"hotkeyModifiers\": 6,",
            [](auto& r) {
                // 65 with mask 6 formats as "Ctrl + Shift + A", the same text as in the hotkey
                // table.
                return r.HotkeyVKey == 65 && r.HotkeyModifiers == 6 && r.HotkeyDisplay == u"Ctrl + Shift + A";
            } },
        { "no hotkey keys give Alt + ~", u"{}", [](auto& r) { return r.HotkeyDisplay == u"Alt + ~"; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.check(readText(c.text)));
    }
}

TEST(SettingsTextReader, MacrosObjectRules)
{
    const auto defaults = AppConfig::Default().Macros;
    struct Case {
        const char* name;
        std::u16string text;
        MacroTable expected;
    };
    // The cases show that a parsed object replaces the default table only when at least one pair
    // comes out of it; empty or unparseable objects keep the defaults. Unquoted pieces are trimmed
    // and split at commas. A second colon drops the piece, and an unquoted brace ends the object.
    // A quote opens a string only at the start of a piece, and an unclosed quote stays a plain
    // character. Empty sides are skipped, the later of two equal keys wins, and invalid escapes
    // are kept as written.
    const Case cases[] = {
        { "white space only", u"\"macros\": {\n   \n }", defaults },
        { "nothing that parses", u"\"macros\": {\n  \"a\" \"b\",\n  :x\n}", defaults },
        { "no braces after the key", u"\"macros\": none", defaults },
        { "no closing brace", u"\"macros\": {\n  \"a\": \"b\"\n", defaults },
        { "empty object", u"\"macros\": {}", defaults },
        { "case makes two pairs", u"\"macros\": {\"vn\": \"x\", \"Vn\": \"y\"}",
            MacroTable { { u"Vn", u"y" }, { u"vn", u"x" } } },
        { "later pair replaces earlier", u"\"macros\": {\"a\": \"1\", \"a\": \"2\"}",
            MacroTable { { u"a", u"2" } } },
        { "hand-written unquoted pairs", u"\"macros\": { vn : Vi\u1EC7t Nam ,qvl:Quorvalinth }",
            MacroTable { { u"qvl", u"Quorvalinth" }, { u"vn", u"Vi\u1EC7t Nam" } } },
        { "unquoted colon drops the piece", u"\"macros\": { t: 10:30, a: b }",
            MacroTable { { u"a", u"b" } } },
        { "unquoted brace ends the object", u"\"macros\": { a: b}c, d: e }", MacroTable { { u"a", u"b" } } },
        { "empty side skipped", u"\"macros\": { \"\": \"x\", y: \"\" , z: w}",
            MacroTable { { u"z", u"w" } } },
        { "invalid escape kept as written", u"\"macros\": {\"a\\qb\": \"\\u12\"}",
            MacroTable { { u"a\\qb", u"\\u12" } } },
        { "a quote inside an unquoted text protects nothing", u"\"macros\": { a: 5\" screen, b: 7\" tablet }",
            MacroTable { { u"a", u"5\" screen" }, { u"b", u"7\" tablet" } } },
        { "a quote after a quoted text protects nothing", u"\"macros\": { \"a\"x\"b, c: d\" }",
            MacroTable { { u"c", u"d" } } },
        { "a quoted text after white space is one string", u"\"macros\": { k:  \"1, 2: 3\" }",
            MacroTable { { u"k", u"1, 2: 3" } } },
        { "unclosed quote is a plain character", u"\"macros\": {\n  \"vn\": \"Vi\u1EC7t Nam\n}",
            MacroTable { { u"vn", u"Vi\u1EC7t Nam" } } },
        { "CR LF line ends", u"\"macros\": {\r\n  \"a\": \"b\",\r\n  \"c\": \"d\"\r\n}",
            MacroTable { { u"a", u"b" }, { u"c", u"d" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the table is compared, because these texts hold no other keys.
        EXPECT_EQ(readText(c.text).Macros, c.expected);
    }
}

TEST(SettingsTextReader, AwkwardMacroTextsSurviveASaveAndALoad)
{
    // Each text contains something the reader's search could mistake for structure: commas,
    // colons, braces, quotes, backslashes, line breaks, surrogates, or a piece of JSON naming
    // version and macros.
    const MacroTable awkward {
        { u"comma", u"m\u1ED9t, hai, ba" },
        { u"time", u"10:30" },
        { u"10:30", u"time as the key" },
        { u"braces", u"{ x }" },
        { u"close", u"}" },
        { u"{", u"open" },
        { u"quotes", u"\"tr\u00EDch d\u1EABn\"" },
        { u"back\\slash", u"C:\\Users\\T\u00F9ng\\" },
        { u"lines", u"d\u00F2ng 1\ndong 2\r\n" },
        { u"tab", u"a\tb" },
        { u"  outer  ", u"  spaces  " },
        { u"emoji", u"\U0001F38D \U0001F600" },
        { u"control", u"\x01\x1F\b\f" },
        { u"lone", u"\xD800 x \xDC00" },
        { u"json", u"\"version\": 99, \"macros\": {" },
        { u"\"", u"\\" },
    };
    auto cfg = AppConfig::Default();
    cfg.Macros = awkward;
    const auto text = SettingsText::write(cfg);
    auto expected = awkward;
    // Lone surrogates cannot be written as UTF-8, so the round trip gives the replacement
    // character for each one.
    expected[u"lone"] = u"\uFFFD x \uFFFD"; // no characters: written as the replacement character
    EXPECT_EQ(readBytes(text).Macros, expected);
    // The keys around the macros still read as written.
    EXPECT_EQ(readBytes(text).Version, 2);
    // A second save writes the same bytes again.
    auto again = readBytes(text);
    // The read rebuilt the display text, so the default text is put back to make the record equal
    // to the one that produced the text.
    again.HotkeyDisplay = DefaultHotkeyDisplay;
    EXPECT_EQ(SettingsText::write(again), text);
}

TEST(SettingsTextReader, HandEditedFileWithByteOrderMarkAndCrLf)
{
    // The fixture holds a byte order mark and CR LF line ends; the reader must see through both.
    const auto r = readBytes(readFixture("hand-edited-bom-crlf.json"));
    EXPECT_EQ(r.Version, 7);
    EXPECT_FALSE(r.IsVietnameseMode);
    EXPECT_EQ(r.InputMethod, 1);
    EXPECT_EQ(r.Charset, 2);
    EXPECT_EQ(r.ToneStyle, 1);
    EXPECT_TRUE(r.EnablePreedit);
    EXPECT_TRUE(r.MacroEnabled);
    EXPECT_EQ(r.HotkeyDisplay, u"Ctrl + Shift + A");
    EXPECT_EQ(r.Macros, (MacroTable { { u"dc", u"\u0111\u01B0\u1EE3c" }, { u"vn", u"Vi\u1EC7t Nam" } }));
    const auto saved = SettingsText::write(r);
    // A save after such a read writes LF line ends and no mark.
    EXPECT_EQ(saved.find('\r'), std::string::npos);
    EXPECT_NE(saved.substr(0, 3), "\xEF\xBB\xBF");
}

// ---------------------------------------------------------------- decoding

TEST(SettingsTextDecoding, ByteOrderMarksAndMalformedSequences)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string text;
    };
    // The UTF-32 LE case begins with the same two bytes as the UTF-16 LE mark and must still
    // decode as UTF-32. Malformed UTF-8 gives one replacement per bad byte for overlong forms and
    // encoded surrogates, but one for a truncated sequence. A NUL does not end the text.
    const Case cases[] = {
        { "plain UTF-8", "a\xE1\xBB\x87", u"a\u1EC7" },
        { "UTF-8 mark dropped", "\xEF\xBB\xBF{", u"{" },
        { "UTF-16 LE", std::string("\xFF\xFE{\0\xC7\x1E", 6), u"{\u1EC7" },
        { "UTF-16 BE", std::string("\xFE\xFF\0{\x1E\xC7", 6), u"{\u1EC7" },
        { "UTF-32 LE", std::string("\xFF\xFE\0\0{\0\0\0\x0D\xF3\x01\0", 12), u"{\U0001F30D" },
        { "UTF-32 BE", std::string("\0\0\xFE\xFF\0\0\0{", 8), u"{" },
        { "UTF-16 LE lone high surrogate", std::string("\xFF\xFE\x00\xD8{\0", 6), u"\uFFFD{" },
        { "UTF-16 BE lone low surrogate", std::string("\xFE\xFF\xDC\x00\0{", 6), u"\uFFFD{" },
        { "UTF-16 odd last byte", std::string("\xFF\xFE{\0x", 5), u"{\uFFFD" },
        { "UTF-32 beyond U+10FFFF", std::string("\xFF\xFE\0\0\0\0\x11\0", 8), u"\uFFFD" },
        { "truncated UTF-8 sequence", "a\xE1\xBB", u"a\uFFFD" },
        { "stray continuation bytes", "\x80\xBF", u"\uFFFD\uFFFD" },
        { "overlong form", "\xC0\xAF", u"\uFFFD\uFFFD" },
        { "overlong three bytes", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD" },
        { "encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD" },
        { "invalid byte", "a\xFFz", u"a\uFFFDz" },
        { "four-byte sequence", "\xF0\x9F\x8E\x8D", u"\U0001F38D" },
        { "NUL kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsText::decode(c.bytes), c.text);
    }
}

TEST(SettingsTextDecoding, EveryEncodingReadsTheSameSettings)
{
    auto cfg = AppConfig::Default();
    cfg.InputMethod = 1;
    cfg.Macros = MacroTable { { u"vn", u"Vi\u1EC7t Nam \U0001F38D" } };
    const auto utf8 = SettingsText::write(cfg);
    const auto text = SettingsText::decode(utf8);
    // Encodes the same decoded text again with a UTF-16 mark, in either byte order.
    auto encode16 = [&](bool big) { return withUtf16Mark(text, big); };
    const auto expected = readBytes(utf8);
    // Each form of one text, including a UTF-8 mark and a character outside the BMP, must read
    // into the same record as plain UTF-8.
    EXPECT_EQ(readBytes(encode16(false)), expected);
    EXPECT_EQ(readBytes(encode16(true)), expected);
    EXPECT_EQ(readBytes("\xEF\xBB\xBF" + utf8), expected);
}

// --------------------------------------------------------------- bad input

TEST(SettingsTextBadInput, GarbageNeverBreaksTheReader)
{
    // A fixed seed makes the random inputs the same on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    const auto valid = SettingsText::write(AppConfig::Default());
    std::vector<std::string> inputs;
    for (int i = 0; i < 200; ++i) {
        // Lengths from 0 to 599 bytes, each byte random.
        std::string bytes(random() % 600, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(random());
        inputs.push_back(bytes);
    }
    // Every prefix of a valid file, from empty to complete, so the reader meets each point where a
    // file can end early.
    for (std::size_t cut = 0; cut <= valid.size(); ++cut)
        inputs.push_back(valid.substr(0, cut)); // truncated texts
    inputs.push_back(valid + std::string(4096, '\0')); // NUL padded
    inputs.push_back(std::string(4096, '\0'));
    // Marks go in front of the first 20 random inputs, so the UTF-16 and UTF-8 mark paths also
    // decode garbage.
    for (const char* mark : { "\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF" })
        for (int i = 0; i < 20; ++i)
            inputs.push_back(std::string(mark) + inputs[static_cast<std::size_t>(i)]);

    for (const auto& bytes : inputs) {
        const auto r = readBytes(bytes);
        // Whatever the text, a record comes back with a valid display text.
        EXPECT_FALSE(r.HotkeyDisplay.empty());
    }
    // A NUL-padded valid text still gives everything the text holds.
    EXPECT_EQ(readBytes(valid + std::string(4096, '\0')), expectedDefaultAfterFileRead());
}

TEST(SettingsTextBadInput, HugeFileAndRepeatedKeys)
{
    auto cfg = AppConfig::Default();
    cfg.Charset = 2;
    std::string huge = SettingsText::write(cfg);
    // About 50 MiB. Each appended line repeats charset and macros after the real ones, and holds a
    // lone lead byte that decodes to a replacement character.
    huge.reserve(50u << 20);
    while (huge.size() < (50u << 20))
        huge += "\n\"charset\": 0, \"macros\": \"x\" , garbage \xC3 ";
    const auto r = readBytes(huge);
    // The first occurrence decides, so the charset written before the padding wins over the many
    // zeros after it.
    EXPECT_EQ(r.Charset, 2);
    EXPECT_EQ(r.Macros, cfg.Macros);

    std::u16string repeated;
    // 100000 repeats of the same three keys test that repeated keys cost no more than a first
    // match; the first version, preedit and macros object decide.
    for (int i = 0; i < 100000; ++i)
        repeated += u"\"version\": 5,\n\"enablePreedit\": true,\n\"macros\": {\"a\": \"b\"},\n";
    const auto many = readText(repeated);
    EXPECT_EQ(many.Version, 5);
    EXPECT_TRUE(many.EnablePreedit);
    EXPECT_EQ(many.Macros, (MacroTable { { u"a", u"b" } }));
}
