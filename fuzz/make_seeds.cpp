// Writes the seed corpora of the fuzzers: texts the writer makes, in every
// encoding the reader knows, and sections with the layout filled in.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "AppConfig.h"
#include "Encodings.h"
#include "SectionLayout.h"
#include "SettingsText.h"

namespace {

void put(const std::filesystem::path& folder, const std::string& name, const std::string& bytes)
{
    // The temporary stream writes the bytes and closes at the end of the statement. It replaces
    // any file of that name.
    std::ofstream(folder / name, std::ios::binary) << bytes;
}

AppConfig changed()
{
    auto cfg = AppConfig::Default();
    // A negative version is never read back, so a load of this seed keeps the default version.
    cfg.Version = -7;
    cfg.IsVietnameseMode = false;
    cfg.ToneStyle = 1;
    cfg.InputMethod = 2;
    cfg.Charset = 1;
    cfg.HotkeyVKey = 65;
    cfg.HotkeyModifiers = 6;
    cfg.EnablePreedit = true;
    cfg.MacroEnabled = true;
    // The pairs cover newlines, braces, quotes and backslashes, a lone surrogate (which the writer
    // turns into U+FFFD), padded spaces, a character outside the BMP, and control characters.
    cfg.Macros = MacroTable { { u"time", u"10:30" }, { u"lines", u"a\nb\r\n" }, { u"braces", u"{ } ," },
        { u"quote", u"\"x\" \\ y" }, { u"lone", u"\xD800 z" }, { u"  outer ", u" sp " },
        { u"emoji", u"\U0001F38D" }, { u"ctl", u"\x01\x1F\b\f\t" } };
    return cfg;
}

} // namespace

int main(int argc, char** argv)
{
    // The program needs exactly three folders. Anything else prints the usage and exits with 2.
    if (argc != 4) {
        std::cerr << "usage: quorvalinth_fuzz_seeds <fixtures> <text corpus> <section corpus>\n";
        return 2;
    }
    const std::filesystem::path fixtures = argv[1], texts = argv[2], sections = argv[3];
    std::filesystem::create_directories(texts);
    std::filesystem::create_directories(sections);
    // Fixture files join the text corpus as they are, replacing files of the same name.
    for (const auto& entry : std::filesystem::directory_iterator(fixtures))
        std::filesystem::copy_file(
            entry.path(), texts / entry.path().filename(), std::filesystem::copy_options::overwrite_existing);

    auto empty = AppConfig::Default();
    empty.Macros.clear();
    const std::pair<const char*, AppConfig> records[]
        = { { "default", AppConfig::Default() }, { "empty-macros", empty }, { "changed", changed() } };
    for (const auto& [name, cfg] : records) {
        const auto bytes = SettingsText::write(cfg);
        // The written bytes are decoded back to UTF-16 text so the same record can be re-encoded
        // with each byte-order mark.
        const auto text = SettingsText::decode(bytes);
        put(texts, std::string(name) + ".json", bytes);
        // This is the same UTF-8 bytes behind a UTF-8 byte-order mark.
        put(texts, std::string(name) + "-utf8-bom.json", "\xEF\xBB\xBF" + bytes);
        put(texts, std::string(name) + "-utf16le.json", withUtf16Mark(text, false));
        put(texts, std::string(name) + "-utf16be.json", withUtf16Mark(text, true));
        put(texts, std::string(name) + "-utf32le.json", withUtf32Mark(text, false));
        put(texts, std::string(name) + "-utf32be.json", withUtf32Mark(text, true));
    }

    // Sections: zeros, the written layout of two records, and every byte set.
    std::string zeros(Platform::SectionSize, '\0'), layout(Platform::SectionSize, '\0'),
        full(Platform::SectionSize, '\xFF');
    const std::uint8_t options[24]
        = { 1, 9, 0xAB, 1, 0, 2, 7, 3, 41, 0, 0, 0, 192, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1 };
    // Only the first 24 bytes are filled in. The rest of the section stays zero.
    std::memcpy(layout.data(), options, sizeof options);
    put(sections, "zeros", zeros);
    put(sections, "layout", layout);
    put(sections, "full", full);
    // The explicit length keeps the embedded zero bytes. With "x" the seed is SectionSize + 9
    // bytes, just over the SectionSize + 8 the section fuzzer needs before it reads later bytes.
    put(sections, "layout-with-record", layout + std::string("\x41\0\0\0\x06\x03\x05\x01", 8) + "x");
    return 0;
}
