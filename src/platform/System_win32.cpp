// The real Windows calls behind Platform::System. Every path is UTF-16 and goes
// through the W functions, so a user folder with Vietnamese letters works.
#include "Platform.h"

#include <windows.h>

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <new>
#include <vector>

#include "win32/Siblings.h"
#include "win32/Win32Text.h"

namespace Platform {
namespace {

using Win32::fromNative;
using Win32::toNative;

// Desired-access flags shared by OpenFileMappingW and MapViewOfFile through viewAccess; a
// read-write view needs both bits, not FILE_MAP_WRITE alone.
constexpr DWORD ViewAccessRead = FILE_MAP_READ; // 4
constexpr DWORD ViewAccessReadWrite = FILE_MAP_READ | FILE_MAP_WRITE; // 6

// A replace refused because another program holds the target open is tried
// again for about 100 ms in all.
constexpr int ReplaceTries = 5;
// moveOver sleeps only after a refused try that is not the last, so five tries bring four pauses
// of this length.
constexpr DWORD ReplaceRetryMilliseconds = 20;

// Any access other than Read maps to read-write, so the same value serves both opening and mapping
// a section.
DWORD viewAccess(SectionAccess access)
{
    return access == SectionAccess::Read ? ViewAccessRead : ViewAccessReadWrite;
}

// Starts at MAX_PATH wide characters and doubles while the result fills the buffer; a
// 300-character path is cut at 260 on the first call, then read whole into 520 and trimmed to 300.
// The loop stops after the 33280-character buffer, whose doubling passes the limit.
std::optional<std::wstring> moduleFileName()
{
    std::wstring buffer(MAX_PATH, L'\0');
    // Long paths exceed MAX_PATH; the call truncates and returns the buffer size then.
    while (buffer.size() <= 32768 * 2) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::nullopt;
        }
        // A length equal to the buffer size means truncation, so only a shorter one is accepted.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::nullopt;
}

// False both for a missing path and for a plain file, since a failed attribute query counts as not
// a folder.
bool isDirectory(const std::filesystem::path& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Owns one handle from CreateFileW or a sibling, whose failure value is INVALID_HANDLE_VALUE; a
// null handle would pass valid(). Not copyable, so the handle is closed exactly once, by close()
// or the destructor.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle)
        : handle_(handle)
    { }
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // Repeated calls are harmless: after the first, the handle is marked invalid and later calls
    // report true without closing anything.
    bool close()
    {
        if (!valid()) {
            return true;
        }
        bool closed = CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
};

// Chunks are capped at 1 MiB so the DWORD cast never truncates a large view; a partial write
// advances by what was written, and a write of zero bytes fails rather than looping forever.
bool writeAll(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// The errors for which a retry can succeed once the other holder lets go; any other error ends
// moveOver at once.
bool isHeldByAnother(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// MOVEFILE_WRITE_THROUGH makes the call return only after the rename has reached the disk, and
// REPLACE_EXISTING lets the sibling take the target's name in one step.
bool moveOver(const std::filesystem::path& from, const std::filesystem::path& to)
{
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        if (attempt == ReplaceTries || !isHeldByAnother(GetLastError())) {
            return false;
        }
        Sleep(ReplaceRetryMilliseconds);
    }
}

// These codes mean the file was read but has no version resource, as opposed to a file that could
// not be read at all.
bool isMissingResource(DWORD error)
{
    return error == ERROR_RESOURCE_DATA_NOT_FOUND || error == ERROR_RESOURCE_TYPE_NOT_FOUND
        || error == ERROR_RESOURCE_NAME_NOT_FOUND || error == ERROR_RESOURCE_LANG_NOT_FOUND;
}

std::optional<std::string> queryVersionString(
    const std::vector<unsigned char>& block, const wchar_t* language, const wchar_t* name)
{
    // For example language "040704E4" and name "FileVersion" give
    // \StringFileInfo\040704E4\FileVersion.
    std::wstring key = std::wstring(L"\\StringFileInfo\\") + language + L"\\" + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || value == nullptr) {
        return std::nullopt;
    }
    // The length counts characters, the terminating null usually included.
    const auto* text = static_cast<const wchar_t*>(value);
    // wcsnlen bounds the scan by the reported length, so a missing terminator cannot run the read
    // past the value and a present one is dropped.
    return Win32::toUtf8(std::wstring_view(text, wcsnlen(text, length)));
}

class Win32System final : public System {
public:
    // --- Places ---------------------------------------------------------
    std::optional<std::filesystem::path> roamingAppDataFolder() override
    {
        // The returned string is freed whatever the result, including on failure; an empty string
        // counts as no folder, and KF_FLAG_DONT_VERIFY returns the path even when the folder does
        // not exist yet.
        PWSTR folder = nullptr;
        HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder);
        std::optional<std::filesystem::path> path;
        if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0') {
            path = std::filesystem::path(folder);
        }
        CoTaskMemFree(folder);
        return path;
    }

