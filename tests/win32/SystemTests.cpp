// The Windows backend's places, files, version information and command line,
// on the real file system of the Wine prefix. This program carries the
// settings program's version resource.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ConfigStore.h"
#include "DelegatingSystem.h"
#include "Platform.h"
#include "TestFolder.h"
#include "VersionText.h"
#include "Win32TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Platform::FileState;
using Platform::VersionResource;

// "Thư mục Việt": a folder name that only survives UTF-16 paths.
const fs::path VietnameseFolder = L"Th\u01B0 m\u1EE5c Vi\u1EC7t";

std::string contentOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Names in the folder, to see that no sibling file was left behind.
std::vector<fs::path> namesIn(const fs::path& folder)
{
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Platform::System& real()
{
    return Platform::system();
}

TEST(Win32Places, RoamingFolderIsTheUsersAppDataRoaming)
{
    auto folder = real().roamingAppDataFolder();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_absolute());
    // Wine's prefix lays it out as on Windows: C:\users\<name>\AppData\Roaming.
    EXPECT_EQ(folder->filename(), L"Roaming");
}

TEST(Win32Places, TheSettingsFileLiesInItsFolderUnderRoaming)
{
    auto roaming = real().roamingAppDataFolder();
    ASSERT_TRUE(roaming);
    auto path = ConfigStore::getConfigPath();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, *roaming / L"Quorvalinth" / L"config.json");
    EXPECT_TRUE(fs::is_directory(path->parent_path())) << "the path request makes the folder";
}

TEST(Win32Places, OwnExecutablePathIsThisProgram)
{
    auto path = real().ownExecutablePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), L"quorvalinth_win32_system_tests.exe");
    EXPECT_EQ(real().fileState(*path), FileState::Present);
}

TEST(Win32Files, EnsureDirectoryCreatesParentsAndRefusesAFileInTheWay)
{
    TestFolder temp;
    auto nested = temp.path() / VietnameseFolder / L"a" / L"b";
    EXPECT_TRUE(real().ensureDirectory(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(real().ensureDirectory(nested)) << "an existing folder is fine";

    auto blocker = temp.path() / L"Quorvalinth";
    writeBytes(blocker, "not a folder");
    EXPECT_FALSE(real().ensureDirectory(blocker));
    EXPECT_FALSE(real().ensureDirectory(blocker / L"below"));
    EXPECT_EQ(contentOf(blocker), "not a folder");
}

TEST(Win32Files, FileStateTellsFilesFromFoldersAndAbsence)
{
    TestFolder temp;
    auto file = temp.path() / VietnameseFolder;
    writeBytes(file, "x");
    EXPECT_EQ(real().fileState(file), FileState::Present);
    EXPECT_EQ(real().fileState(temp.path()), FileState::Absent) << "a folder is no settings file";
    EXPECT_EQ(real().fileState(temp.path() / L"missing.json"), FileState::Absent);
    EXPECT_EQ(real().fileState(temp.path() / L"no-folder" / L"missing.json"), FileState::Absent);
}

TEST(Win32Files, ReadFileReadsEverythingAndFailsOnMissingOrFolder)
{
    TestFolder temp;
    auto file = temp.path() / VietnameseFolder;
    std::string large(50u << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 31 + (i >> 16));
    }
    writeBytes(file, large);
    auto read = real().readFile(file);
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == large) << "read " << read->size() << " of " << large.size() << " bytes";

    writeBytes(file, "");
    ASSERT_TRUE(real().readFile(file));
    EXPECT_TRUE(real().readFile(file)->empty());

    EXPECT_FALSE(real().readFile(temp.path() / L"missing.json"));
    EXPECT_FALSE(real().readFile(temp.path()));
}

TEST(Win32Files, ReadFileWhileAnotherProgramWritesIt)
{
    TestFolder temp;
    auto file = temp.path() / L"config.json";
    writeBytes(file, "{\n}");
    // An editor holding the file open for writing, sharing read access.
    HANDLE writer = CreateFileW(
        file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    auto read = real().readFile(file);
    CloseHandle(writer);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "{\n}");
}

