// The Run value under HKEY_CURRENT_USER of the Wine prefix, written and read
// by the backend and checked with the registry calls directly.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "ConfigStore.h"
#include "Platform.h"
#include "TestFolder.h"
#include "Win32TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The Run key path under HKEY_CURRENT_USER; the helpers below open it with the registry calls
// themselves, not through the backend, so what they see is what is really stored.
constexpr wchar_t RunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t ValueName[] = L"Quorvalinth";

// A raw registry value: the type the registry reports and its data bytes as stored, with no
// terminator added or removed.
struct RegistryValue {
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Returns nullopt when the key cannot be opened or the value is absent. Otherwise it queries
// twice: first with a null buffer to learn the size, then into a buffer of exactly that size.
std::optional<RegistryValue> readRunValue()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    RegistryValue value;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, ValueName, nullptr, &value.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        // For a value with no data the size is 0 and the vector stays empty, which still counts as
        // a present value.
        value.data.resize(size);
        status = RegQueryValueExW(key, ValueName, nullptr, &value.type, value.data.data(), &size);
    }
    // The key is closed before the status is checked, so a failed query does not leave the handle
    // open.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// Reads the bytes as UTF-16 without stopping at a null, so a stored terminator stays as a trailing
// L'\0'. Example: 10 bytes become 5 wide characters, and an odd last byte is dropped by the
// halving.
std::wstring asText(const RegistryValue& value)
{
    std::wstring text(value.data.size() / 2, L'\0');
    std::memcpy(text.data(), value.data.data(), text.size() * 2);
    return text;
}

// Stores any type and data directly, to set up what the backend must then read or replace. An
// ASSERT here returns only from this helper, but the failure is still recorded for the test.
void writeRunValue(DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, ValueName, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Only opens and closes the key; used to prove that the backend neither creates nor deletes the
// Run key itself.
bool runKeyExists()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Every test starts and ends without our value. A fresh Wine prefix has an
// empty HKCU Run key.
class Win32Autostart : public ::testing::Test {
protected:
    // Disabling serves as cleanup because the tests below show that it deletes the value and
    // succeeds when there is none.
    void SetUp() override { Platform::system().setAutostart(false); }
    void TearDown() override { Platform::system().setAutostart(false); }
};

// The expected Run data: the own executable path in double quotes. Example: C:\x\a.exe gives
// "C:\x\a.exe" with the quotes. It is empty when the path is unknown.
std::wstring quotedOwnPath()
{
    auto own = Platform::system().ownExecutablePath();
    return own ? L"\"" + own->wstring() + L"\"" : L"";
}

TEST_F(Win32Autostart, EnablingWritesTheQuotedOwnPathAsAString)
{
    EXPECT_FALSE(ConfigStore::checkStartWithWindows(Platform::system()));
    Platform::system().setAutostart(true);
    auto value = readRunValue();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
    const auto expected = quotedOwnPath();
    // A REG_SZ size counts the terminator. Example: a 20-character path is 22 characters once
    // quoted, stored as 2*22+2 = 46 bytes.
    EXPECT_EQ(value->data.size(), 2 * expected.size() + 2) << "the terminating null is stored";
    EXPECT_EQ(asText(*value), expected + L'\0');
    EXPECT_TRUE(ConfigStore::checkStartWithWindows(Platform::system()));
}

TEST_F(Win32Autostart, EnablingReplacesWhateverWasThereAndDisablingDeletes)
{
    const wchar_t other[] = L"\"C:\\Other\\program.exe\" --flag";
    // sizeof includes the wide null. A REG_EXPAND_SZ with arguments shows that enabling replaces
    // both the type and the data.
    writeRunValue(REG_EXPAND_SZ, other, sizeof other);
    Platform::system().setAutostart(true);
    auto value = readRunValue();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(asText(*value), quotedOwnPath() + L'\0');

    Platform::system().setAutostart(false);
    EXPECT_FALSE(readRunValue());
    Platform::system().setAutostart(false); // nothing to delete is no error
    EXPECT_FALSE(readRunValue());
    // The backend's own check agrees with the raw read that the value is gone.
    EXPECT_FALSE(Platform::system().autostartPresent());
}

TEST_F(Win32Autostart, AnyExistingValueReadsAsOn)
{
    const wchar_t otherProgram[] = L"\"C:\\Other\\program.exe\"";
    const wchar_t empty[] = L"";
    const DWORD number = 1;
    struct Case {
        const char* what;
        DWORD type;
        const void* data;
        DWORD size;
    };
    // Each case is written raw, checked as on, then deleted through the backend and checked as
    // off, so one case cannot leak into the next.
    const Case cases[] = {
        { "another program", REG_SZ, otherProgram, sizeof otherProgram },
        { "an empty string", REG_SZ, empty, sizeof empty },
        { "no data at all", REG_SZ, nullptr, 0 },
        { "a number", REG_DWORD, &number, sizeof number },
    };
    for (const auto& c : cases) {
        writeRunValue(c.type, c.data, c.size);
        EXPECT_TRUE(ConfigStore::checkStartWithWindows(Platform::system())) << c.what;
        Platform::system().setAutostart(false);
        EXPECT_FALSE(ConfigStore::checkStartWithWindows(Platform::system())) << c.what;
    }
}

// Removes the Run key for one test and puts it back, with its values, afterwards.
class RunKeyRemoved {
public:
    RunKeyRemoved()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            for (DWORD index = 0;; ++index) {
                // Declared inside the loop, so the name and data lengths are reset on each pass;
                // RegEnumValueW overwrites them with the lengths it wrote. Any result other than
                // success, including running out of values, ends the loop.
                wchar_t name[16384];
                DWORD nameLength = 16384;
                DWORD type = 0;
                BYTE data[65536];
                DWORD size = sizeof data;
                if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size)
                    != ERROR_SUCCESS) {
                    break;
                }
                // On return nameLength excludes the null, so the saved name carries no terminator.
                saved_.push_back(
                    { std::wstring(name, nameLength), type, std::vector<BYTE>(data, data + size) });
            }
            RegCloseKey(key);
        }
        // removed_ is true only when the deletion succeeded; the test checks it before relying on
        // the key being gone.
        removed_ = RegDeleteKeyW(HKEY_CURRENT_USER, RunKey) == ERROR_SUCCESS;
    }
    // Recreates the key and writes back each saved value. If the key cannot be created, nothing is
    // restored; failed writes of single values are ignored.
    ~RunKeyRemoved()
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, RunKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr)
            != ERROR_SUCCESS) {
            return;
        }
        for (const auto& value : saved_) {
            RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                static_cast<DWORD>(value.data.size()));
        }
        RegCloseKey(key);
    }
    bool removed() const { return removed_; }

