// The new sibling file that a replacement writes before its rename, and the
// removal of the siblings that writers killed before their rename left behind.
#pragma once

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Win32 {

// Delete access is shared for the writer's own rename while it holds the
// sibling, read access so that the file stays readable once renamed.
constexpr DWORD SiblingSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

struct Sibling {
    std::filesystem::path path;
    HANDLE handle = INVALID_HANDLE_VALUE; // held by the writer until its rename is done
};

// A new file next to the target, under a name no one else uses:
// TARGET.PROCESS-SERIAL-TICKS.tmp.
inline std::optional<Sibling> createSibling(const std::filesystem::path& target)
{
    static std::atomic<unsigned> serial { 0 };
    for (int attempt = 0; attempt < 16; ++attempt) {
        wchar_t suffix[64];
        std::swprintf(suffix, 64, L".%lu-%u-%lu.tmp", GetCurrentProcessId(), serial++, GetTickCount());
        std::filesystem::path sibling = target;
        sibling += suffix;
        HANDLE handle = CreateFileW(sibling.c_str(), GENERIC_WRITE, SiblingSharing, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            return Sibling { std::move(sibling), handle };
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

inline bool isNumber(std::wstring_view text)
{
    if (text.empty() || text.size() > 10) {
        return false;
    }
    for (wchar_t unit : text) {
        if (unit < L'0' || unit > L'9') {
            return false;
        }
    }
    return true;
}

// Whether a name is one that createSibling gives the target of that name.
inline bool isSiblingName(std::wstring_view targetName, std::wstring_view name)
{
    constexpr std::wstring_view Ending = L".tmp";
    if (targetName.empty() || name.size() <= targetName.size() + 1 + Ending.size()
        || name.substr(0, targetName.size()) != targetName || name[targetName.size()] != L'.'
        || name.substr(name.size() - Ending.size()) != Ending) {
        return false;
    }
    auto numbers = name.substr(targetName.size() + 1, name.size() - targetName.size() - 1 - Ending.size());
    const auto first = numbers.find(L'-');
    const auto second = first == std::wstring_view::npos ? first : numbers.find(L'-', first + 1);
    return second != std::wstring_view::npos && isNumber(numbers.substr(0, first))
        && isNumber(numbers.substr(first + 1, second - first - 1)) && isNumber(numbers.substr(second + 1));
}

// A live writer holds its sibling open from creation to rename, so only a dead
// one's opens with no sharing at all, and that open, deleting on close, is its
// last. DeleteFileW could not tell them apart: the writer shares delete access.
inline void removeDeadSiblings(const std::filesystem::path& target)
{
    std::filesystem::path pattern = target;
    pattern += L".*";
    WIN32_FIND_DATAW found {};
    HANDLE search
        = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::wstring targetName = target.filename().wstring();
    do {
        // Only plain files of our own pattern; the search also matches short names.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
            || !isSiblingName(targetName, found.cFileName)) {
            continue;
        }
        const auto sibling = target.parent_path() / found.cFileName;
        HANDLE last = CreateFileW(sibling.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (last != INVALID_HANDLE_VALUE) {
            CloseHandle(last);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

} // namespace Platform::Win32