TEST(Win32Files, ReplaceFileCreatesAndReplacesWhole)
{
    TestFolder temp;
    auto folder = temp.path() / VietnameseFolder;
    fs::create_directories(folder);
    auto file = folder / L"config.json";

    ASSERT_TRUE(real().replaceFile(file, "first text, rather long"));
    EXPECT_EQ(contentOf(file), "first text, rather long");
    ASSERT_TRUE(real().replaceFile(file, "second"));
    EXPECT_EQ(contentOf(file), "second") << "no tail of the longer text stays";
    ASSERT_TRUE(real().replaceFile(file, ""));
    EXPECT_EQ(contentOf(file), "");
    EXPECT_EQ(namesIn(folder), std::vector<fs::path> { L"config.json" });
}

// Wine refuses to replace a file that any handle holds open, even one that
// shares delete access, and replaces a read-only file where Windows refuses;
// only the held-without-delete-sharing case behaves alike on both.
TEST(Win32Files, ReplaceFileHeldWithoutShareDeleteGivesUpAndLeavesNothing)
{
    TestFolder temp;
    auto file = temp.path() / L"config.json";
    writeBytes(file, "old");
    HANDLE holder = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    bool replaced = real().replaceFile(file, "new");
    auto namesWhileHeld = namesIn(temp.path());
    CloseHandle(holder);

    EXPECT_FALSE(replaced);
    EXPECT_EQ(contentOf(file), "old");
    EXPECT_EQ(namesWhileHeld, std::vector<fs::path> { L"config.json" });

    // Once the other program lets go, the next save goes through.
    EXPECT_TRUE(real().replaceFile(file, "new"));
    EXPECT_EQ(contentOf(file), "new");
}

TEST(Win32Files, ReplaceFileFailsWithoutLeftoversWhenTheTargetCannotBeHad)
{
    TestFolder temp;
    EXPECT_FALSE(real().replaceFile(temp.path() / L"missing-folder" / L"config.json", "text"));
    EXPECT_FALSE(fs::exists(temp.path() / L"missing-folder"));

    auto folderInTheWay = temp.path() / L"config.json";
    fs::create_directory(folderInTheWay);
    EXPECT_FALSE(real().replaceFile(folderInTheWay, "text"));
    EXPECT_TRUE(fs::is_directory(folderInTheWay));
    EXPECT_EQ(namesIn(temp.path()), std::vector<fs::path> { L"config.json" });
}

// The sibling that the writer with this process id has next to the file, if any.
std::optional<fs::path> siblingOfWriter(const fs::path& file, DWORD writer)
{
    const auto prefix = file.filename().wstring() + L"." + std::to_wstring(writer) + L"-";
    for (const auto& name : namesIn(file.parent_path())) {
        if (name.wstring().starts_with(prefix) && name.wstring().ends_with(L".tmp")) {
            return file.parent_path() / name;
        }
    }
    return std::nullopt;
}