private:
    struct Saved {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<Saved> saved_;
    bool removed_ = false;
};

TEST_F(Win32Autostart, AMissingRunKeyIsNeverCreated)
{
    {
        // The inner scope makes the destructor restore the key before the final check.
        RunKeyRemoved gone;
        ASSERT_TRUE(gone.removed());
        ASSERT_FALSE(runKeyExists());
        EXPECT_FALSE(Platform::system().autostartPresent());
        Platform::system().setAutostart(true);
        EXPECT_FALSE(runKeyExists());
        Platform::system().setAutostart(false);
        EXPECT_FALSE(runKeyExists());

        // Even with the key missing, enabling through the store must not create it, and the state
        // reads as off.
        ConfigStore::setStartWithWindows(Platform::system(), true);
        EXPECT_FALSE(ConfigStore::checkStartWithWindows(Platform::system()));
        EXPECT_FALSE(runKeyExists());
    }
    EXPECT_TRUE(runKeyExists());
}

TEST_F(Win32Autostart, AProgramInAVietnameseFolderWithBlanksStoresItsPathUnchanged)
{
    TestFolder temp;
    // "C:\...\Thư mục Việt\Quorvalinth.UI.exe"
    const auto folder = temp.path() / L"Th\u01B0 m\u1EE5c Vi\u1EC7t";
    fs::create_directories(folder);
    const auto program = folder / L"Quorvalinth.UI.exe";
    // The helper is copied under the settings program's file name into a folder with non-ASCII
    // letters and a blank. TRUE makes the copy fail if the target already exists.
    ASSERT_TRUE(CopyFileW(Win32Test::helper(L"quorvalinth_im_helper.exe").c_str(), program.c_str(), TRUE));

    const auto pathFile = temp.path() / L"own-path.txt";
    {
        // Each child is scoped so that it has exited before its result is read.
        Win32Test::ChildProcess child(program, { L"own-path", pathFile.wstring() });
        ASSERT_TRUE(child.started()) << child.startError();
        ASSERT_EQ(child.waitForExit(), 0u);
    }
    auto reported = Platform::system().readFile(pathFile);
    ASSERT_TRUE(reported);
    // The bytes are taken as char8_t, so fs::path decodes them as UTF-8; equality shows that the
    // path survived the round trip.
    EXPECT_EQ(fs::path(std::u8string(reported->begin(), reported->end())), program);

    {
        Win32Test::ChildProcess child(program, { L"set-autostart" });
        ASSERT_TRUE(child.started()) << child.startError();
        ASSERT_EQ(child.waitForExit(), 0u);
    }
    auto value = readRunValue();
    ASSERT_TRUE(value);
    // The child wrote its own Run value: its quoted path plus the stored terminator, as in the
    // first test.
    EXPECT_EQ(asText(*value), L"\"" + program.wstring() + L"\"" + L'\0');
}

} // namespace