    std::optional<std::filesystem::path> ownExecutablePath() override
    {
        auto name = moduleFileName();
        if (!name || name->empty()) {
            return std::nullopt;
        }
        return std::filesystem::path(*name);
    }

    // --- Files ----------------------------------------------------------
    bool ensureDirectory(const std::filesystem::path& folder) override
    {
        if (folder.empty()) {
            return false;
        }
        if (isDirectory(folder)) {
            return true;
        }
        auto parent = folder.parent_path();
        if (!parent.empty() && parent != folder && !ensureDirectory(parent)) {
            return false;
        }
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            return true;
        }
        // Another process may have made it meanwhile; a file of that name is no folder.
        return GetLastError() == ERROR_ALREADY_EXISTS && isDirectory(folder);
    }

    // A folder at the path is reported Absent, as is a missing path; only other failures, such as
    // a denied query, give Unknown.
    FileState fileState(const std::filesystem::path& file) override
    {
        DWORD attributes = GetFileAttributesW(file.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileState::Absent
                                                                                  : FileState::Unknown;
        }
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileState::Absent : FileState::Present;
    }

    std::optional<std::string> readFile(const std::filesystem::path& file) override
    {
        // Sharing read, write and delete lets other processes keep writing or replace the file
        // while it is read here.
        FileHandle handle(
            CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle.valid()) {
            return std::nullopt;
        }
        LARGE_INTEGER size {};
        if (!GetFileSizeEx(handle.get(), &size) || size.QuadPart < 0) {
            return std::nullopt;
        }
        std::string bytes;
        try {
            // The size only sizes the reservation; running out of memory here or in append gives
            // nullopt instead of throwing.
            bytes.reserve(static_cast<std::size_t>(size.QuadPart));
            // Read to the end, not to the size seen: another writer may still be at work.
            std::vector<char> chunk(1 << 16);
            for (;;) {
                DWORD read = 0;
                if (!ReadFile(handle.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) {
                    return std::nullopt;
                }
                if (read == 0) {
                    break;
                }
                bytes.append(chunk.data(), read);
            }
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
        return bytes;
    }

    // Order matters: leftover siblings are cleared, the new bytes go to a fresh sibling, are
    // flushed, and only then renamed over the target, so the target never holds a partial write.
    bool replaceFile(const std::filesystem::path& file, std::string_view bytes) override
    {
        Win32::removeDeadSiblings(file);
        auto sibling = Win32::createSibling(file);
        if (!sibling) {
            return false;
        }
        // Held through the rename: until then the sibling is known as a live writer's.
        FileHandle handle(sibling->handle);
        if (writeAll(handle.get(), bytes) && FlushFileBuffers(handle.get())
            && moveOver(sibling->path, file)) {
            return true; // the file is replaced; the close changes nothing
        }
        // Any failed step ends here: the handle is closed, then the sibling is deleted, so its
        // half-written bytes are never renamed over the target.
        handle.close();
        DeleteFileW(sibling->path.c_str());
        return false;
    }

    // --- Shared section -------------------------------------------------
    Handle openSection(SectionAccess access) override
    {
        return fromNative(OpenFileMappingW(viewAccess(access), FALSE, Win32::mapName().c_str()));
    }

    // When the named section already exists, the call opens it instead and its bytes are kept; the
    // size's high word is zero, so SectionSize must fit in 32 bits.
    Handle createSection() override
    {
        // Paging-file backed: a new section starts with all its bytes zero.
        return fromNative(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
            static_cast<DWORD>(SectionSize), Win32::mapName().c_str()));
    }

    // Maps SectionSize bytes from offset zero; a NoHandle section gives a null view, which
    // unmapSection and incrementCounter accept.
    std::uint8_t* mapSection(Handle section, SectionAccess access) override
    {
        if (section == NoHandle) {
            return nullptr;
        }
        return static_cast<std::uint8_t*>(
            MapViewOfFile(toNative(section), viewAccess(access), 0, 0, SectionSize));
    }

    void unmapSection(std::uint8_t* view) override
    {
        if (view != nullptr) {
            UnmapViewOfFile(view);
        }
    }

    void closeSection(Handle section) override
    {
        if (section != NoHandle) {
            CloseHandle(toNative(section));
        }
    }

    // InterlockedIncrement needs a 4-byte-aligned LONG; the view starts on a page boundary, so
    // OffsetStateSequence must be a multiple of four. The increment is atomic across every process
    // mapping the section.
    void incrementCounter(std::uint8_t* view) override
    {
        if (view != nullptr) {
            InterlockedIncrement(reinterpret_cast<volatile LONG*>(view + OffsetStateSequence));
        }
    }

    // --- Change event ---------------------------------------------------
    Handle openEvent() override
    {
        // EVENT_MODIFY_STATE is enough for setEvent and resetEvent but not for waiting, which
        // needs SYNCHRONIZE.
        return fromNative(OpenEventW(EVENT_MODIFY_STATE, FALSE, Win32::eventName().c_str()));
    }

    void setEvent(Handle event) override
    {
        if (event != NoHandle) {
            SetEvent(toNative(event));
        }
    }

    void resetEvent(Handle event) override
    {
        if (event != NoHandle) {
            ResetEvent(toNative(event));
        }
    }

    void closeEvent(Handle event) override
    {
        if (event != NoHandle) {
            CloseHandle(toNative(event));
        }
    }

    void sleepMilliseconds(unsigned milliseconds) override { Sleep(milliseconds); }

    // --- Autostart value ------------------------------------------------
    bool autostartPresent() override
    {
        // Only the value's presence is checked: neither its type nor the path it holds is compared
        // with this program.
        static const std::wstring runKey = Win32::wide(RunRegistryKey);
        static const std::wstring valueName = Win32::wide(AppName);
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, runKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        DWORD type = 0;
        DWORD size = 0;
        bool present
            = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
        RegCloseKey(key);
        return present;
    }

    void setAutostart(bool enable) override
    {
        static const std::wstring runKey = Win32::wide(RunRegistryKey);
        static const std::wstring valueName = Win32::wide(AppName);
        HKEY key = nullptr;
        // Opened, never created: without the Run key nothing is written.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, runKey.c_str(), 0, KEY_READ | KEY_WRITE, &key)
            != ERROR_SUCCESS) {
            return;
        }
        if (enable) {
            auto path = moduleFileName();
            if (path && !path->empty()) {
                // The quotes keep a path with spaces one command rather than a program and its
                // arguments; the write's result is not checked.
                std::wstring command = L"\"" + *path + L"\"";
                // Byte count including the terminating null: a 10-character path becomes a
                // 12-character command, so 2 * 12 + 2 = 26 bytes.
                DWORD size = static_cast<DWORD>(2 * command.size() + 2);
                RegSetValueExW(
                    key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), size);
            }
        } else {
            // A missing value is the ordinary case.
            RegDeleteValueW(key, valueName.c_str());
        }
        RegCloseKey(key);
    }

    // --- Program --------------------------------------------------------
    VersionInfo readVersionInfo(const std::filesystem::path& executable) override
    {
        VersionInfo info;
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(executable.c_str(), &ignored);
        if (size == 0) {
            info.state
                = isMissingResource(GetLastError()) ? VersionResource::Missing : VersionResource::Unreadable;
            return info;
        }
        std::vector<unsigned char> block(size);
        if (!GetFileVersionInfoW(executable.c_str(), 0, size, block.data())) {
            info.state = VersionResource::Unreadable;
            return info;
        }
        // Fallback language used when the block has no Translation entry; otherwise the first pair
        // is formatted as eight hex digits, for example 0x0407 and 0x04E4 giving "040704E4".
        wchar_t language[9] = L"040904B0";
        void* translation = nullptr;
        UINT length = 0;
        if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation, &length)
            && translation != nullptr && length >= 2 * sizeof(WORD)) {
            const auto* pair = static_cast<const WORD*>(translation);
            std::swprintf(language, 9, L"%04X%04X", pair[0], pair[1]);
        }
        // Read means the block was loaded; either string may still be absent under that language.
        info.state = VersionResource::Read;
        info.strings.productVersion = queryVersionString(block, language, L"ProductVersion");
        info.strings.fileVersion = queryVersionString(block, language, L"FileVersion");
        return info;
    }

    std::vector<std::string> processCommandLine() override
    {
        std::vector<std::string> arguments;
        int count = 0;
        // The list is one allocation that must be freed with LocalFree; when parsing fails the
        // result is an empty vector.
        LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
        if (list == nullptr) {
            return arguments;
        }
        for (int i = 0; i < count; ++i) {
            arguments.push_back(Win32::toUtf8(list[i]));
        }
        LocalFree(list);
        return arguments;
    }
};

} // namespace

// The single instance is built on first call, with the initialization thread-safe under C++11
// rules, and lives until program exit.
System& system()
{
    static Win32System real;
    return real;
}

} // namespace Platform
