// Text conversions and object names shared by the Windows backend files.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "ObjectNames.h"

namespace Platform::Win32 {

// wchar_t is UTF-16 on Windows, so the char16_t names copy over unit by unit.
inline std::wstring wide(std::u16string_view text)
{
    // Each UTF-16 unit is copied as it is, without validation, so unpaired surrogates pass through
    // unchanged.
    return std::wstring(text.begin(), text.end());
}

inline const std::wstring& mapName()
{
    // Built on the first call with thread-safe static initialisation; every later call returns the
    // same string.
    static const std::wstring name = wide(MapName);
    return name;
}

inline const std::wstring& eventName()
{
    static const std::wstring name = wide(EventName);
    return name;
}

inline const std::wstring& windowTitle()
{
    static const std::wstring title = wide(WindowTitle);
    return title;
}

inline std::string toUtf8(std::wstring_view text)
{
    if (text.empty()) {
        return {};
    }
    // The first call, with no buffer, measures the UTF-8 byte count, and the second fills a string
    // of exactly that size; a failed measure returns empty, the same as empty input.
    int size = WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

// Malformed UTF-8 becomes U+FFFD (no MB_ERR_INVALID_CHARS).
inline std::wstring fromUtf8(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    // The same two passes: count the UTF-16 units, then convert into a buffer of that size.
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

inline HANDLE toNative(std::intptr_t handle)
{
    // Handles stored as integers convert back and forth with fromNative, keeping the value
    // unchanged.
    return reinterpret_cast<HANDLE>(handle);
}
inline std::intptr_t fromNative(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

} // namespace Platform::Win32