// Whether no handle holds the file: it opens with no sharing at all.
bool heldByNoOne(const fs::path& file)
{
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

// A helper program writing the file, stopped between creating its sibling and the rename.
struct StoppedWriter {
    explicit StoppedWriter(const fs::path& file)
        : process(Win32Test::helper(L"quorvalinth_im_helper.exe"),
            { L"hold-sibling", file.wstring(), ready.name(), finish.name() })
    {
        if (process.started() && ready.wait()) {
            sibling = siblingOfWriter(file, process.id());
        }
    }
    Win32Test::Signal ready { L"writerReady" };
    Win32Test::Signal finish { L"writerFinish" };
    Win32Test::ChildProcess process;
    std::optional<fs::path> sibling;
};

// Ends the writer as a crash would and waits until the system has let go of its sibling.
bool kill(StoppedWriter& writer)
{
    const auto& sibling = *writer.sibling;
    return writer.process.terminate()
        && Win32Test::tryUntil([&] { return heldByNoOne(sibling) || !fs::exists(sibling); })
        && fs::exists(sibling);
}

// A writer killed between creating its sibling and the rename leaves the
// sibling; the next save removes it, and leaves alone a live writer's sibling
// and every name that only looks like one.
TEST(Win32Files, ReplaceFileRemovesTheSiblingsOfKilledWritersOnly)
{
    TestFolder temp;
    auto file = temp.path() / L"config.json";
    writeBytes(file, "old");
    const std::vector<fs::path> lookAlikes = { L"config.json.1-2-3.tmp.keep", L"config.json.1-2.tmp",
        L"config.json.1-2-x.tmp", L"config.json.-2-3.tmp", L"config.json1-2-3.tmp", L"config.json.bak",
        L"other.json.1-2-3.tmp", L"config.json.4-5-6.tmp" /* a folder */ };
    for (const auto& name : lookAlikes) {
        if (name == L"config.json.4-5-6.tmp") {
            fs::create_directory(temp.path() / name);
        } else {
            writeBytes(temp.path() / name, "someone else's");
        }
    }

    StoppedWriter killed(file);
    StoppedWriter finishing(file);
    StoppedWriter killedLater(file);
    for (auto* writer : { &killed, &finishing, &killedLater }) {
        ASSERT_TRUE(writer->process.started()) << writer->process.startError();
        ASSERT_TRUE(writer->sibling);
        EXPECT_FALSE(heldByNoOne(*writer->sibling));
    }
    ASSERT_TRUE(kill(killed)) << "killed before the rename, the sibling is left";

    ASSERT_TRUE(real().replaceFile(file, "new"));
    EXPECT_EQ(contentOf(file), "new");
    EXPECT_FALSE(fs::exists(*killed.sibling));
    for (const auto& name : lookAlikes) {
        EXPECT_TRUE(fs::exists(temp.path() / name)) << name.string();
    }

    // The live writers' siblings were left as they were: one's replacement still
    // goes through, the other's sibling outlives its writer, as a dead one's.
    finishing.finish.set();
    ASSERT_EQ(finishing.process.waitForExit(), 0u);
    EXPECT_EQ(contentOf(file), "late");
    EXPECT_FALSE(fs::exists(*finishing.sibling));
    ASSERT_TRUE(kill(killedLater)) << "the sibling went before its writer";

    ASSERT_TRUE(real().replaceFile(file, "newer"));
    EXPECT_EQ(contentOf(file), "newer");
    auto expected = lookAlikes;
    expected.push_back(L"config.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(temp.path()), expected);
}

TEST(Win32Version, TheProgramsResourceGivesItsVersionText)
{
    auto own = real().ownExecutablePath();
    ASSERT_TRUE(own);
    auto info = real().readVersionInfo(*own);
    EXPECT_EQ(info.state, VersionResource::Read);
    EXPECT_EQ(info.strings.productVersion, QUORVALINTH_PROJECT_VERSION);
    EXPECT_EQ(info.strings.fileVersion, QUORVALINTH_PROJECT_VERSION ".0");
    EXPECT_EQ(VersionText::currentVersionStr(), QUORVALINTH_PROJECT_VERSION);
}

TEST(Win32Version, NoResourceIsMissingAndNoFileIsUnreadable)
{
    auto plain = real().readVersionInfo(Win32Test::helper(L"quorvalinth_im_helper.exe"));
    EXPECT_EQ(plain.state, VersionResource::Missing);
    EXPECT_FALSE(plain.strings.productVersion);
    EXPECT_FALSE(plain.strings.fileVersion);

    TestFolder temp;
    EXPECT_EQ(real().readVersionInfo(temp.path() / L"missing.exe").state, VersionResource::Unreadable);
}

// The running program's version text when its executable is another one.
class ExecutableElsewhere : public DelegatingSystem {
public:
    explicit ExecutableElsewhere(std::optional<fs::path> executable)
        : executable_(std::move(executable))
    { }
    std::optional<fs::path> ownExecutablePath() override { return executable_; }

private:
    std::optional<fs::path> executable_;
};

TEST(Win32Version, VersionTextFallsBackByWhatTheFileHolds)
{
    TestFolder temp;
    struct Case {
        std::optional<fs::path> executable;
        std::string text;
    };
    const Case cases[] = {
        { Win32Test::helper(L"quorvalinth_im_helper.exe"),
            QUORVALINTH_PROJECT_VERSION }, // no resource: the built-in version
        { temp.path() / L"missing.exe", "1.1.0" }, // unreadable
        { std::nullopt, QUORVALINTH_PROJECT_VERSION }, // no path: the built-in version
    };
    for (const auto& c : cases) {
        ExecutableElsewhere system(c.executable);
        EXPECT_EQ(VersionText::currentVersionStr(system), c.text)
            << (c.executable ? c.executable->string() : "none");
    }
}

TEST(Win32Program, CommandLineComesBackSplitAndInUtf8)
{
    TestFolder temp;
    auto out = temp.path() / L"arguments.txt";
    auto program = Win32Test::helper(L"quorvalinth_im_helper.exe");
    Win32Test::ChildProcess child(
        program, { L"command-line", out.wstring(), L"--about", VietnameseFolder.wstring(), L"" });
    ASSERT_TRUE(child.started()) << child.startError();
    ASSERT_EQ(child.waitForExit(), 0u);
    auto utf8 = [](const fs::path& path) {
        auto text = path.u8string();
        return std::string(text.begin(), text.end());
    };
    EXPECT_EQ(contentOf(out),
        utf8(program) + "\ncommand-line\n" + utf8(out) + "\n--about\n" + utf8(VietnameseFolder) + "\n\n");
}

std::wstring fromAnsi(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    int length = MultiByteToWideChar(
        CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(std::max(length, 0)));
    return wide;
}

// What a debugger that takes strings in the ANSI code page makes of a line.
std::wstring throughAnsi(const std::wstring& text)
{
    std::string narrow(text.size() * 4, '\0');
    int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
        static_cast<int>(narrow.size()), nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(std::max(length, 0)));
    return fromAnsi(narrow);
}

// The debug strings a program sends while it runs under this test as its debugger.
std::vector<std::wstring> debugStringsOf(const fs::path& program, const std::vector<std::wstring>& arguments)
{
    std::wstring commandLine = Win32Test::quoted(program.wstring());
    for (const auto& argument : arguments) {
        commandLine += L" " + Win32Test::quoted(argument);
    }
    std::vector<std::wstring> strings;
    OwnedProcess process(program.c_str(), commandLine, false, DEBUG_ONLY_THIS_PROCESS);
    if (!process.started()) {
        ADD_FAILURE() << "CreateProcessW " << program.string() << " failed with Windows error "
                      << process.startError();
        return strings;
    }
    for (bool running = true; running;) {
        DEBUG_EVENT event {};
        // The Ex form hands over wide strings as they were sent.
        if (!WaitForDebugEvent(&event, 30000)) {
            // A debuggee ends only once its debugger lets it go.
            DebugActiveProcessStop(process.id());
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT: {
            const auto& sent = event.u.DebugString;
            std::size_t unitSize = sent.fUnicode ? 2 : 1;
            std::vector<char> bytes(sent.nDebugStringLength * unitSize);
            SIZE_T read = 0;
            ReadProcessMemory(process.handle(), sent.lpDebugStringData, bytes.data(), bytes.size(), &read);
            if (sent.fUnicode) {
                std::wstring text(read / 2, L'\0');
                std::memcpy(text.data(), bytes.data(), text.size() * 2);
                strings.push_back(text.substr(0, text.find(L'\0')));
            } else {
                std::string text(bytes.data(), read);
                strings.push_back(fromAnsi(text.substr(0, text.find('\0'))));
            }
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            running = false;
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    return strings;
}

// Wine has no WaitForDebugEventEx, and WaitForDebugEvent hands a wide debug
// string over converted to the ANSI code page, as Windows does for old debuggers.
TEST(Win32Trace, ALineReachesTheDebuggerWholeWithItsLineEnd)
{
    // "Cảnh báo: thử": a UTF-8 text passed on as bytes would arrive as other letters.
    const std::wstring line = L"C\u1EA3nh b\u00E1o: th\u1EED";
    auto strings = debugStringsOf(Win32Test::helper(L"quorvalinth_im_helper.exe"), { L"trace", line });
    ASSERT_EQ(strings.size(), 1u);
    const auto& sent = strings.front();
    EXPECT_TRUE(sent == line + L"\n" || sent == throughAnsi(line + L"\n"))
        << "got " << sent.size() << " units";
}

} // namespace
