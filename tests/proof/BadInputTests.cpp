// Bad settings files and bad things in the store's places, through loadConfig
// and saveConfig with real files: never a crash or a hang, and nothing that was
// there and readable is lost.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "ConfigStore.h"
#include "Encodings.h"
#include "InputMethodSide.h"
#include "Platform.h"
#include "ProofSupport.h"
#include "SettingsText.h"

namespace {

// 50 × 2^20 bytes, the size each huge row's repeated padding reaches.
constexpr std::size_t FiftyMegabytes = 50u << 20;
// The shared section's file name in the runtime folder, used by the place rows.
constexpr char SectionName[] = "Quorvalinth_SharedConfig_v1";

// Many fields differ from the defaults, so a load that fell back to a default for any of them
// shows in the comparison. The "dc" macro holds non-ASCII text for the encoding rows.
AppConfig changed()
{
    auto cfg = AppConfig::Default();
    cfg.Version = 9;
    cfg.IsVietnameseMode = false;
    cfg.ToneStyle = 1;
    cfg.InputMethod = 1;
    cfg.Charset = 2;
    cfg.HotkeyVKey = 65;
    cfg.HotkeyModifiers = 6;
    cfg.EnablePreedit = true;
    cfg.MacroEnabled = true;
    cfg.Macros = MacroTable { { u"dc", u"\u0111\u01B0\u1EE3c" }, { u"time", u"10:30" } };
    return cfg;
}

// What a load without the section gives for a file written from cfg.
AppConfig fromFile(AppConfig cfg)
{
    cfg.HotkeyDisplay = ConfigStore::getHotkeyDisplayString(cfg.HotkeyVKey, cfg.HotkeyModifiers);
    cfg.StartWithWindows = false;
    cfg.ToggleHotkey = 0;
    return cfg;
}

// The key lines of a text, without its macros object.
std::string keyLines(const AppConfig& cfg)
{
    // If there is no macros key, find gives npos and the whole text is kept.
    const auto text = SettingsText::write(cfg);
    return text.substr(0, text.find("  \"macros\""));
}

std::string utf16(std::string_view utf8, bool bigEndian, std::u16string_view insert = {})
{
    // The UTF-8 text is decoded and the given UTF-16 units go just before the "10:30" macro value.
    // A byte-order mark in the chosen byte order is then added. The insert lets a row place lone
    // surrogates, which UTF-8 text could not carry.
    auto text = SettingsText::decode(utf8);
    text.insert(text.find(u"10:30"), insert);
    return withUtf16Mark(text, bigEndian);
}

std::string utf32(std::string_view utf8, bool bigEndian)
{
    return withUtf32Mark(SettingsText::decode(utf8), bigEndian);
}

// Exactly count copies of the piece.
std::string times(std::string_view piece, std::size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Whole pieces are added until the size reaches totalBytes, so the result can run past it by less
// than one piece; the reserve covers that.
std::string repeated(std::string_view piece, std::size_t totalBytes)
{
    std::string out;
    out.reserve(totalBytes + piece.size());
    while (out.size() < totalBytes)
        out += piece;
    return out;
}

// name labels the trace, bytes makes the file's contents, and check tests what the first load
// returns.
struct FileRow {
    const char* name;
    std::function<std::string()> bytes;
    std::function<void(const AppConfig&)> check;
    bool huge = false; // a test process of its own, so that they run side by side
};

std::vector<FileRow> settingsFileRows()
{
    // written is real store output that rows cut, pad or re-encode. expected is what a clean load
    // of it gives.
    const auto written = SettingsText::write(changed());
    const auto expected = fromFile(changed());
    auto expectChanged = [=](const AppConfig& r) { EXPECT_EQ(r, expected); };
    auto expectChangedWithDefaultMacros = [=](const AppConfig& r) {
        auto withDefaults = expected;
        withDefaults.Macros = AppConfig::Default().Macros;
        EXPECT_EQ(r, withDefaults);
    };
    auto expectDefaults = [](const AppConfig& r) { EXPECT_EQ(r, fromFile(AppConfig::Default())); };
    auto expectAnything = [](const AppConfig&) {};
    auto expectMacros
        = [](MacroTable macros) { return [macros](const AppConfig& r) { EXPECT_EQ(r.Macros, macros); }; };
    // Seeded with the size, so a given size gives the same bytes on every run and a failure can be
    // repeated.
    auto garbage = [](std::size_t size) {
        std::mt19937 random(size);
        std::string bytes(size, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(random());
        return bytes;
    };
    // Swaps the "10:30" macro value for the given bytes and leaves the rest of the written text as
    // it was.
    auto withTime = [=](std::string_view replacement) {
        auto text = written;
        text.replace(text.find("10:30"), 5, replacement);
        return text;
    };

    return {
        { "empty file", [] { return std::string(); }, expectDefaults },
        { "only NUL bytes", [] { return std::string(4096, '\0'); }, expectDefaults },
        { "text padded with NUL bytes", [=] { return written + std::string(4096, '\0'); }, expectChanged },
        { "NUL bytes over the end of the text",
            [=] { return written.substr(0, written.size() - 8) + std::string(8, '\0'); },
            expectChangedWithDefaultMacros },
        { "truncated after one byte", [=] { return written.substr(0, 1); }, expectDefaults },
        { "truncated in the key lines", [=] { return written.substr(0, written.find("\"toneStyle\"")); },
            [=](const AppConfig& r) {
                // Charset comes before toneStyle in the written text, so it survives the cut while
                // ToneStyle falls back to 0.
                EXPECT_EQ(r.Charset, 2);
                EXPECT_EQ(r.ToneStyle, 0); // its line was cut off
            } },
        { "truncated inside a UTF-8 sequence of a macro",
            [=] { return written.substr(0, written.find("\xC6\xB0") + 1); }, expectChangedWithDefaultMacros },
        { "binary garbage", [=] { return garbage(1 << 20); }, expectAnything },
        { "garbage after a byte-order mark", [=] { return "\xFF\xFE" + garbage(4097); }, expectAnything },
        { "UTF-8 byte-order mark", [=] { return "\xEF\xBB\xBF" + written; }, expectChanged },
        { "UTF-16 LE byte-order mark", [=] { return utf16(written, false); }, expectChanged },
        { "UTF-16 BE byte-order mark", [=] { return utf16(written, true); }, expectChanged },
        { "UTF-32 LE byte-order mark", [=] { return utf32(written, false); }, expectChanged },
        { "UTF-32 BE byte-order mark", [=] { return utf32(written, true); }, expectChanged },
        { "two byte-order marks", [=] { return "\xEF\xBB\xBF\xEF\xBB\xBF" + written; },
            [=](const AppConfig& r) { EXPECT_EQ(r.Charset, 2); } },
        { "malformed UTF-8 in a macro", [=] { return withTime("\xC3\x28 \xED\xA0\x80 \xF8"); },
            [=](const AppConfig& r) {
                // Each malformed sequence becomes U+FFFD: C3 before '(' gives one, the three bytes
                // ED A0 80 give three, and F8 gives one. The ASCII between them is kept.
                EXPECT_EQ(r.Macros.at(u"time"), u"\uFFFD( \uFFFD\uFFFD\uFFFD \uFFFD");
                EXPECT_EQ(r.Charset, 2);
            } },
        { "lone surrogates in UTF-16", [=] { return utf16(written, false, u"\xD800-\xDC00"); },
            [=](const AppConfig& r) { EXPECT_EQ(r.Macros.at(u"time"), u"\uFFFD-\uFFFD10:30"); } },
        { "50 MB of garbage after the text",
            [=] {
                // The trailing bytes repeat keys that would change charset and macros, yet the
                // expected result is the original settings, so nothing after the text's end is
                // taken.
                return written
                    + repeated("\n\"charset\": 0, \"macros\": {\"x\": \"y\"} \xC3 ,:\"", FiftyMegabytes);
            },
            expectChanged, true },
        { "50 MB macros object of escaped quotes, never closed",
            [=] { return keyLines(changed()) + "  \"macros\": {\"" + repeated("\\\"", FiftyMegabytes); },
            expectChangedWithDefaultMacros, true },
        { "50 MB of commas before the last pair",
            [=] {
                // A run of empty members before the last pair still yields exactly that pair, with
                // no time or memory trouble.
                return keyLines(changed()) + "  \"macros\": {" + repeated(",", FiftyMegabytes)
                    + "\"a\": \"b\"}";
            },
            expectMacros({ { u"a", u"b" } }), true },
        { "50 MB of colons in one piece",
            [=] {
                // The piece holding "x" and its colons is dropped, and the following "a" pair is
                // still read.
                return keyLines(changed()) + "  \"macros\": {\"x\"" + repeated(":", FiftyMegabytes)
                    + ",\"a\": \"b\"}";
            },
            expectMacros({ { u"a", u"b" } }), true },
        { "a key repeated 100 000 times",
            [=] { return times("\"charset\": 2,\n\"version\": 12,\n\"macros\": {\"k\": \"v\"},\n", 100000); },
            [=](const AppConfig& r) {
                // Every repetition carries the same values, so the result must be exactly those
                // values despite 100 000 duplicates.
                EXPECT_EQ(r.Charset, 2);
                EXPECT_EQ(r.Version, 12);
                EXPECT_EQ(r.Macros, (MacroTable { { u"k", u"v" } }));
            } },
        { "macros object with no closing brace", [=] { return written.substr(0, written.rfind("  }")); },
            expectChangedWithDefaultMacros },
    };
}

// Each file is loaded (which must not change it), saved back, and loaded again:
// what the first load found survives the save.
void loadSaveAndLoad(const FileRow& row)
{
    // Each row gets a fresh TestFolder; the settings folder and file are derived from it.
    SCOPED_TRACE(row.name);
    TestFolder folder;
    std::filesystem::create_directories(settingsFolder(folder));
    const auto bytes = row.bytes();
    putFile(settingsFile(folder), bytes);

    const auto loaded = ConfigStore::loadConfig();
    row.check(loaded);
    // == inside EXPECT_TRUE keeps a mismatch from printing both contents, which for the huge rows
    // run to 50 MB.
    EXPECT_TRUE(fileBytes(settingsFile(folder)) == bytes) << "the load changed the file";

    ConfigStore::saveConfig(loaded);
    // Whatever the old file held, the save writes exactly the canonical text of what the load
    // found.
    EXPECT_EQ(fileBytes(settingsFile(folder)), SettingsText::write(loaded));
    EXPECT_EQ(ConfigStore::loadConfig(), loaded) << "the save lost what the load had found";
}

// Calls settingsFileRows, which builds every row, and keeps the huge ones in their order, so an
// index picks the same row each time it is called.
std::vector<FileRow> hugeRows()
{
    std::vector<FileRow> rows;
    for (auto& row : settingsFileRows())
        if (row.huge)
            rows.push_back(std::move(row));
    return rows;
}

} // namespace

TEST(BadInput, SettingsFiles)
{
    for (const auto& row : settingsFileRows())
        if (!row.huge)
            loadSaveAndLoad(row);
}

// One test per huge row, each indexed by its position among them.
class HugeSettingsFile : public testing::TestWithParam<std::size_t> { };

TEST_P(HugeSettingsFile, LoadsAndSavesWithoutLoss)
{
    loadSaveAndLoad(hugeRows().at(GetParam()));
}

// The range is computed when the suite is set up, so adding a huge row adds a test.
INSTANTIATE_TEST_SUITE_P(BadInput, HugeSettingsFile, testing::Range<std::size_t>(0, hugeRows().size()));

namespace {

struct PlaceRow {
    const char* name;
    std::function<void(const TestFolder&)> run;
};

// The target comes first and the link's own path second, as in create_symlink.
void makeLink(const std::filesystem::path& target, const std::filesystem::path& at)
{
    std::filesystem::create_symlink(target, at);
}

std::filesystem::path sectionPath(const TestFolder& folder)
{
    return folder.runtimeDir() / SectionName;
}

} // namespace

// Things in the store's places that are not what the store expects.
TEST(BadInput, StorePlaces)
{
    const auto cfg = changed();
    const PlaceRow rows[] = {
        { "a file in the settings folder's place",
            [&](const TestFolder& folder) {
                // A plain file stands where the settings folder should be. The load gives the bare
                // defaults, and the save must leave the file's bytes alone.
                putFile(settingsFolder(folder), "keep");
                EXPECT_EQ(ConfigStore::loadConfig(), AppConfig::Default());
                // Holding the section open lets the test watch the publishing stage even though
                // the file stage fails.
                auto held = Platform::HeldSection::createOrOpen();
                ASSERT_NE(held, nullptr);
                ConfigStore::saveConfig(cfg);
                EXPECT_EQ(fileBytes(settingsFolder(folder)), "keep");
                EXPECT_EQ(held->counter(), 1u); // the section stage still ran
                EXPECT_EQ(held->bytes()[6], 2);
            } },
        { "a folder in the settings file's place",
            [&](const TestFolder& folder) {
                std::filesystem::create_directories(settingsFile(folder));
                putFile(settingsFile(folder) / "inside", "keep");
                EXPECT_EQ(ConfigStore::loadConfig(), AppConfig::Default());
                auto held = Platform::HeldSection::createOrOpen();
                ASSERT_NE(held, nullptr);
                ConfigStore::saveConfig(cfg);
                EXPECT_EQ(fileBytes(settingsFile(folder) / "inside"), "keep");
                // othersIn lists names other than config.json; an empty list means no stray file
                // was left beside the folder.
                EXPECT_EQ(othersIn(settingsFolder(folder), { "config.json" }), std::vector<std::string> {});
                EXPECT_EQ(held->counter(), 1u);
            } },
        { "a FIFO in the settings file's place",
            [&](const TestFolder& folder) {
                std::filesystem::create_directories(settingsFolder(folder));
                ASSERT_EQ(::mkfifo(settingsFile(folder).c_str(), 0600), 0);
                EXPECT_EQ(ConfigStore::loadConfig(), AppConfig::Default()); // no hang on the open
                ConfigStore::saveConfig(cfg);
                // After the save, loading gives cfg's file form, so a readable settings file
                // replaced the FIFO.
                EXPECT_EQ(ConfigStore::loadConfig(), fromFile(cfg));
            } },
        { "a link in the settings file's place",
            [&](const TestFolder& folder) {
                std::filesystem::create_directories(settingsFolder(folder));
                const auto target = folder.path() / "elsewhere.json";
                putFile(target, SettingsText::write(cfg));
                makeLink(target, settingsFile(folder));
                EXPECT_EQ(ConfigStore::loadConfig(), fromFile(cfg)); // read through the link
                ConfigStore::saveConfig(AppConfig::Default());
                // The save writes through the link, which stays.
                EXPECT_EQ(fileBytes(target), SettingsText::write(AppConfig::Default()));
                EXPECT_TRUE(std::filesystem::is_symlink(settingsFile(folder)));
                // The version the defaults were saved with, read back through the link.
                EXPECT_EQ(ConfigStore::loadConfig().Version, 2);
            } },
        { "a dangling link in the settings file's place",
            [&](const TestFolder& folder) {
                std::filesystem::create_directories(settingsFolder(folder));
                const auto target = folder.path() / "never.json";
                makeLink(target, settingsFile(folder));
                EXPECT_EQ(ConfigStore::loadConfig(), AppConfig::Default());
                ConfigStore::saveConfig(cfg);
                EXPECT_EQ(fileBytes(target), SettingsText::write(cfg)); // its target made
                EXPECT_TRUE(std::filesystem::is_symlink(settingsFile(folder)));
                EXPECT_EQ(ConfigStore::loadConfig(), fromFile(cfg));
            } },
        { "a section file shorter than 64 bytes that nobody holds",
            [&](const TestFolder& folder) {
                std::filesystem::create_directories(settingsFolder(folder));
                putFile(settingsFile(folder), SettingsText::write(cfg));
                // Ten bytes, too short for a section, and no process holds the file.
                putFile(sectionPath(folder), "0123456789");
                EXPECT_EQ(ConfigStore::loadConfig(), fromFile(cfg)); // not read: the file's options
                EXPECT_FALSE(fileBytes(sectionPath(folder))); // a dead holder's leftover, cleared away
                auto held = Platform::HeldSection::createOrOpen();
                ASSERT_NE(held, nullptr);
                ConfigStore::saveConfig(AppConfig::Default());
                EXPECT_EQ(held->counter(), 1u); // publishing goes on
            } },
        { "a link in the section's place",
            [&](const TestFolder& folder) {
                const auto target = folder.path() / "elsewhere";
                // A whole section's length of non-zero bytes, so reading through the link would
                // not give defaults, and any write would change the target.
                const std::string bytes(Platform::SectionSize, '\x55');
                putFile(target, bytes);
                makeLink(target, sectionPath(folder));
                EXPECT_EQ(ConfigStore::loadConfig(), AppConfig::Default()); // not read through the link
                ConfigStore::saveConfig(cfg);
                EXPECT_EQ(fileBytes(target), bytes);
                // Sequence 0: nothing was published through the link.
                EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
            } },
        { "a folder in the section's place",
            [&](const TestFolder& folder) {
                std::filesystem::create_directories(sectionPath(folder));
                EXPECT_EQ(ConfigStore::loadConfig(), AppConfig::Default());
                ConfigStore::saveConfig(cfg);
                // The folder is left standing, and the settings file below is still saved and
                // loads back.
                EXPECT_TRUE(std::filesystem::is_directory(sectionPath(folder)));
                EXPECT_EQ(ConfigStore::loadConfig(), fromFile(cfg));
            } },
        { "a FIFO in the section's place",
            [&](const TestFolder& folder) {
                ASSERT_EQ(::mkfifo(sectionPath(folder).c_str(), 0600), 0);
                EXPECT_EQ(ConfigStore::loadConfig(), AppConfig::Default());
                ConfigStore::saveConfig(cfg);
                // Neither the load nor the save hangs on the FIFO, and nothing is published
                // through it.
                EXPECT_EQ(ConfigStore::getStateSequence(), 0u);
            } },
        { "an autostart folder that is a file",
            [&](const TestFolder& folder) {
                putFile(folder.configHome() / "autostart", "keep");
                auto on = cfg;
                on.StartWithWindows = true;
                ConfigStore::saveConfig(on);
                EXPECT_EQ(fileBytes(folder.configHome() / "autostart"), "keep");
                // No entry could be made inside a file, so autostart reads as off.
                EXPECT_FALSE(ConfigStore::checkStartWithWindows(Platform::system()));
                EXPECT_EQ(ConfigStore::loadConfig(), fromFile(cfg)); // the file stage still ran
            } },
        { "a runtime folder open to others",
            [&](const TestFolder& folder) {
                std::filesystem::permissions(folder.runtimeDir(), std::filesystem::perms(0755));
                ConfigStore::saveConfig(cfg);
                (void)ConfigStore::loadConfig();
                // Nothing of ours goes into a folder that others may write.
                EXPECT_EQ(othersIn(folder.runtimeDir(), {}), std::vector<std::string> {});
                // The folder's mode is left as the test set it.
                EXPECT_EQ(
                    std::filesystem::status(folder.runtimeDir()).permissions(), std::filesystem::perms(0755));
            } },
        { "a runtime folder of another owner",
            [&](const TestFolder& folder) {
                // Hands the runtime folder to a uid other than the test's; nothing of the store's
                // may appear in it.
                ASSERT_EQ(::chown(folder.runtimeDir().c_str(), 65534, 65534), 0);
                ConfigStore::saveConfig(cfg);
                (void)ConfigStore::loadConfig();
                EXPECT_EQ(othersIn(folder.runtimeDir(), {}), std::vector<std::string> {});
            } },
    };

    // Each row gets a fresh TestFolder, and autostart is turned off after every row, so no row
    // leaves it on for the next.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestFolder folder;
        row.run(folder);
        ConfigStore::setStartWithWindows(Platform::system(), false);
    }
}
